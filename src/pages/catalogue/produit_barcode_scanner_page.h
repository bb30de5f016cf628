#pragma once

#include "core/barcode/barcode_decoder.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>

class BarcodeCaptureSource;
class QLabel;
class ScannerViewport;

// Reads one barcode with the camera, or lets the user type it, and closes
// with it as its result (a text without white space, in the case it was read
// or typed), or with nothing when the user leaves by the back button. Without
// a camera the help panel stays and "Saisir" still works.
class ProduitBarcodeScannerPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitBarcodeScannerPage)

public:
    static constexpr const char* kManualDialogName = "barcodeManualDialog";
    // Longer codes are not barcodes: a capture ignores them, the dialog keeps them.
    static constexpr int kMaxCodeLength = 256;

    // Reads from the device's camera.
    explicit ProduitBarcodeScannerPage(QWidget* parent = nullptr);
    explicit ProduitBarcodeScannerPage(std::unique_ptr<BarcodeCaptureSource> source, QWidget* parent = nullptr);
    ~ProduitBarcodeScannerPage() override;

    // Every run of white space removed, then trimmed; case kept.
    static QString _normalize(const QString& text);
    // Takes the first barcode of the capture with a usable value and closes
    // the screen with it; ignored once a code was taken.
    void _onDetect(const BarcodeCapture& capture);
    QCoro::Task<> _manualInput();
    // Lets the next capture be taken again.
    void _scanAgain();

    bool isHandled() const { return m_handled; }
    const QString& lastCode() const { return m_lastCode; }
    bool cameraFailed() const { return m_cameraFailed; }
    BarcodeCaptureSource* source() const { return m_source.get(); }

private:
    void refreshHelp();
    void closeWith(const QString& code);

    std::unique_ptr<BarcodeCaptureSource> m_source;
    bool m_handled = false;
    bool m_cameraFailed = false;
    QString m_lastCode;
    QLabel* m_help = nullptr;
    ScannerViewport* m_viewport = nullptr;
};
