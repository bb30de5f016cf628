#pragma once

#include <QImage>
#include <QWidget>

// The scanner's camera area: the last camera picture scaled to cover the
// whole area, a faint dark veil, and a centred aiming frame crossed by a thin
// line in the primary colour. Black when there is no picture.
class ScannerViewport final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScannerViewport)

public:
    explicit ScannerViewport(QWidget* parent = nullptr);

    void setFrame(const QImage& frame);
    // Where the aiming frame is drawn for the current size.
    QRect aimingRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
};
