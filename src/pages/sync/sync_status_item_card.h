#pragma once

#include "core/utils/json.h"
#include "widgets/rounded_panel.h"

#include <functional>

// One queue row of the repair workshop: resource icon and name, explanation,
// status chip, date chip when the row has a date, and the retry button on
// problem and waiting rows.
class SyncStatusItemCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncStatusItemCard)

public:
    SyncStatusItemCard(const Json& row, std::function<void()> onRetry, QWidget* parent = nullptr);

    const QString& rowId() const { return m_rowId; }

private:
    QString m_rowId;
};
