/*
 * Turns camera frames into preview images and barcode captures. Each frame goes from the video
 * sink to `onFrame`, which emits the image and, when no decode is running, hands it to a worker
 * thread; the result comes back to this object's thread, where a gate filters repeats before
 * `captured` is emitted. The session and sink are created once and kept, while switching cameras
 * replaces only the camera.
 */
#include "widgets/camera_barcode_source.h"

#include <QCamera>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QString captureKey(const BarcodeCapture& capture)
{
    QStringList parts;
    // A missing text becomes an empty one, which keeps the position of the others. The separator
    // keeps apart captures such as "ab", "c" and "a", "bc", which plain joining would merge.
    for (const std::optional<QString>& text : capture)
        parts << text.value_or(QString());
    return parts.join(QChar(0x1f));
}

} // namespace

CameraBarcodeSource::CameraBarcodeSource(QObject* parent)
    : BarcodeCaptureSource(parent)
{
    m_clock.start();
}

CameraBarcodeSource::~CameraBarcodeSource()
{
    stop();
}

void CameraBarcodeSource::start()
{
    // Restarting keeps the existing camera, and with it the choice made by `switchCamera`.
    if (m_camera) {
        m_camera->start();
        return;
    }
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (devices.isEmpty()) {
        emit failed(QStringLiteral("Aucune camera disponible"));
        return;
    }
    // The first device is the fallback when none reports a back position. With a front camera
    // listed before a back one, the back one is chosen.
    QCameraDevice chosen = devices.first();
    for (const QCameraDevice& device : devices) {
        if (device.position() == QCameraDevice::BackFace) {
            chosen = device;
            break;
        }
    }
    open(chosen);
}

void CameraBarcodeSource::open(const QCameraDevice& device)
{
    if (m_camera)
        m_camera->stop();
    if (!m_session) {
        m_session = std::make_unique<QMediaCaptureSession>();
        m_sink = std::make_unique<QVideoSink>();
        m_session->setVideoSink(m_sink.get());
        connect(m_sink.get(), &QVideoSink::videoFrameChanged, this, &CameraBarcodeSource::onFrame);
    }
    m_camera = std::make_unique<QCamera>(device);
    connect(m_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString& text) {
        if (error != QCamera::NoError)
            emit failed(text);
    });
    m_session->setCamera(m_camera.get());
    // The flag belongs to the camera just replaced; the new one has not had its torch switched on.
    m_torchOn = false;
    m_camera->start();
}

void CameraBarcodeSource::stop()
{
    if (m_camera)
        m_camera->stop();
}

void CameraBarcodeSource::toggleTorch()
{
    if (!m_camera)
        return;
    const QCamera::TorchMode wanted = m_torchOn ? QCamera::TorchOff : QCamera::TorchOn;
    if (!m_camera->isTorchModeSupported(wanted))
        return;
    m_camera->setTorchMode(wanted);
    m_torchOn = !m_torchOn;
}

void CameraBarcodeSource::switchCamera()
{
    if (!m_camera)
        return;
    const QCameraDevice current = m_camera->cameraDevice();
    const QCameraDevice::Position wanted =
        current.position() == QCameraDevice::FrontFace ? QCameraDevice::BackFace : QCameraDevice::FrontFace;
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    for (const QCameraDevice& device : devices) {
        // Many external cameras report no position, so those are accepted too; with two of them,
        // each call goes to the other one.
        if (device != current && (device.position() == wanted || device.position() == QCameraDevice::UnspecifiedPosition)) {
            open(device);
            return;
        }
    }
}

void CameraBarcodeSource::onFrame(const QVideoFrame& frame)
{
    const QImage image = frame.toImage();
    if (image.isNull())
        return;
    // Emitted before the decoding check, so the preview keeps moving while a slow decode drops
    // frames.
    emit frameReady(image);
    if (m_decoding)
        return;
    m_decoding = true;
    auto* watcher = new QFutureWatcher<BarcodeCapture>(this);
    // Connected before the future is set, so that a very quick decode can't finish unnoticed. The
    // watcher is a child of this object: if the source is destroyed first, the handler never runs.
    connect(watcher, &QFutureWatcher<BarcodeCapture>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_decoding = false;
        onDecoded(watcher->result());
    });
    // The worker gets its own copy of the image object, so it depends neither on the frame nor on
    // this object.
    watcher->setFuture(QtConcurrent::run(&BarcodeDecoder::decode, image));
}

void CameraBarcodeSource::onDecoded(const BarcodeCapture& capture)
{
    // A frame without a barcode stops here and never reaches the gate, so it doesn't affect how
    // repeats are judged.
    if (capture.empty())
        return;
    if (m_gate.admit(captureKey(capture), m_clock.elapsed()))
        emit captured(capture);
}
