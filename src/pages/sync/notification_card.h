#pragma once

#include "core/utils/json.h"
#include "widgets/rounded_panel.h"

#include <functional>

// One stored notice: its icon in its colour, the friendly title and body (as
// plain text: they may carry server text), the short date and "Retirer".
class NotificationCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationCard)

public:
    NotificationCard(const Json& record, std::function<void()> onRemove, QWidget* parent = nullptr);
};
