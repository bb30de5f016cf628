#pragma once

#include "core/barcode/barcode_capture_source.h"
#include "core/barcode/barcode_repeat_gate.h"

#include <QCameraDevice>
#include <QElapsedTimer>
#include <QMediaCaptureSession>
#include <QVideoSink>

#include <memory>

class QCamera;
class QVideoFrame;

// Captures from the device's camera, the back one first. Frames are decoded
// off the interface thread with at most one decode in flight (frames arriving
// meanwhile are only shown), and the same capture is reported again only
// after BarcodeRepeatGate's interval.
class CameraBarcodeSource final : public BarcodeCaptureSource {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CameraBarcodeSource)

public:
    explicit CameraBarcodeSource(QObject* parent = nullptr);
    ~CameraBarcodeSource() override;

    void start() override;
    void stop() override;
    void toggleTorch() override;
    void switchCamera() override;

private:
    void open(const QCameraDevice& device);
    void onFrame(const QVideoFrame& frame);
    void onDecoded(const BarcodeCapture& capture);

    // Made only once a camera exists: without one the media backend is never loaded.
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QVideoSink> m_sink;
    std::unique_ptr<QCamera> m_camera;
    BarcodeRepeatGate m_gate;
    QElapsedTimer m_clock;
    bool m_decoding = false;
    bool m_torchOn = false;
};
