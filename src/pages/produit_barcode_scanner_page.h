#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;

// Reads one barcode and closes with it as its result (a text without white
// space), or with nothing when the user leaves by the back button. No camera
// is driven here: the screen shows its help panel, and the code is typed
// through "Saisir".
class ProduitBarcodeScannerPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitBarcodeScannerPage)

public:
    static constexpr const char* kManualDialogName = "barcodeManualDialog";

    explicit ProduitBarcodeScannerPage(QWidget* parent = nullptr);

    // Every run of white space removed, then trimmed; case kept.
    static QString _normalize(const QString& text);
    QCoro::Task<> _manualInput();
    void _scanAgain();

private:
    void refreshHelp();

    QString m_lastCode;
    QLabel* m_help = nullptr;
};
