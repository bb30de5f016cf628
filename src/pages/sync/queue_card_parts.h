#pragma once

#include "widgets/line_icons.h"

#include <QColor>
#include <QString>

#include <functional>

class QHBoxLayout;
class QWidget;
class RoundedPanel;

// The pieces the queue screens' cards share: the card look, the round icon,
// the status tag and the "Reessayer" button.

// Rounded corners, the card colour and a soft border.
void styleQueueCard(RoundedPanel* card);
// A disc tinted with `colour`, `icon` in `colour` in the middle.
RoundedPanel* iconCircle(QWidget* parent, LineIcon icon, const QColor& colour, int diameter = 40, int iconSize = 22);
// The card's 40 px disc, added at the top of `line`.
RoundedPanel* addIconCircle(QHBoxLayout* line, QWidget* parent, LineIcon icon, const QColor& colour);
// A small rounded tag: `text` in `colour` on a tint of it.
QWidget* queueChip(QWidget* parent, const QString& text, const QColor& colour, const QString& objectName);
// "Reessayer", an icon button added at the top of `line`, running `onRetry`.
void addRetryButton(QHBoxLayout* line, QWidget* parent, std::function<void()> onRetry);
