#pragma once

#include "core/platform/installed_implementation.h"

#include <QCoro/QCoroTask>
#include <QPageLayout>
#include <QString>

#include <functional>

class QPagedPaintDevice;

// Prints a document through the system print dialog, as the user interface
// provides it (the core library has no widgets). The document is painted
// straight onto the printer by the same code that writes its PDF, so the
// printed pages and the PDF never differ. Tests install one that records.
class DocumentPrinter : public InstalledImplementation<DocumentPrinter> {
public:
    // What installed() throws while none is installed.
    static constexpr const char* kUnavailable = "DOCUMENT_PRINTER_UNAVAILABLE";

    // Paints every page of the document on the device; calls newPage() between pages.
    using PaintPages = std::function<void(QPagedPaintDevice& device)>;

    virtual ~DocumentPrinter() = default;

    // Opens the print dialog for a document of the given page layout and
    // prints it when the user confirms. False when the user cancels; throws
    // when the dialog or the printer fails.
    virtual QCoro::Task<bool> print(QPageLayout layout, PaintPages paint, QString jobName) = 0;
};
