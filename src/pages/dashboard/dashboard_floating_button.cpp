/*
 * Paints a round button that floats over its parent instead of sitting in a layout. It watches the
 * parent's resize events to keep its distance from the bottom right corner, and a click opens the
 * assistant.
 */
#include "pages/dashboard/dashboard_floating_button.h"

#include "pages/dashboard/dashboard_navigation.h"
#include "ui/theme_colors.h"
#include "widgets/drop_shadow.h"
#include "widgets/line_icons.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

DashboardFloatingButton::DashboardFloatingButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("floatingAssistantButton"));
    setToolTip(QStringLiteral("Assistant IA"));
    setAccessibleName(QStringLiteral("Assistant IA"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kDiameter, kDiameter);
    castShadow(this, 18, 6, QColor(0, 0, 0, 90));
    connect(this, &QAbstractButton::clicked, this, [this] { DashboardNavigation::openAssistant(this); });
    // The parent must not be null. A child outside a layout is not told when its parent's size
    // changes, hence the filter.
    parent->installEventFilter(this);
    place();
    raise();
}

bool DashboardFloatingButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The event is passed on, so the parent still handles its own resize.
    return QAbstractButton::eventFilter(watched, event);
}

// In a parent of 800 by 600 the button goes to x = 800 - 18 - 64 = 718 and y = 600 - 22 - 64 =
// 514. Raising it again puts it above siblings added since the last call.
void DashboardFloatingButton::place()
{
    const QWidget* area = parentWidget();
    move(area->width() - kRight - kDiameter, area->height() - kBottom - kDiameter);
    raise();
}

void DashboardFloatingButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The theme has no tertiary colour: the secondary one ends the gradient.
    QLinearGradient fill(0, 0, width(), height());
    fill.setColorAt(0, ThemeColors::primary(this));
    fill.setColorAt(1, ThemeColors::secondary(this));
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? QBrush(ThemeColors::primary(this).darker(115)) : QBrush(fill));
    // One pixel of inset keeps the smoothed edge from being clipped by the widget.
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    const int icon = 32;
    lineIcon(LineIcon::robot, ThemeColors::onPrimary(this))
        .paint(&painter, QRect((width() - icon) / 2, (height() - icon) / 2, icon, icon));
}
