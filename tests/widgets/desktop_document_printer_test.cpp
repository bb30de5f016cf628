#include "widgets/desktop_document_printer.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <gtest/gtest.h>

// The 80 mm receipt stays on its own page when the print dialog handed the
// printer's default paper back; a page already right is left alone.
TEST(DesktopDocumentPrinter, KeepsTheDocumentsOwnPage)
{
    const QPageSize ticket(QSizeF(80, 120), QPageSize::Millimeter, QStringLiteral("Ticket 80 mm"), QPageSize::ExactMatch);
    const QPageLayout layout(ticket, QPageLayout::Portrait, QMarginsF(6, 6, 6, 6), QPageLayout::Point);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::Letter));

    ASSERT_TRUE(DesktopDocumentPrinter::keepDocumentPage(printer, layout));
    const QSizeF size = printer.pageLayout().pageSize().size(QPageSize::Millimeter);
    EXPECT_NEAR(size.width(), 80, 0.5);
    EXPECT_NEAR(size.height(), 120, 0.5);

    ASSERT_TRUE(DesktopDocumentPrinter::keepDocumentPage(printer, layout));
    EXPECT_NEAR(printer.pageLayout().pageSize().size(QPageSize::Millimeter).width(), 80, 0.5);
}
