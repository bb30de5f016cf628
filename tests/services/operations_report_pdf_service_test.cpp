/*
 * Checks the PDF of the operations report by reading back the text, page sizes and rendered pages
 * of finished documents. Small builders fill a report and a shop with known values, a helper runs
 * the service's asynchronous build to its end, and page readers turn the bytes into text that is
 * compared with literal strings. The worker function behind JSON input is also called directly, to
 * compare both ways in and to reach its defaults and errors. The fixtures and the expected strings
 * depend on each other: changing a value in the small report means changing the text expected of
 * the summary or the section tables.
 */
#include "services/operations_report_pdf_service.h"

#include "support/await_task.h"
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <limits>

using testsupport::awaitTask;
using testsupport::pdfLineText;
using testsupport::pdfPageSizes;
using testsupport::checkRenderedPage;

namespace {

// The length matters: 50 lies between the limits 48 and 58 tried in the SafeText test, so the name
// is cut under one and whole under the other. The best sellers table prints it cut to 45
// characters and three dots, the reorder table prints it in full.
const QString kLongName = QStringLiteral("Huile de palme raffinee bidon jaune de vingt litre"); // 50 characters

// Status, recommendation, coverage and reorder quantity stay unset on purpose; the tables then
// print NORMAL, "Stock suffisant", "-" and 0.00. Stock 4 and minimum 10 are the same for all items
// built here, and show as 4.00 and 10.00 in the expected rows.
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

// Sets only what the operations share. Texts left unset, such as the reference or the status, are
// expected as "-" in the tables.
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
    // Amounts cover both forms of printing: 1500.5 gives "1 500.50" with two decimals and a space
    // between thousands, while the whole amount 1000 gives "1 000" without decimals.
    s.salesTotal = 1500.5;
    s.collectedTotal = 1000;
    s.expensesTotal = 200.25;
    s.commercialNetTotal = -2.5;
    s.receivablesTotal = 500.49;
    s.averageTicket = 125.04;
    s.unitsSold = 30.5;
    s.productsSoldCount = 3;
    // 12.125 is exact in binary, so it is a true tie at two decimals: half away from zero gives
    // 12.13, where rounding half to even would give 12.12.
    s.stockUnitsTotal = 12.125;
    s.stockPurchaseValue = 800;
    s.outOfStockCount = 2;
    s.reorderProductsCount = 4;
    s.grossMarginTotal = 600;
    // This text is itself printed, as the heading above the net result 399.50 USD, so it is data
    // and not a fixed title.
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
    // The underscores are expected as spaces in the table: "RUPTURE DE STOCK".
    rupture.stockStatus = "RUPTURE_DE_STOCK";
    rupture.recommendation = "Reapprovisionner";
    // Zero keeps the action cell to the recommendation alone; the sections test also checks that
    // no "Commander" follows it.
    rupture.reorderQuantity = 0;
    ProductPerformanceItem covered = performanceItem(QStringLiteral("Riz"), 2.5, 500.5);
    // Another exact tie, this time at one decimal: 12.25 days print as "12.3 j".
    covered.stockCoverageDays = 12.25;
    covered.recommendation = "Surveiller";
    // A quantity above zero is added to the action: "Surveiller Commander 5.00".
    covered.reorderQuantity = 5;
    report.productAnalysis.salesByProduct = {rupture, covered};
    report.productAnalysis.topSellingProducts = {performanceItem(kLongName, 20, 2000)};
    // The list of dormant products is left empty, which is what brings out the sentence "Aucune
    // donnee sur cette periode." under its title.
    report.productAnalysis.reorderSuggestions = {performanceItem(kLongName, 0, 0)};

    OperationReportItem sale = operation("VENTE", "ENTREE", "2026-03-02T10:15:00", 1500.5);
    sale.clientName = "Mama Ngozi";
    // The line break has to come out as a single space, "FV-001 bis", or the value would split its
    // table row.
    sale.reference = "FV-001\nbis";
    sale.status = "PAYEE";
    OperationReportItem expense = operation("DEPENSE", "SORTIE", "2026-03-03", 200);
    expense.beneficiary = "Regideso";
    report.commercialOperations = {sale, expense};
    // The nature is in lower case here and in capitals elsewhere; both must read as an outgoing
    // movement, printed "Sortie" with a minus sign.
    OperationReportItem out = operation("MOUVEMENT_CAISSE", "sortie", "2026-03-04T08:00:00Z", 300);
    out.caisseName = "Caisse principale";
    out.label = "Achat carburant";
    report.cashOperations = {out};
    // The amount is 0 because the stock table shows the quantity in that column, "Qte 2.50".
    OperationReportItem stockIn = operation("MOUVEMENT_STOCK", "ENTREE", "2026-03-05", 0);
    stockIn.productName = "Riz";
    stockIn.quantity = 2.5;
    stockIn.label = "Entree";
    // A carriage return, a line feed and two spaces together must shrink to one space: "Reception
    // fournisseur".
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
    // The service is a temporary that lives until the end of this full expression, so it outlasts
    // the wait. Storing the task first and awaiting it in a second statement would destroy the
    // service before the task is done.
    return awaitTask(OperationsReportPdfService().build(report, settings, currency, label));
}

// The text of the section pages (every page after the summary), in order.
QString sectionText(const QByteArray& pdf)
{
    // The line feed added after each page keeps the last word of one page from joining the first
    // word of the next.
    QString text;
    const int pageCount = static_cast<int>(pdfPageSizes(pdf).size());
    for (int page = 2; page <= pageCount; ++page)
        text += pdfLineText(pdf, page) + QLatin1Char('\n');
    return text;
}

// Counts occurrences of the marker, not table rows, so the marker must stand once in each row to
// be counted and nowhere in titles or headings.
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
    // The summary, then the seven short sections one after the other.
    ASSERT_EQ(sizes.size(), 3u);
    // A4 upright in points: 210 mm x 72 / 25.4 is 595.276, and the tolerance of 0.001 accepts only
    // the value rounded to two decimals, 595.28.
    EXPECT_NEAR(sizes[0].width(), 595.28, 0.001);
    EXPECT_NEAR(sizes[0].height(), 841.89, 0.001);
    // The section pages are the same sheet turned on its side, with width and height exchanged.
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        EXPECT_NEAR(sizes[i].width(), 841.89, 0.001);
        EXPECT_NEAR(sizes[i].height(), 595.28, 0.001);
    }

    const QString summary = pdfLineText(pdf, 1);
    // Each string must appear in one piece, so a row of three headings or three values also fixes
    // the order of its columns. The order of the rows among themselves is not compared.
    for (const char* expected : {
             "Boutique Lumiere",
             "12 av. Kasa-Vubu | +243 810 000 001 | ID Nat: 01-99 | RCCM: CD/KIN/7 | NIF: A77",
             "Rapport commercial", "Periode : Mars 2026",
             "Chiffre daffaires Montant encaisse Depenses validees", "1 500.50 USD 1 000 USD 200.25 USD",
             "Solde commercial Creances clients Ticket moyen", "-2.50 USD 500.49 USD 125.04 USD",
             "Unites vendues Produits vendus Stock restant", "30.50 3 12.13",
             "Valeur stock achat Ruptures A commander", "800 USD 2 4",
             "Lecture financiere",
             "Marge commerciale Benefice estime Achats / investissements", "600 USD 399.50 USD 50 USD",
             "Cout des produits vendus Ecart a encaisser Valeur stock restant", "900.50 USD 500.50 USD 1 200 USD",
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
    // The first string of each section is its title, the others are lines expected under it. In
    // the last column of the operation tables the sign stands apart from the amount, so "- - - 200
    // USD" is an empty reference, an empty status and the minus of an expense.
    const std::vector<std::vector<QString>> sections{
        {"Ventes par produit", "Produit Qte vendue Chiffre daffaires Stock restant Seuil Couverture Etat Action",
         "Savon 10.00 1 000 USD 4.00 10.00 - RUPTURE DE STOCK Reapprovisionner",
         "Riz 2.50 500.50 USD 4.00 10.00 12.3 j NORMAL Surveiller Commander 5.00"},
        {"Produits les plus vendus", "Rang Produit Qte vendue CA Stock Etat",
         "1 " + kLongName.left(45) + "... 20.00 2 000 USD 4.00 NORMAL"},
        {"Produits moins vendus ou dormants", "Aucune donnee sur cette periode."},
        {"Reapprovisionnement conseille", kLongName + " 4.00 10.00 0.00 Stock suffisant"},
        {"Activite commerciale", "Date Nature Client / beneficiaire Reference Statut Montant",
         "2026-03-02 Vente Mama Ngozi FV-001 bis PAYEE + 1 500.50 USD", "2026-03-03 Depense Regideso - - - 200 USD"},
        {"Tresorerie", "2026-03-04 Sortie Caisse principale Achat carburant - - 300 USD"},
        {"Mouvements de stock", "2026-03-05 Entree Riz Reception fournisseur - Qte 2.50"},
    };
    const QString text = sectionText(pdf);
    // Starting at -1 makes the first search begin at 0, and a title that is not found, also -1,
    // fails the comparison even for the first section.
    qsizetype previous = -1;
    for (const std::vector<QString>& section : sections) {
        // Each section after the one before it, its lines after its title.
        const qsizetype title = text.indexOf(section.front(), previous + 1);
        // Stops the test at once, since the searches that follow all start from this position.
        ASSERT_GT(title, previous) << section.front().toStdString() << "\n in: " << text.toStdString();
        for (const QString& line : section)
            EXPECT_GE(text.indexOf(line, title), title) << line.toStdString() << "\n in: " << text.toStdString();
        previous = title;
    }
    // The reorder line action stays the recommendation alone when there is nothing to order.
    EXPECT_FALSE(text.contains("Reapprovisionner Commander"));
}

// A long section runs on over pages without being cut into titled parts: every
// row once, the heading row again at the top of each page the table runs on.
TEST(OperationsReportPdfServiceTest, LongSectionsRunOverPagesWithTheirHeading)
{
    OperationsReport report = smallReport();
    report.cashOperations.clear();
    for (int i = 0; i < 70; ++i) {
        OperationReportItem op = operation("MOUVEMENT_CAISSE", "ENTREE", "2026-03-04", 10);
        // The final dot ends the number, so a search for "Ligne1." cannot be satisfied by
        // "Ligne10.".
        op.label = QStringLiteral("Ligne%1.").arg(i + 1).toStdString();
        report.cashOperations.push_back(op);
    }
    const QByteArray pdf = build(report);
    const int pageCount = static_cast<int>(pdfPageSizes(pdf).size());
    EXPECT_FALSE(sectionText(pdf).contains("partie"));
    int rows = 0;
    std::vector<int> pagesWithRows;
    for (int page = 2; page <= pageCount; ++page) {
        const int here = rowsOnPage(pdf, page, "Ligne");
        rows += here;
        if (here > 0) {
            pagesWithRows.push_back(page);
            // The heading is required only where rows were found, as other section pages may hold
            // no part of this table.
            EXPECT_TRUE(pdfLineText(pdf, page).contains("Date Flux Caisse / client Libelle Reference Montant")) << page;
        }
    }
    // A row lost or printed twice at a page break would change this sum.
    EXPECT_EQ(rows, 70);
    // With all rows on one page, the repeated heading would not have been tested at all.
    EXPECT_GE(pagesWithRows.size(), 2u);
    for (const int i : {1, 35, 70})
        EXPECT_TRUE(sectionText(pdf).contains(QStringLiteral("Ligne%1.").arg(i))) << i;
}

// The report handed over as values and the worker's JSON input print the
// same document, page for page, over a section long enough to be laid out in
// several parts; blank texts take the JSON reading's defaults on both doors.
TEST(OperationsReportPdfServiceTest, ValuesAndJsonInputPrintTheSameDocument)
{
    OperationsReport report = smallReport();
    report.productAnalysis.salesByProduct.push_back(performanceItem(QStringLiteral("Sel"), 1, 10));
    // An emptied status and recommendation, with the emptied result label below, are the blank
    // texts for which both ways in must choose the same words.
    report.productAnalysis.salesByProduct.back().stockStatus.clear();
    report.productAnalysis.salesByProduct.back().recommendation.clear();
    report.summary.resultLabel.clear();
    for (int i = 0; i < 700; ++i) {
        OperationReportItem op = operation("MOUVEMENT_CAISSE", i % 3 == 0 ? "SORTIE" : "ENTREE", "2026-03-04", i);
        // Multiples of 7 from 0 to 693 get no label, which makes 100 rows without the marker
        // "Ligne".
        op.label = i % 7 == 0 ? std::string() : QStringLiteral("Ligne%1.").arg(i + 1).toStdString();
        // Every fifth row has a cash desk name with 0 to 35 added letters, in steps of 5, so the
        // cells differ in length along the table.
        if (i % 5 == 0)
            op.caisseName = "Caisse " + std::string(static_cast<std::size_t>(i % 40), 'x');
        report.cashOperations.push_back(op);
    }
    // A number that is not finite reads as absent from JSON: the values print it so too.
    const double infinite = std::numeric_limits<double>::infinity();
    for (const double odd : {std::numeric_limits<double>::quiet_NaN(), infinite, -infinite}) {
        OperationReportItem cash = operation("MOUVEMENT_CAISSE", "SORTIE", "2026-03-06", odd);
        cash.label = "Montant illisible";
        report.cashOperations.push_back(cash);
        OperationReportItem stock = operation("MOUVEMENT_STOCK", "ENTREE", "2026-03-06", 0);
        stock.quantity = odd;
        stock.label = "Quantite illisible";
        report.stockOperations.push_back(stock);
    }
    const Json input{{"report", report.toJson()},
                     {"settings", reportShop().toJson()},
                     {"currency", "USD"},
                     {"period_label", "Mars 2026"}};
    // Runs on the calling thread and returns the bytes directly, while build below goes through a
    // task that has to be awaited.
    const QByteArray fromJson = OperationsReportPdfService::_buildOperationsReportPdfIsolate(input);
    const QByteArray fromValues = build(report);
    const int pages = static_cast<int>(pdfPageSizes(fromJson).size());
    ASSERT_GT(pages, 8);
    // The page counts must agree before the loop reads both documents by the same page number.
    ASSERT_EQ(static_cast<int>(pdfPageSizes(fromValues).size()), pages);
    for (int page = 1; page <= pages; ++page)
        EXPECT_EQ(pdfLineText(fromValues, page), pdfLineText(fromJson, page)) << page;
    int rows = 0;
    for (int page = 2; page <= pages; ++page)
        rows += rowsOnPage(fromValues, page, "Ligne");
    // The 700 added rows less the 100 without a label. Counting in one document is enough, because
    // the loop above has already compared the text of both page by page.
    EXPECT_EQ(rows, 700 - 100);
}

// A period of two sales makes two pages, not one page per section.
TEST(OperationsReportPdfServiceTest, AShortPeriodFitsOnTwoPages)
{
    OperationsReport report;
    report.summary.salesCount = 2;
    for (const char* reference : {"LOCAL-1", "LOCAL-2"}) {
        OperationReportItem sale = operation("VENTE", "ENTREE", "2026-03-02T10:15:00", 100);
        sale.reference = reference;
        report.commercialOperations.push_back(sale);
        OperationReportItem payment = operation("PAIEMENT", "ENTREE", "2026-03-02T10:15:00", 100);
        payment.reference = reference;
        report.cashOperations.push_back(payment);
    }
    const QByteArray pdf = build(report);
    EXPECT_EQ(pdfPageSizes(pdf).size(), 2u);
    const QString text = sectionText(pdf);
    // Product sales and stock movements have no rows in this report, yet their titles must still
    // be printed.
    for (const char* title : {"Ventes par produit", "Activite commerciale", "Tresorerie", "Mouvements de stock"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(title))) << title;
}

// Without currency and period label the worker uses "FC" and "Periode"; empty
// identifiers leave only the address on the contact line.
TEST(OperationsReportPdfServiceTest, WorkerDefaultsAndContactLineWithoutIdentifiers)
{
    FacturationSettings settings = reportShop();
    // Spaces alone must count as no telephone, like the identifiers cleared below.
    settings.telephone = "   ";
    settings.idNat.clear();
    settings.rccm.clear();
    settings.nif.clear();
    const Json input{{"report", smallReport().toJson()}, {"settings", settings.toJson()}};
    const QByteArray pdf = OperationsReportPdfService::_buildOperationsReportPdfIsolate(input);
    const QString summary = pdfLineText(pdf, 1);
    // The first word is the fixed prefix of the line, the second the default label.
    EXPECT_TRUE(summary.contains("Periode : Periode")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("1 500.50 FC 1 000 FC 200.25 FC")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Boutique Lumiere 12 av. Kasa-Vubu Rapport commercial")) << summary.toStdString();
    // The bar only separates parts of the contact line, so none may remain when the address stands
    // alone.
    EXPECT_FALSE(summary.contains("|"));
    EXPECT_FALSE(summary.contains("ID Nat"));

    // Blank texts given to build count as absent.
    const QString built = pdfLineText(build(smallReport(), settings, QStringLiteral(" "), QString()), 1);
    // A currency of one space and a null label lead to the same defaults as keys left out of the
    // JSON input.
    EXPECT_TRUE(built.contains("Periode : Periode"));
    EXPECT_TRUE(built.contains("1 500.50 FC"));
}

// An input the worker cannot rebuild fails it, and the error reaches the caller.
TEST(OperationsReportPdfServiceTest, MisshapedInputFailsTheWorker)
{
    // The report is a text here instead of an object; in the second call the report is an object
    // and the settings are a list.
    EXPECT_THROW(OperationsReportPdfService::_buildOperationsReportPdfIsolate(Json{{"report", "oops"}}),
                 std::invalid_argument);
    EXPECT_THROW(OperationsReportPdfService::_buildOperationsReportPdfIsolate(
                     Json{{"report", Json::object()}, {"settings", Json::array()}}),
                 std::invalid_argument);
}

// The limit includes the three dots: 50 characters at limit 48 become 45 plus 3. A text exactly at
// the limit stays whole, and one character more, 73 at limit 72, leaves 69 plus 3. Runs of spaces,
// tabs and line breaks become one space, and those at the ends disappear.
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
        // The same item goes into three lists, giving 4500 added rows, so that the layout lasts
        // long enough for the timer to be seen firing.
        report.commercialOperations.push_back(op);
        report.cashOperations.push_back(op);
        report.stockOperations.push_back(op);
    }
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // An interval of 0 fires whenever the event loop of this thread comes round, so the counter
    // grows only while that loop is free to run.
    timer.start(0);
    const QByteArray pdf = build(report);
    timer.stop();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    // If the layout ran on this thread it would hold up the loop, and the ticks would stay near
    // zero.
    EXPECT_GE(ticks, 20);
}

// Page 1 and the first section page as a person sees them: their size,
// something shown, no word cut at an edge (PNGs into $TIRAVEND_SHOTS_DIR when set).
TEST(OperationsReportPdfShots, RenderPages)
{
    const QByteArray pdf = build(smallReport());
    checkRenderedPage(pdf, "operations_report_summary", 1);
    // Pages are counted from 1, and page 2 is the first one laid on its side.
    checkRenderedPage(pdf, "operations_report_section", 2);
}
