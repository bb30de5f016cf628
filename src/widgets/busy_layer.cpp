#include "widgets/busy_layer.h"

#include "widgets/circular_progress.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

BusyLayer::BusyLayer(QWidget* covered, qreal opacity)
    : QWidget(covered)
    , m_opacity(opacity)
{
    setObjectName(QStringLiteral("busyLayer"));
    auto* centre = new QVBoxLayout(this);
    centre->addWidget(new CircularProgress(36, 3), 0, Qt::AlignCenter);
    // Follows the covered widget's size for as long as both live.
    covered->installEventFilter(this);
    hide();
}

void BusyLayer::setBusy(bool busy)
{
    setGeometry(parentWidget()->rect());
    setVisible(busy);
    if (busy)
        raise();
}

bool BusyLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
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
    veil.setAlphaF(static_cast<float>(m_opacity));
    painter.fillRect(rect(), veil);
}
