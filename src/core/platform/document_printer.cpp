#include "core/platform/document_printer.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledDocumentPrinter {
    std::unique_ptr<DocumentPrinter> printer;
};

InstalledDocumentPrinter& slot()
{
    return processInstance<InstalledDocumentPrinter>();
}

} // namespace

DocumentPrinter& DocumentPrinter::installed()
{
    if (!slot().printer)
        throw std::runtime_error("DOCUMENT_PRINTER_UNAVAILABLE");
    return *slot().printer;
}

void DocumentPrinter::install(std::unique_ptr<DocumentPrinter> printer)
{
    slot().printer = std::move(printer);
}
