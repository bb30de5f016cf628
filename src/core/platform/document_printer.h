#pragma once

#include <QCoro/QCoroTask>
#include <QPageLayout>
#include <QString>

#include <functional>
#include <memory>

class QPagedPaintDevice;

// Prints a document through the system print dialog, as the user interface
// provides it (the core library has no widgets). The document is painted
// straight onto the printer by the same code that writes its PDF, so the
// printed pages and the PDF never differ. Tests install one that records.
class DocumentPrinter {
public:
    // Paints every page of the document on the device; calls newPage() between pages.
    using PaintPages = std::function<void(QPagedPaintDevice& device)>;

    virtual ~DocumentPrinter() = default;

    // Opens the print dialog for a document of the given page layout and
    // prints it when the user confirms. False when the user cancels; throws
    // when the dialog or the printer fails.
    virtual QCoro::Task<bool> print(QPageLayout layout, PaintPages paint, QString jobName) = 0;

    // The installed printer; throws "DOCUMENT_PRINTER_UNAVAILABLE" when none is installed.
    static DocumentPrinter& installed();
    // Replaces the installed printer (owned from then on).
    static void install(std::unique_ptr<DocumentPrinter> printer);
};
