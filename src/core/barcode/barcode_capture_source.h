#pragma once

#include "core/barcode/barcode_decoder.h"

#include <QObject>

// Where the scanner screen's captures come from: a camera, or a scripted
// source in tests. A source reports each capture (the barcodes of one frame)
// and reports when it cannot run; the screen keeps working without it.
class BarcodeCaptureSource : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BarcodeCaptureSource)

public:
    using QObject::QObject;
    ~BarcodeCaptureSource() override = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void toggleTorch() = 0;
    // Between the back and the front camera.
    virtual void switchCamera() = 0;

signals:
    void captured(const BarcodeCapture& capture);
    void failed(const QString& reason);
    // The picture to show behind the aiming frame; sources without one never emit it.
    void frameReady(const QImage& frame);
};
