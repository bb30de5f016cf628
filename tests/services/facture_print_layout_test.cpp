/*
 * Prints a sale through FacturePrintLayout and reads the text and page layout back from the PDF
 * that a recording printer keeps. The fixture stores the settings first, because printFacture
 * takes only the sale and gets the settings from SettingsService. One test paints the same layout
 * on a real QPrinter in PDF mode, to show that the recorded pages match what Qt writes.
 */
#include "services/facture_print_layout.h"

#include "core/settings/settings_service.h"
#include "support/await_task.h"
#include "support/pdf_reader.h"
#include "support/recording_document_printer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>

using testsupport::awaitTask;
using testsupport::pdfLineText;
using testsupport::pdfPageSizes;
using testsupport::checkRenderedPage;

namespace {

// Some values disagree on purpose: the line comes to 1.5 x 40 = 60 while the subtotal says 100, so
// the test sees that stored totals are printed and not summed again. The status "-" has no wording
// of its own and prints as "Enregistree".
FactureDetail printedSale()
{
    FactureDetail detail;
    detail.id = 9;
    detail.numero = "FV-0009";
    detail.dateFacture = "2026-03-02";
    detail.statut = "-";
    detail.clientNom = "Mama Ngozi";
    detail.sousTotal = "100.00";
    detail.remise = "0.00";
    detail.taxe = "18.00";
    detail.total = "118.00";
    detail.montantPaye = "100";
    detail.resteAPayer = "18";
    FactureLine line;
    line.designation = "Savon";
    line.quantite = "1,5";
    line.prixUnitaire = "40";
    line.totalLigne = "60";
    detail.lignes.push_back(line);
    return detail;
}

// Stores a shop without RCCM and with a 16 % rate, while the sale was taxed at 18 %, so the two
// sources of the rate can be told apart.
class FacturePrintLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FacturationSettings settings;
        settings.etablissementNom = "Boutique Lumiere";
        settings.adresse = "12 av. Kasa-Vubu";
        settings.idNat = "01-99";
        settings.tvaPercent = 16;
        awaitTask(SettingsService::instance().setFacturation(settings, false));
    }

    // Runs one complete print and returns its text. Earlier jobs are dropped first, so `jobs[0]`
    // is the job of the latest call and tests may read it afterwards.
    QString printed(const FactureDetail& detail, int page = 0)
    {
        printer.jobs.clear();
        EXPECT_TRUE(awaitTask(FacturePrintLayout::printFacture(detail)));
        // Not ASSERT_EQ, which cannot be used in a function that returns a value; the next line
        // therefore handles an empty list itself.
        EXPECT_EQ(printer.jobs.size(), 1);
        return printer.jobs.isEmpty() ? QString() : pdfLineText(printer.jobs[0].pdf, page);
    }

    RecordingDocumentPrinter& printer = RecordingDocumentPrinter::install();
};

} // namespace

// The print goes to the print dialog on A4 with 1 cm margins, with the current settings.
TEST_F(FacturePrintLayoutTest, PrintsTheSaleOnA4WithItsOwnRate)
{
    const QString text = printed(printedSale());
    const QPageLayout layout = printer.jobs[0].layout;
    EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
    // Read back in millimetres, where unit conversion may leave a small difference, hence the
    // tolerance.
    EXPECT_NEAR(layout.margins(QPageLayout::Millimeter).left(), 10, 0.01);
    EXPECT_NEAR(layout.margins(QPageLayout::Millimeter).top(), 10, 0.01);
    for (const char* expected :
         {"Boutique Lumiere", "FACTURE", "12 av. Kasa-Vubu", "N FV-0009", "ID Nat: 01-99 RCCM:", "Date : 02/03/2026",
          "Client : Mama Ngozi", "Statut : Enregistree", "Article Qte Prix Total", "Savon 1.50 40 FC 60 FC",
          "Sous-total 100 FC",
          // The rate the sale was made at (18 on 100), not the settings' 16.
          "TVA (18.00%) 18 FC", "Total 118 FC", "Paye 100 FC", "Reste 18 FC"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n in: " << text.toStdString();
    }
    EXPECT_FALSE(text.contains("Remise"));
    EXPECT_FALSE(text.contains("16.00"));
}

// The discount is compared as a number: "0,00" with a comma counts as zero and hides the row,
// while "500" prints with a minus. A tax of 0 gives no rate to derive, so the 16 of the settings
// appears, with two decimals.
TEST_F(FacturePrintLayoutTest, DiscountRowOnlyAboveZero)
{
    FactureDetail detail = printedSale();
    detail.remise = "500";
    EXPECT_TRUE(printed(detail).contains("Remise - 500 FC"));
    detail.remise = "0,00";
    EXPECT_FALSE(printed(detail).contains("Remise"));
    // Tax 0: the settings' rate.
    detail.taxe = "0";
    EXPECT_TRUE(printed(detail).contains("TVA (16.00%) 0 FC"));
}

// A long sale continues on a second page under the heading row; the totals follow the last line.
TEST_F(FacturePrintLayoutTest, LongSaleContinuesOnASecondPage)
{
    FactureDetail detail = printedSale();
    detail.lignes.clear();
    for (int i = 1; i <= 45; ++i) {
        FactureLine line;
        line.designation = QStringLiteral("Produit%1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        line.quantite = "1";
        line.prixUnitaire = "10";
        line.totalLigne = "10";
        detail.lignes.push_back(line);
    }
    // Called for the job it records; the page texts are read from that job below.
    printed(detail);
    const QByteArray pdf = printer.jobs[0].pdf;
    ASSERT_EQ(pdfPageSizes(pdf).size(), 2u);
    const QString first = pdfLineText(pdf, 1);
    const QString second = pdfLineText(pdf, 2);
    EXPECT_TRUE(second.startsWith("Article Qte Prix Total")) << second.toStdString();
    EXPECT_FALSE(first.contains("Sous-total"));
    // The last line and the first total stand directly side by side, so nothing is printed between
    // them.
    EXPECT_TRUE(second.contains("Produit45 1 10 FC 10 FC Sous-total")) << second.toStdString();
    for (int i = 1; i <= 45; ++i) {
        const QString name = QStringLiteral("Produit%1").arg(i, 2, 10, QLatin1Char('0'));
        // The sum over both pages must be 1: a line lost at the page break gives 0, a line printed
        // on both pages gives 2.
        EXPECT_EQ(first.count(name) + second.count(name), 1) << name.toStdString();
    }
}

// The same layout painted on a printer writing a PDF file gives the same pages.
TEST_F(FacturePrintLayoutTest, PrinterInPdfModeGivesTheSamePages)
{
    const QString recorded = printed(printedSale());
    QTemporaryDir folder;
    const QString path = folder.filePath("facture.pdf");
    {
        // Lives in its own block, so the printer is destroyed and its file finished before the
        // file is opened for reading.
        QPrinter device(QPrinter::HighResolution);
        device.setOutputFormat(QPrinter::PdfFormat);
        device.setOutputFileName(path);
        // Set before painting, since the same page size and margins are needed for the same line
        // breaks.
        device.setPageLayout(FacturePrintLayout::pageLayout());
        FacturePrintLayout(printedSale(), SettingsService::instance().facturation()).paint(device);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdfLineText(file.readAll()), recorded);
}

// Declining the dialog is a normal outcome, reported as false and not as an exception. The helper
// `printed` is not used because it expects a confirmed job.
TEST_F(FacturePrintLayoutTest, CancelledDialogPrintsNothing)
{
    printer.confirms = false;
    EXPECT_FALSE(awaitTask(FacturePrintLayout::printFacture(printedSale())));
    EXPECT_TRUE(printer.jobs.isEmpty());
}

// Page 1 of the print as a person sees it: its size, something shown, no
// word cut at an edge (a PNG into $TIRAVEND_SHOTS_DIR when set).
TEST_F(FacturePrintLayoutTest, ShotsRenderFirstPage)
{
    FactureDetail detail = printedSale();
    detail.remise = "20";
    printed(detail);
    // Fatal, because the next line reads the first job.
    ASSERT_FALSE(printer.jobs.isEmpty());
    checkRenderedPage(printer.jobs[0].pdf, "facture_print");
}
