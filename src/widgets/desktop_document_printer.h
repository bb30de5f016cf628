#pragma once

#include "core/platform/document_printer.h"

class QPrinter;

// Prints through Qt's print dialog on the desktop's printers.
class DesktopDocumentPrinter final : public DocumentPrinter {
public:
    QCoro::Task<bool> print(QPageLayout layout, PaintPages paint, QString jobName) override;

    // The dialog puts the chosen printer's default paper (often Letter) in
    // place of the document's own: the document's page comes back before
    // painting, as it is laid out for that page only. False when refused.
    static bool keepDocumentPage(QPrinter& printer, const QPageLayout& layout);
};
