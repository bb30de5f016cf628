#pragma once

#include "widgets/rounded_panel.h"

#include <QIcon>

// A card with an icon, a title and a subtitle, and a component under them.
class CompactInfoCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompactInfoCard)

public:
    // Takes ownership of `child`.
    CompactInfoCard(const QString& title, const QString& subtitle, const QIcon& icon, QWidget* child,
        QWidget* parent = nullptr);
};
