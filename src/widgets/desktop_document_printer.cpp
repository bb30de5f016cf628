#include "widgets/desktop_document_printer.h"

#include <QCoro/QCoroSignal>
#include <QPrintDialog>
#include <QPrinter>

#include <memory>
#include <stdexcept>

namespace {

// Deleted later: `finished` is still being delivered when the caller resumes.
struct PrintDialogDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<bool> DesktopDocumentPrinter::print(QPageLayout layout, PaintPages paint, QString jobName)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(jobName);
    if (!printer->setPageLayout(layout))
        throw std::runtime_error("PRINT_PAGE_LAYOUT_REFUSED");
    // Without a parent window the dialog is modal for the application, and
    // nothing else can delete it while the caller waits.
    std::unique_ptr<QPrintDialog, PrintDialogDeleter> dialog(new QPrintDialog(printer.get()));
    // The dialog goes later than this call: the printer it points at stays until then.
    QObject::connect(dialog.get(), &QObject::destroyed, [printer] {});
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    if (result != QDialog::Accepted)
        co_return false;
    if (!keepDocumentPage(*printer, layout))
        throw std::runtime_error("PRINT_PAGE_LAYOUT_REFUSED");
    paint(*printer);
    if (printer->printerState() == QPrinter::Error)
        throw std::runtime_error("PRINT_FAILED");
    co_return true;
}

bool DesktopDocumentPrinter::keepDocumentPage(QPrinter& printer, const QPageLayout& layout)
{
    if (printer.pageLayout().pageSize().isEquivalentTo(layout.pageSize()))
        return true;
    return printer.setPageLayout(layout);
}
