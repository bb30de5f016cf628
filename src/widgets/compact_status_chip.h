#pragma once

#include "widgets/rounded_panel.h"

#include <QIcon>

// A pill with an icon and a short label, tinted in one colour.
class CompactStatusChip final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompactStatusChip)

public:
    CompactStatusChip(const QString& label, const QIcon& icon, const QColor& color, QWidget* parent = nullptr);
};
