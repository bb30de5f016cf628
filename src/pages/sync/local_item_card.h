#pragma once

#include "core/utils/json.h"
#include "widgets/rounded_panel.h"

#include <functional>

// One queue item on the notifications screen: its kind, what it waits for,
// its status chip and, on problem and waiting items, "Reessayer".
class LocalItemCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalItemCard)

public:
    LocalItemCard(const Json& item, std::function<void()> onRetry, QWidget* parent = nullptr);

    const QString& itemId() const { return m_itemId; }

private:
    QString m_itemId;
};
