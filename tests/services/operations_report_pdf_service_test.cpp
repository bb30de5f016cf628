#include "services/operations_report_pdf_service.h"

#include "support/await_task.h"
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

#include <QTimer>

using testsupport::awaitTask;
using testsupport::pdfLineText;
using testsupport::pdfPageSizes;
using testsupport::checkRenderedPage;

namespace {

const QString kLongName = QStringLiteral("Huile de palme raffinee bidon jaune de vingt litre"); // 50 characters

ProductPerformanceItem performanceItem(const QString& name, double sold, double amount)
{
    ProductPerformanceItem p;
    p.productName = name.toStdString();
    p.quantitySold = sold;
    p.salesAmount = amount;
    p.currentStock = 4;
    p.stockMinimum = 10;
    return p;
}

OperationReportItem operation(const std::string& type, const std::string& nature, const std::string& date, double amount)
{
    OperationReportItem op;
    op.type = type;
    op.nature = nature;
    op.date = date;
    op.amount = amount;
    return op;
}

OperationsReport smallReport()
{
    OperationsReport report;
    OperationsReportSummary& s = report.summary;
    s.salesTotal = 1500.5;
    s.collectedTotal = 1000;
    s.expensesTotal = 200.25;
    s.commercialNetTotal = -2.5;
    s.receivablesTotal = 500.49;
    s.averageTicket = 125.04;
    s.unitsSold = 30.5;
    s.productsSoldCount = 3;
    s.stockUnitsTotal = 12.125;
    s.stockPurchaseValue = 800;
    s.outOfStockCount = 2;
    s.reorderProductsCount = 4;
    s.grossMarginTotal = 600;
    s.resultLabel = "Benefice estime";
    s.netResultTotal = 399.5;
    s.purchasesInvestmentTotal = 50;
    s.costOfGoodsSoldTotal = 900.5;
    s.collectionGapTotal = 500.5;
    s.remainingStockValue = 1200;
    s.salesCount = 12;
    s.expensesCount = 3;
    s.cashMovementsCount = 5;
    s.stockMovementsCount = 7;

    ProductPerformanceItem rupture = performanceItem(QStringLiteral("Savon"), 10, 1000);
    rupture.stockStatus = "RUPTURE_DE_STOCK";
    rupture.recommendation = "Reapprovisionner";
    rupture.reorderQuantity = 0;
    ProductPerformanceItem covered = performanceItem(QStringLiteral("Riz"), 2.5, 500.5);
    covered.stockCoverageDays = 12.25;
    covered.recommendation = "Surveiller";
    covered.reorderQuantity = 5;
    report.productAnalysis.salesByProduct = {rupture, covered};
    report.productAnalysis.topSellingProducts = {performanceItem(kLongName, 20, 2000)};
    report.productAnalysis.reorderSuggestions = {performanceItem(kLongName, 0, 0)};

    OperationReportItem sale = operation("VENTE", "ENTREE", "2026-03-02T10:15:00", 1500.5);
    sale.clientName = "Mama Ngozi";
    sale.reference = "FV-001\nbis";
    sale.status = "PAYEE";
    OperationReportItem expense = operation("DEPENSE", "SORTIE", "2026-03-03", 200);
    expense.beneficiary = "Regideso";
    report.commercialOperations = {sale, expense};
    OperationReportItem out = operation("MOUVEMENT_CAISSE", "sortie", "2026-03-04T08:00:00Z", 300);
    out.caisseName = "Caisse principale";
    out.label = "Achat carburant";
    report.cashOperations = {out};
    OperationReportItem stockIn = operation("MOUVEMENT_STOCK", "ENTREE", "2026-03-05", 0);
    stockIn.productName = "Riz";
    stockIn.quantity = 2.5;
    stockIn.label = "Entree";
    stockIn.description = "Reception\r\n  fournisseur";
    report.stockOperations = {stockIn};
    return report;
}

FacturationSettings reportShop()
{
    FacturationSettings settings;
    settings.etablissementNom = "Boutique Lumiere";
    settings.adresse = "12 av. Kasa-Vubu";
    settings.telephone = "+243 810 000 001";
    settings.idNat = "01-99";
    settings.rccm = "CD/KIN/7";
    settings.nif = "A77";
    settings.signatureFacture = "Signe par la gerance";
    return settings;
}

QByteArray build(const OperationsReport& report, const FacturationSettings& settings = reportShop(),
                 const QString& currency = QStringLiteral("USD"), const QString& label = QStringLiteral("Mars 2026"))
{
    return awaitTask(OperationsReportPdfService().build(report, settings, currency, label));
}

// The pages whose text holds `title` (1-based).
std::vector<int> pagesTitled(const QByteArray& pdf, int pageCount, const QString& title)
{
    std::vector<int> pages;
    for (int page = 1; page <= pageCount; ++page) {
        if (pdfLineText(pdf, page).startsWith(title))
            pages.push_back(page);
    }
    return pages;
}

int rowsOnPage(const QByteArray& pdf, int page, const QString& marker)
{
    return static_cast<int>(pdfLineText(pdf, page).count(marker));
}

} // namespace

// The summary page: header, contact line, key figures rounded half away from zero, synthesis and signature.
TEST(OperationsReportPdfServiceTest, SummaryShowsTheKeyFiguresAndTheSynthesis)
{
    const QByteArray pdf = build(smallReport());
    const std::vector<QSizeF> sizes = pdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 8u);
    EXPECT_NEAR(sizes[0].width(), 595.28, 0.001);
    EXPECT_NEAR(sizes[0].height(), 841.89, 0.001);
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        EXPECT_NEAR(sizes[i].width(), 841.89, 0.001);
        EXPECT_NEAR(sizes[i].height(), 595.28, 0.001);
    }

    const QString summary = pdfLineText(pdf, 1);
    for (const char* expected : {
             "Boutique Lumiere",
             "12 av. Kasa-Vubu | +243 810 000 001 | ID Nat: 01-99 | RCCM: CD/KIN/7 | NIF: A77",
             "Rapport commercial", "Periode : Mars 2026",
             "Chiffre daffaires Montant encaisse Depenses validees", "1501 USD 1000 USD 200 USD",
             "Solde commercial Creances clients Ticket moyen", "-3 USD 500 USD 125 USD",
             "Unites vendues Produits vendus Stock restant", "30.50 3 12.13",
             "Valeur stock achat Ruptures A commander", "800 USD 2 4",
             "Lecture financiere",
             "Marge commerciale Benefice estime Achats / investissements", "600 USD 400 USD 50 USD",
             "Cout des produits vendus Ecart a encaisser Valeur stock restant", "901 USD 501 USD 1200 USD",
             "Lecture estimative rapprochant ventes, cout des articles, depenses, encaissements et investissements.",
             "Synthese", "12 vente(s)", "3 depense(s) validee(s)", "5 mouvement(s) de tresorerie",
             "7 mouvement(s) de stock", "2 rupture(s) et 4 produit(s) a reapprovisionner",
             "Signe par la gerance"}) {
        EXPECT_TRUE(summary.contains(QString::fromUtf8(expected))) << expected << "\n in: " << summary.toStdString();
    }
}

// The seven sections in order, their cells, limits and fallbacks.
TEST(OperationsReportPdfServiceTest, SectionsShowTheirTablesWithTheirLimits)
{
    const QByteArray pdf = build(smallReport());
    const std::vector<std::pair<int, std::vector<QString>>> pages{
        {2,
         {"Ventes par produit", "Produit Qte vendue Chiffre daffaires Stock restant Seuil Couverture Etat Action",
          "Savon 10.00 1000 USD 4.00 10.00 - RUPTURE DE STOCK Reapprovisionner",
          "Riz 2.50 501 USD 4.00 10.00 12.3 j NORMAL Surveiller Commander 5.00"}},
        {3, {"Produits les plus vendus", "Rang Produit Qte vendue CA Stock Etat",
             "1 " + kLongName.left(45) + "... 20.00 2000 USD 4.00 NORMAL"}},
        {4, {"Produits moins vendus ou dormants", "Aucune donnee sur cette periode."}},
        {5, {"Reapprovisionnement conseille", kLongName + " 4.00 10.00 0.00 Stock suffisant"}},
        {6, {"Activite commerciale", "Date Nature Client / beneficiaire Reference Statut Montant",
             "2026-03-02 Vente Mama Ngozi FV-001 bis PAYEE + 1501 USD",
             "2026-03-03 Depense Regideso - - - 200 USD"}},
        {7, {"Tresorerie", "2026-03-04 Sortie Caisse principale Achat carburant - - 300 USD"}},
        {8, {"Mouvements de stock", "2026-03-05 Entree Riz Reception fournisseur - Qte 2.50"}},
    };
    for (const auto& [page, expected] : pages) {
        const QString text = pdfLineText(pdf, page);
        for (const QString& line : expected)
            EXPECT_TRUE(text.contains(line)) << page << ": " << line.toStdString() << "\n in: " << text.toStdString();
    }
    // The reorder line action stays the recommendation alone when there is nothing to order.
    EXPECT_FALSE(pdfLineText(pdf, 2).contains("Reapprovisionner Commander"));
}

// 24 rows make one block titled alone; 25 make "partie 1/2" with 24 rows and "partie 2/2" with one.
TEST(OperationsReportPdfServiceTest, RowsAreCutIntoBlocksOfTwentyFour)
{
    for (const int count : {24, 25}) {
        SCOPED_TRACE(count);
        OperationsReport report = smallReport();
        report.cashOperations.clear();
        for (int i = 0; i < count; ++i) {
            OperationReportItem op = operation("MOUVEMENT_CAISSE", "ENTREE", "2026-03-04", 10);
            op.label = QStringLiteral("Ligne%1").arg(i + 1).toStdString();
            report.cashOperations.push_back(op);
        }
        const QByteArray pdf = build(report);
        const int pageCount = static_cast<int>(pdfPageSizes(pdf).size());
        if (count == 24) {
            const std::vector<int> pages = pagesTitled(pdf, pageCount, QStringLiteral("Tresorerie"));
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_FALSE(pdfLineText(pdf, pages[0]).contains("partie"));
            EXPECT_EQ(rowsOnPage(pdf, pages[0], "Ligne"), 24);
        } else {
            const std::vector<int> first = pagesTitled(pdf, pageCount, QStringLiteral("Tresorerie - partie 1/2"));
            const std::vector<int> second = pagesTitled(pdf, pageCount, QStringLiteral("Tresorerie - partie 2/2"));
            ASSERT_EQ(first.size(), 1u);
            ASSERT_EQ(second.size(), 1u);
            EXPECT_EQ(second[0], first[0] + 1);
            EXPECT_EQ(rowsOnPage(pdf, first[0], "Ligne"), 24);
            EXPECT_EQ(rowsOnPage(pdf, second[0], "Ligne"), 1);
            EXPECT_TRUE(pdfLineText(pdf, second[0]).contains("Ligne25"));
            // The heading row opens the second block too.
            EXPECT_TRUE(pdfLineText(pdf, second[0]).contains("Date Flux Caisse / client Libelle Reference Montant"));
        }
    }
}

// Without currency and period label the worker uses "FC" and "Periode"; empty
// identifiers leave only the address on the contact line.
TEST(OperationsReportPdfServiceTest, WorkerDefaultsAndContactLineWithoutIdentifiers)
{
    FacturationSettings settings = reportShop();
    settings.telephone = "   ";
    settings.idNat.clear();
    settings.rccm.clear();
    settings.nif.clear();
    const Json input{{"report", smallReport().toJson()}, {"settings", settings.toJson()}};
    const QByteArray pdf = OperationsReportPdfService::_buildOperationsReportPdfIsolate(input);
    const QString summary = pdfLineText(pdf, 1);
    EXPECT_TRUE(summary.contains("Periode : Periode")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("1501 FC 1000 FC 200 FC")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Boutique Lumiere 12 av. Kasa-Vubu Rapport commercial")) << summary.toStdString();
    EXPECT_FALSE(summary.contains("|"));
    EXPECT_FALSE(summary.contains("ID Nat"));

    // Blank texts given to build count as absent.
    const QString built = pdfLineText(build(smallReport(), settings, QStringLiteral(" "), QString()), 1);
    EXPECT_TRUE(built.contains("Periode : Periode"));
    EXPECT_TRUE(built.contains("1501 FC"));
}

// An input the worker cannot rebuild fails it, and the error reaches the caller.
TEST(OperationsReportPdfServiceTest, MisshapedInputFailsTheWorker)
{
    EXPECT_THROW(OperationsReportPdfService::_buildOperationsReportPdfIsolate(Json{{"report", "oops"}}),
                 std::invalid_argument);
    EXPECT_THROW(OperationsReportPdfService::_buildOperationsReportPdfIsolate(
                     Json{{"report", Json::object()}, {"settings", Json::array()}}),
                 std::invalid_argument);
}

TEST(OperationsReportPdfServiceTest, SafeText)
{
    const std::vector<std::tuple<QString, int, QString>> cases{
        {"  Savon \r\n de  Marseille\t", 72, "Savon de Marseille"},
        {kLongName, 48, kLongName.left(45) + "..."},
        {kLongName, 58, kLongName},
        {QString(72, 'x'), 72, QString(72, 'x')},
        {QString(73, 'x'), 72, QString(69, 'x') + "..."},
        {"", 72, ""},
    };
    for (const auto& [text, max, expected] : cases)
        EXPECT_EQ(OperationsReportPdfService::_safeText(text, max), expected) << text.toStdString();
}

// The layout runs off the user-interface thread: a timer there keeps firing while a large document is built.
TEST(OperationsReportPdfServiceTest, UserInterfaceThreadStaysFreeWhileBuilding)
{
    OperationsReport report = smallReport();
    for (int i = 0; i < 1500; ++i) {
        OperationReportItem op = operation("VENTE", "ENTREE", "2026-03-02", 100 + i);
        op.clientName = "Client " + std::to_string(i);
        op.reference = "FV-" + std::to_string(i);
        report.commercialOperations.push_back(op);
        report.cashOperations.push_back(op);
        report.stockOperations.push_back(op);
    }
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(0);
    const QByteArray pdf = build(report);
    timer.stop();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_GE(ticks, 20);
}

// Page 1 and the first section page as a person sees them: their size,
// something shown, no word cut at an edge (PNGs into $TIRAVEND_SHOTS_DIR when set).
TEST(OperationsReportPdfShots, RenderPages)
{
    const QByteArray pdf = build(smallReport());
    checkRenderedPage(pdf, "operations_report_summary", 1);
    checkRenderedPage(pdf, "operations_report_section", 2);
}
