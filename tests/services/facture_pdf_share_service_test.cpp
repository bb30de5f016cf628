/*
 * Lays out a sale as a PDF invoice, reads the text back from the bytes and checks wording,
 * amounts, dates, page breaks and the file name. The first tests call the layout directly with a
 * sale and settings, so they need no session or server. The FacturePdfShareTest cases go through
 * the whole path instead: settings refreshed from a fake server, then the layout, then a recording
 * share action that keeps the bytes and the file name.
 */
#include "services/facture_pdf_share_service.h"

#include "core/network/server_address.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/fake_settings_routes.h"
#include "support/in_memory_secret_store.h"
#include "support/pdf_reader.h"
#include "support/recording_share_service.h"

#include <gtest/gtest.h>

#include <functional>

using testsupport::awaitTask;
using testsupport::PdfWord;
using testsupport::pdfLineText;
using testsupport::pdfPageSizes;
using testsupport::pdfPageWords;
using testsupport::checkRenderedPage;

namespace {

// Base sale that the cases modify. Its amounts agree: 2 x 50 = 100, plus 18 tax, is 118. The tax
// amounts to 18 %, unlike the 16 % of shop(), so the printed rate shows where it came from.
FactureDetail sharedSale()
{
    FactureDetail detail;
    detail.id = 7;
    detail.numero = "FV-0007";
    detail.dateFacture = "2026-03-02T10:15:00";
    detail.statut = "PAYEE";
    detail.clientNom = "Mama Ngozi";
    detail.sousTotal = "100.00";
    detail.remise = "0.00";
    detail.taxe = "18.00";
    detail.total = "118.00";
    detail.montantPaye = "118.00";
    detail.resteAPayer = "0.00";
    FactureLine line;
    line.designation = "Savon";
    line.quantite = "2.00";
    line.prixUnitaire = "50.00";
    line.totalLigne = "100.00";
    detail.lignes.push_back(line);
    return detail;
}

// Complete settings, so that a case can clear a field and see its fallback.
FacturationSettings shop()
{
    FacturationSettings settings;
    settings.etablissementNom = "Boutique Lumiere";
    settings.adresse = "12 av. Kasa-Vubu";
    settings.idNat = "01-99";
    settings.rccm = "CD/KIN/7";
    settings.tvaPercent = 16;
    return settings;
}

// The cells of a row come back on one line separated by blanks, which is why a table row can be
// looked for as "Savon 2 50 FC 100 FC".
QString flatText(const QByteArray& pdf)
{
    return pdfLineText(pdf);
}

// One rule of the layout: `change` edits a fresh sale and fresh settings, then the texts in
// `present` must be found and those in `absent` must not. An empty `fileName` leaves the name
// unchecked.
struct InvoiceCase {
    const char* rule;
    std::function<void(FactureDetail&, FacturationSettings&)> change;
    QStringList present;
    QStringList absent;
    QString fileName;
};

} // namespace

// The invoice's fallbacks and number rules, read back from the PDF.
TEST(FacturePdfShareServiceTest, InvoiceEdgeCases)
{
    // The rate is tax over subtotal: 16.50 on 100 gives 16.50 %. With subtotal 0 the base is 118 -
    // 18 = 100, hence 18 %. With tax 0 no rate can be derived and the settings decide. In file
    // names " // " and "../../" each shrink to one underscore, so no path separator survives. The
    // date 23:30 at -02:00 is 01:30 UTC on the next day, so 03/03/2026 is printed.
    const std::vector<InvoiceCase> cases{
        {"the sale as stored",
         [](FactureDetail&, FacturationSettings&) {},
         {"Boutique Lumiere", "12 av. Kasa-Vubu", "ID Nat: 01-99 RCCM: CD/KIN/7", "FACTURE", "N FV-0007",
          "02/03/2026", "Client : Mama Ngozi", "Statut : Payee", "Article Qte Prix Total", "Savon 2 50 FC 100 FC",
          "Sous-total 100 FC", "TVA 18 % 18 FC", "Total TTC 118 FC", "Paye 118 FC", "Reste 0 FC",
          "Merci pour votre achat."},
         {"Remise", "Aucun article"},
         "facture_vente_FV-0007.pdf"},
        {"no number: LOCAL- and the id, the dash kept in the file name",
         [](FactureDetail& d, FacturationSettings&) { d.numero = "  "; d.id = 42; },
         {"N LOCAL-42"}, {}, "facture_vente_LOCAL-42.pdf"},
        {"slashes and blanks: each run becomes one _",
         [](FactureDetail& d, FacturationSettings&) { d.numero = "FV 2026/03 // 15"; },
         {"N FV 2026/03 // 15"}, {}, "facture_vente_FV_2026_03_15.pdf"},
        {"a path in the number stays a plain name",
         [](FactureDetail& d, FacturationSettings&) { d.numero = "../../etc/passwd"; },
         {}, {}, "facture_vente__etc_passwd.pdf"},
        {"tax 16.5 on 100: the rate with two decimals",
         [](FactureDetail& d, FacturationSettings&) { d.taxe = "16.50"; d.total = "116.50"; },
         {"TVA 16.50 % 16.50 FC", "Total TTC 116.50 FC"}, {}, {}},
        {"subtotal 0: the rate from total minus tax",
         [](FactureDetail& d, FacturationSettings&) { d.sousTotal = "0"; },
         {"TVA 18 % 18 FC"}, {}, {}},
        {"tax 0: the settings' rate and 0 FC",
         [](FactureDetail& d, FacturationSettings&) { d.taxe = "0"; d.total = "100.00"; },
         {"TVA 16 % 0 FC"}, {}, {}},
        {"negative settings rate: 0",
         [](FactureDetail& d, FacturationSettings& s) { d.taxe = "0"; s.tvaPercent = -5; },
         {"TVA 0 % 0 FC"}, {}, {}},
        {"discount 0 with a comma: no Remise row",
         [](FactureDetail& d, FacturationSettings&) { d.remise = "0,00"; },
         {}, {"Remise"}, {}},
        {"discount 500: the row with a minus",
         [](FactureDetail& d, FacturationSettings&) { d.remise = "500"; },
         {"Remise - 500 FC"}, {}, {}},
        {"whole amounts without decimals, cents with two, comma accepted, half cent away from zero",
         [](FactureDetail& d, FacturationSettings&) {
             // Thousands are set apart by a blank and a whole amount loses its decimals: 1500.00
             // prints as "1 500 FC".
             d.lignes[0].prixUnitaire = "1500.00";
             d.lignes[0].totalLigne = "1500,5";
             d.lignes[0].quantite = "1,5";
             // Exactly half a cent: 10.125 must give 10.13, where rounding half to even would give
             // 10.12.
             d.montantPaye = "10.125";
             // Text that is no number counts as 0 instead of stopping the invoice.
             d.resteAPayer = "abc";
         },
         {"Savon 1.50 1 500 FC 1 500.50 FC", "Paye 10.13 FC", "Reste 0 FC"}, {}, {}},
        {"no lines: the notice instead of the table",
         [](FactureDetail& d, FacturationSettings&) { d.lignes.clear(); },
         {"Aucun article detaille trouve pour cette vente."}, {"Qte", "Prix"}, {}},
        {"empty name, ID Nat and RCCM; empty client and designation",
         [](FactureDetail& d, FacturationSettings& s) {
             s.etablissementNom.clear();
             // ID Nat and RCCM are cleared together because they share one line; with both empty
             // their labels must vanish too.
             s.idNat.clear();
             s.rccm.clear();
             d.clientNom.clear();
             d.lignes[0].designation.clear();
         },
         {"TiraVend", "Client : Client occasionnel", "Article 2 50 FC"}, {"ID Nat", "RCCM"}, {}},
        {"a date with an offset is taken in UTC; an unreadable one as stored",
         [](FactureDetail& d, FacturationSettings&) { d.dateFacture = "2026-03-02T23:30:00-02:00"; },
         {"03/03/2026"}, {}, {}},
        {"an unreadable date prints as stored",
         [](FactureDetail& d, FacturationSettings&) { d.dateFacture = "hier soir"; },
         {"hier soir"}, {}, {}},
    };
    for (const InvoiceCase& c : cases) {
        SCOPED_TRACE(c.rule);
        // Built anew for each case, so a change made by one rule cannot reach the next.
        FactureDetail detail = sharedSale();
        FacturationSettings settings = shop();
        c.change(detail, settings);
        const QString words = flatText(FacturePdfShareService::layoutFacturePdf(detail, settings));
        for (const QString& text : c.present)
            EXPECT_TRUE(words.contains(text)) << text.toStdString() << "\n in: " << words.toStdString();
        for (const QString& text : c.absent)
            EXPECT_FALSE(words.contains(text)) << text.toStdString() << "\n in: " << words.toStdString();
        if (!c.fileName.isEmpty()) {
            EXPECT_EQ(FacturePdfShareService::_fileName(detail), c.fileName);
        }
    }
}

// Statuses in words: the first rule that matches the lower-cased status.
TEST(FacturePdfShareServiceTest, StatusLabels)
{
    // The order of the rules shows in "partiellement_payee", which contains "payee" and so gets
    // the same label as a paid sale. A blank status has its own label, and an unknown one is
    // printed as it stands.
    const std::vector<std::pair<std::string, QString>> cases{
        {"PAYEE", "Payee"},          {"partiellement_payee", "Payee"}, {"en_attente", "A envoyer"},
        {"LOCAL", "A envoyer"},      {"pending_sync", "A envoyer"},    {"ANNULEE", "Annulee"},
        {"   ", "Enregistree"},      {"brouillon", "brouillon"},
    };
    for (const auto& [statut, label] : cases) {
        FactureDetail detail = sharedSale();
        detail.statut = statut;
        // Searched with its heading, because "Paye" also begins a row of the totals.
        EXPECT_TRUE(flatText(FacturePdfShareService::layoutFacturePdf(detail, shop()))
                        .contains(QStringLiteral("Statut : ") + label))
            << statut;
    }
}

// 80 lines do not fit one page: every line is kept, in order, the heading row
// opens each page, the totals follow the last line and the thanks close the last page.
TEST(FacturePdfShareServiceTest, LongSaleContinuesOnFurtherPages)
{
    FactureDetail detail = sharedSale();
    detail.lignes.clear();
    for (int i = 1; i <= 80; ++i) {
        FactureLine line;
        // Padded to two digits, so that "Produit08" is not found inside "Produit80".
        line.designation = QStringLiteral("Produit%1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        line.quantite = "1";
        line.prixUnitaire = "10";
        line.totalLigne = "10";
        detail.lignes.push_back(line);
    }
    const QByteArray pdf = FacturePdfShareService::layoutFacturePdf(detail, shop());
    const std::vector<QSizeF> sizes = pdfPageSizes(pdf);
    // Fatal, because the next checks read the first page's size.
    ASSERT_GE(sizes.size(), 2u);
    // A4 in points: 210 mm / 25.4 x 72 is about 595.28, and 297 mm gives 841.89. The tolerance is
    // tight enough to reject a page rounded to 595 x 842.
    EXPECT_NEAR(sizes[0].width(), 595.28, 0.001);
    EXPECT_NEAR(sizes[0].height(), 841.89, 0.001);

    const int last = static_cast<int>(sizes.size());
    // Starting at page 0 lets the first product pass the order check, since its page is already
    // greater.
    int previousPage = 0;
    double previousY = 0;
    int lines = 0;
    for (const PdfWord& word : testsupport::pdfWords(pdf)) {
        if (!word.text.startsWith(QStringLiteral("Produit")))
            continue;
        ++lines;
        // The running count is also the expected number, so a lost, repeated or swapped line fails
        // at the first place it shows.
        EXPECT_EQ(word.text, QStringLiteral("Produit%1").arg(lines, 2, 10, QLatin1Char('0')));
        // Positions start again at the top of a new page, so the height is compared only while the
        // page stays the same.
        EXPECT_TRUE(word.page > previousPage || word.yMin > previousY);
        previousPage = word.page;
        previousY = word.yMin;
    }
    EXPECT_EQ(lines, 80);
    for (int page = 1; page <= last; ++page) {
        const QString text = pdfPageWords(pdf, page);
        EXPECT_TRUE(text.contains(QStringLiteral("Article Qte Prix Total"))) << page;
        // Comparing with `page == last` checks both sides: present on the last page and absent
        // from the ones before.
        EXPECT_EQ(text.contains(QStringLiteral("Total TTC")), page == last) << page;
        EXPECT_EQ(text.contains(QStringLiteral("Merci pour votre achat.")), page == last) << page;
    }
    const QString lastPage = pdfPageWords(pdf, last);
    EXPECT_LT(lastPage.indexOf(QStringLiteral("Produit80")), lastPage.indexOf(QStringLiteral("Sous-total")));
}

// Fixture for the path with settings and sharing. The fakes are members, so they exist before
// SetUp and outlive the test body. The stored settings are those of shop(), whose name differs
// from the server's.
class FacturePdfShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the session and the settings are saved, so that requests go to the fake
        // server from the start.
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
        awaitTask(SettingsService::instance().setFacturation(shop(), false));
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    RecordingShareService& shares = RecordingShareService::install();
};

// The billing settings are refreshed from the server before the layout; the
// document goes to the share action under its file name.
TEST_F(FacturePdfShareTest, SharesTheInvoiceBuiltWithTheServersSettings)
{
    FakeSettingsRoutes routes(server);
    FactureDetail detail = sharedSale();
    // The slash and the blank become underscores in the file name, while the printed number keeps
    // them.
    detail.numero = "FV 12/B";
    awaitTask(FacturePdfShareService::shareFacturePdf(detail));

    ASSERT_EQ(shares.shares.size(), 1);
    EXPECT_EQ(shares.shares[0].fileName, "facture_vente_FV_12_B.pdf");
    const QString words = flatText(shares.shares[0].bytes);
    // Finding the server's name and not the stored one proves that the refresh finished before the
    // layout began.
    EXPECT_TRUE(words.contains("Boutique Serveur")) << words.toStdString();
    EXPECT_FALSE(words.contains("Boutique Lumiere"));
    EXPECT_TRUE(words.contains("N FV 12/B"));
}

// Without an answer from the server the stored settings stay and the build still succeeds.
TEST_F(FacturePdfShareTest, ServerFailureKeepsTheStoredSettings)
{
    // A 500 answer stands for a server that cannot deliver the settings; the error must not reach
    // the caller.
    server.script("GET", FakeSettingsRoutes::kFacturationPath, FakeBackOffice::Reply::json(500, {{"message", "panne"}}));
    const QString words = flatText(awaitTask(FacturePdfShareService::buildFacturePdf(sharedSale())));
    EXPECT_TRUE(words.contains("Boutique Lumiere")) << words.toStdString();
}

// A failing share action reaches the caller.
TEST_F(FacturePdfShareTest, ShareFailureReachesTheCaller)
{
    // The document can still be built here; the exception comes from the share step, and nothing
    // is recorded as shared.
    shares.failure = "SHARE_OPEN_FAILED";
    EXPECT_THROW(awaitTask(FacturePdfShareService::shareFacturePdf(sharedSale())), std::runtime_error);
    EXPECT_TRUE(shares.shares.isEmpty());
}

// Page 1 of the invoice as a person sees it: its size, something shown, no
// word cut at an edge (a PNG into $TIRAVEND_SHOTS_DIR when set).
TEST(FacturePdfShots, RenderFirstPage)
{
    FactureDetail detail = sharedSale();
    // A discount above 0 brings in the optional Remise row, so the picture shows the fullest set
    // of totals.
    detail.remise = "20";
    checkRenderedPage(FacturePdfShareService::layoutFacturePdf(detail, shop()), "facture_pdf");
}
