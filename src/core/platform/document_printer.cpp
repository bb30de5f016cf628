/*
 * Keeps the installed printer in one process-wide slot that owns it; installed() lends a reference
 * that is valid until the next install.
 */
#include "core/platform/document_printer.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledDocumentPrinter {
    std::unique_ptr<DocumentPrinter> printer;
};

InstalledDocumentPrinter& installedPrinterSlot()
{
    return processInstance<InstalledDocumentPrinter>();
}

} // namespace

DocumentPrinter& DocumentPrinter::installed()
{
    if (!installedPrinterSlot().printer)
        throw std::runtime_error("DOCUMENT_PRINTER_UNAVAILABLE");
    return *installedPrinterSlot().printer;
}

void DocumentPrinter::install(std::unique_ptr<DocumentPrinter> printer)
{
    // The previous printer is destroyed here; installing null makes installed() throw again.
    installedPrinterSlot().printer = std::move(printer);
}
