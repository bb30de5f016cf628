/*
 * Covers a widget with a translucent veil and a spinner, and swallows the pointer events that land
 * on it. The layer is a child of the covered widget and watches that widget's resize events to
 * keep the same size. It starts hidden; `setBusy` fits it, shows it and puts it on top.
 */
#include "widgets/busy_layer.h"

#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/drop_shadow.h"
#include "widgets/label_factory.h"
#include "widgets/rounded_panel.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

BusyLayer::BusyLayer(QWidget* covered, qreal opacity, const QString& cardText)
    : QWidget(covered)
    , m_opacity(opacity)
{
    setObjectName(QStringLiteral("busyLayer"));
    auto* centre = new QVBoxLayout(this);
    if (cardText.isEmpty()) {
        centre->addWidget(new CircularProgress(36, 3), 0, Qt::AlignCenter);
    } else {
        auto* card = new RoundedPanel(this);
        card->setObjectName(QStringLiteral("busyCard"));
        card->setRadius(14);
        card->setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.4));
        castShadow(card, 18, 4, QColor(0, 0, 0, 60));
        auto* column = columnLayout(card, {22, 16, 22, 16}, 10);
        column->addWidget(new CircularProgress(26, 3), 0, Qt::AlignCenter);
        auto* label = plainLabel(cardText, 14, QFont::Bold, ThemeColors::onSurface(this), card);
        label->setObjectName(QStringLiteral("busyCardText"));
        column->addWidget(label, 0, Qt::AlignCenter);
        centre->addWidget(card, 0, Qt::AlignCenter);
    }
    // Follows the covered widget's size for as long as both live.
    covered->installEventFilter(this);
    // An explicit hide is needed: a child that was never hidden would appear together with its
    // parent.
    hide();
}

void BusyLayer::setBusy(bool busy)
{
    setGeometry(parentWidget()->rect());
    setVisible(busy);
    // Siblings created after the layer are stacked above it, so it is raised each time it is
    // shown.
    if (busy)
        raise();
}

bool BusyLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The event is only observed: the covered widget must still handle its own resize.
    return QWidget::eventFilter(watched, event);
}

bool BusyLayer::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // An ignored mouse event would travel up to the covered widget, so the event is accepted
        // and reported as handled.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void BusyLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor veil(Qt::black);
    // An opacity of 0.08 gives an alpha of about 20 out of 255.
    veil.setAlphaF(static_cast<float>(m_opacity));
    painter.fillRect(rect(), veil);
}
