/*
 * Stores the latest camera picture and repaints the whole widget from it, bottom layer first, with
 * the aiming frame worked out from the current size at each call so that painting and callers
 * agree on it.
 */
#include "widgets/scanner_viewport.h"

#include "ui/theme_colors.h"

#include <QPainter>
#include <QPainterPath>

ScannerViewport::ScannerViewport(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scannerViewport"));
    // Qt then skips clearing the background, so paintEvent must cover every pixel itself; its
    // black fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScannerViewport::setFrame(const QImage& frame)
{
    m_frame = frame;
    update();
}

QRect ScannerViewport::aimingRect() const
{
    // For a 400 × 800 widget the width is min(320, 336) = 320, the height 180, the left edge 40
    // and the top 310 - 60 = 250.
    const int w = std::min(320, std::max(120, width() - 64));
    const int h = std::max(60, w * 9 / 16);
    return QRect((width() - w) / 2, std::max(16, (height() - h) / 2 - 60), w, h);
}

void ScannerViewport::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_frame.isNull()) {
        const QSize covered = m_frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
        painter.drawImage(target, m_frame);
    }
    painter.fillRect(rect(), QColor(0, 0, 0, 50));
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect aim = aimingRect();
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(aim, 18, 18);
    painter.setPen(QPen(ThemeColors::primary(this), 2));
    const int middle = aim.center().y();
    painter.drawLine(aim.left() + 14, middle, aim.right() - 14, middle);
}
