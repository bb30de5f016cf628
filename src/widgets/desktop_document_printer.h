#pragma once

#include "core/platform/document_printer.h"

// Prints through Qt's print dialog on the desktop's printers.
class DesktopDocumentPrinter final : public DocumentPrinter {
public:
    QCoro::Task<bool> print(QPageLayout layout, PaintPages paint, QString jobName) override;
};
