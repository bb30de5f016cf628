/*
 * Checks the printed receipt by producing its PDF and reading it back with the poppler
 * command-line tools. A ticket is read from an invoice response, joined with the shop's settings
 * in a layout, and written out as bytes. pdfinfo then gives the page count and size, and pdftotext
 * the words in their order. Both tools must be installed for the tests to pass.
 */
#include "services/pos_receipt_layout.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace {

// Runs a poppler tool on the PDF and gives its output.
QString popplerOutput(const QString& tool, const QByteArray& pdf, QStringList arguments)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(pdf);
    // The tool opens the file by name from another process, so the bytes must have left this one's
    // buffer first.
    file.flush();
    QProcess process;
    // pdftotext writes to a file unless "-" is given as its output; pdfinfo prints to standard
    // output by itself.
    process.start(tool, arguments << file.fileName() << (tool == "pdftotext" ? QStringList{"-"} : QStringList{}));
    EXPECT_TRUE(process.waitForFinished(20000));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The figures agree with each other: 1500.00 + 12.50 = 1512.50, 16% of that is 242.00, and the
// total is 1754.50, unpaid.
PosTicketData ticket()
{
    FactureResponse facture;
    facture.numero = "LOCAL-1768471200000";
    facture.raw = {{"data",
                    {{"date_facture", "2026-01-15T10:00:00.000"},
                     {"client", {{"nom", "Awa"}}},
                     {"caisse", {{"nom", "Caisse 1"}}},
                     {"mode_paiement", "MOBILE"},
                     {"lignes", Json::array({{{"designation", "Savon"}, {"quantite", 2}, {"prix_unitaire", "750.00"},
                                              {"total_ligne", "1500.00"}},
                                             {{"designation", "Riz"}, {"quantite", 1}, {"prix_unitaire", "12.50"},
                                              {"total_ligne", "12.50"}}})},
                     {"sous_total", "1512.50"},
                     {"taxe", "242.00"},
                     {"tva_percent", "16.00"},
                     {"total", "1754.50"},
                     {"montant_paye", "0.00"},
                     {"reste_a_payer", "1754.50"}}}};
    // The rate argument is 0, so the 16% on the receipt must come from the payload. The date comes
    // from there too, which keeps the current time out of the text.
    return PosTicketData::read(facture, 0, QDateTime::currentDateTime());
}

} // namespace

// The PDF: one page 80 mm wide, as tall as its content, with every line in the receipt's order.
TEST(PosReceiptLayoutTest, PdfPageAndText)
{
    FacturationSettings settings;
    settings.etablissementNom = "Boutique Kin";
    settings.adresse = "Av. du Commerce 12";
    settings.idNat = "ID-1";
    settings.signatureTicket = "Merci et a bientot";
    const PosReceiptLayout layout(ticket(), settings);
    const QByteArray pdf = layout.pdf();

    const QString info = popplerOutput("pdfinfo", pdf, {});
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    // 80 mm is 80 / 25.4 x 72 = 226.77 points. The page may be rounded up to 227 but must not be
    // narrower.
    EXPECT_GE(size.captured(1).toDouble(), 226.77);
    EXPECT_LE(size.captured(1).toDouble(), 227.0);
    // The page is the content's height plus 12 points, with 2 points allowed for rounding.
    EXPECT_NEAR(size.captured(2).toDouble(), layout.contentHeight() + 12, 2.0);

    const QString text = popplerOutput("pdftotext", pdf, {"-layout"});
    // No RCCM is set, yet its label is expected here, where the address and ID Nat are filled in.
    const QStringList expected = {"Boutique Kin", "Av. du Commerce 12", "ID Nat: ID-1", "RCCM:", "Ticket de vente",
                                  "N LOCAL-1768471200000", "Date : 15/01/2026 10:00", "Client : Awa",
                                  "Caisse : Caisse 1", "Paiement : Mobile money", "Savon", "2 x 750 FC", "1 500 FC",
                                  "Riz", "1 x 12.50 FC", "12.50 FC", "Sous-total", "1 512.50 FC", "TVA (16%)",
                                  "242 FC", "Total", "1 754.50 FC", "Paye", "0 FC", "Reste", "1 754.50 FC",
                                  "Merci et a bientot"};
    // Each search starts where the last match ended, which checks the order as well. It also makes
    // repeated texts count separately: "1 754.50 FC" must be found once after "Total" and again
    // after "Reste".
    qsizetype from = 0;
    for (const QString& part : expected) {
        const qsizetype at = text.indexOf(part, from);
        ASSERT_GE(at, 0) << part.toStdString() << " missing after " << from << " in\n" << text.toStdString();
        from = at + part.size();
    }
}

// Without address, ID Nat and RCCM the header is the name and "Ticket de vente"; without lines the two dividers meet.
TEST(PosReceiptLayoutTest, ShortHeaderAndNoLines)
{
    FacturationSettings settings;
    settings.etablissementNom = "Kiosque";
    // A response with no data at all must still give a printable receipt, with the fallback number
    // and client.
    const PosReceiptLayout empty(PosTicketData::read(FactureResponse{}, 0, QDateTime::currentDateTime()), settings);
    const QString text = popplerOutput("pdftotext", empty.pdf(), {});
    EXPECT_FALSE(text.contains("ID Nat"));
    EXPECT_TRUE(text.contains("N Ticket local"));
    EXPECT_TRUE(text.contains("Client : Client occasionnel"));
    // Uses the same settings as the empty receipt, so the difference in height comes from the
    // ticket alone.
    const PosReceiptLayout full(ticket(), settings);
    EXPECT_LT(empty.contentHeight(), full.contentHeight());
}
