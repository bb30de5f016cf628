#pragma once

#include "widgets/rounded_panel.h"

#include <QIcon>

// One numbered step: the number in a circle, an icon, a title and a subtitle.
class CompactStepTile final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompactStepTile)

public:
    CompactStepTile(int step, const QString& title, const QString& subtitle, const QIcon& icon,
        QWidget* parent = nullptr);
};
