#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

// Labels of the shared components. Text labels never read markup: their texts
// often come from users or the server.
QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent);
// A plain-text label in the inherited font, bold or not, grown by `pointDelta` points.
QLabel* pointLabel(const QString& text, QWidget* parent, bool bold = false, int pointDelta = 0);
// A horizontal rule in the palette's mid-light colour.
QFrame* hairline(QWidget* parent);
// A tooltip that shows `text` as typed: Qt reads a tooltip that looks like
// markup as markup.
QString plainToolTip(const QString& text);
// Gives `label` the size, weight and colour of a plainLabel.
void setLabelLook(QLabel* label, int pixelSize, QFont::Weight weight, const QColor& color);
// The icon drawn in one colour at `size` × `size`.
QLabel* iconLabel(const QIcon& icon, int size, const QColor& color, QWidget* parent);
// A bold title over a wrapped, dimmed subtitle (the on-surface colour at
// `subtitleOpacity`), `gap` apart.
QVBoxLayout* titleBlock(const QString& title, int titleSize, const QString& subtitle, qreal subtitleOpacity, int gap,
    QWidget* parent);
