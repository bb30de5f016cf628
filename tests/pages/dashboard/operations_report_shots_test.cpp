/*
 * Takes pictures of the report page as it loads, fails, finds nothing and shows a filled report,
 * at two window sizes. A sample report feeds the shown state through the scripted local read, and
 * the month gate decides whether that read may finish before the picture. Each round closes the
 * gate, scripts the answer, opens the page, takes the shot, then pops the page and frees the gate
 * for the next round.
 */
#include "pages/dashboard/operations_report_page_fixture.h"
#include "support/screen_shot.h"

#include <QDir>
#include <QScrollArea>

namespace {

// The totals agree with each other, so keep them in step when changing one. Sales of 1254300 less
// expenses of 215000 give the net of 1039300, and less the 1100000 collected they leave 154300 to
// receive. Over 42 sales the average ticket is 29864, and a margin of 412000 is 32.8 % of sales.
OperationsReport sampleReport()
{
    OperationsReport report = reportNamed("remote", true, "Vente comptoir");
    OperationsReportSummary& s = report.summary;
    s.salesCount = 42;
    s.salesTotal = 1254300;
    s.collectedTotal = 1100000;
    s.expensesCount = 7;
    s.expensesTotal = 215000;
    s.commercialNetTotal = 1039300;
    s.receivablesTotal = 154300;
    s.averageTicket = 29864;
    s.grossMarginTotal = 412000;
    s.grossMarginRate = 32.8;
    // A loss, so that negative figures get drawn too: -12500 over 1254300 is about -1.0 %, in line
    // with the "Perte" label.
    s.netResultTotal = -12500;
    s.netMarginRate = -1.0;
    s.resultLabel = "Perte";
    s.collectionGapTotal = 154300;
    s.remainingStockValue = 3400000;
    s.unitsSold = 318.5;
    s.productsSoldCount = 24;
    s.activeProductsCount = 80;
    s.stockUnitsTotal = 1520;
    s.stockPurchaseValue = 3400000;
    s.outOfStockCount = 3;
    s.reorderProductsCount = 6;
    for (int i = 0; i < 8; ++i) {
        OperationReportItem line;
        line.type = i % 3 == 2 ? "DEPENSE" : "VENTE";
        line.nature = i % 3 == 2 ? "SORTIE" : "ENTREE";
        line.label = i % 3 == 2 ? "Achat carburant groupe" : "Vente comptoir";
        line.date = "2026-03-0" + std::to_string(1 + i % 5) + "T09:30:00";
        line.reference = "REF-" + std::to_string(1000 + i);
        line.status = "VALIDEE";
        // Odd lines have no client, which puts the missing value in the picture as well.
        line.clientName = i % 2 == 0 ? std::optional<std::string>("Awa Mbala") : std::nullopt;
        line.amount = 12500.0 * (i + 1);
        report.commercialOperations.push_back(line);
    }
    // names and statuses are read with the same index, so both need as many entries as the loop
    // below has rounds.
    const char* names[] = {"Sucre 1 kg", "Huile 5 L", "Savon Monganga", "Riz 25 kg", "Lait en poudre", "Farine"};
    const char* statuses[] = {"NORMAL", "STOCK_BAS", "RUPTURE", "A_SURVEILLER", "DORMANT", "NORMAL"};
    for (int i = 0; i < 6; ++i) {
        ProductPerformanceItem item;
        item.productName = names[i];
        item.code = "P" + std::to_string(i + 1);
        item.quantitySold = 40.0 - i * 6;
        item.salesAmount = 52000.0 - i * 7000;
        item.currentStock = 12.0 + i;
        item.stockMinimum = 10;
        item.stockStatus = statuses[i];
        // "Lait en poudre", at index 4, has no coverage, so the empty cell is drawn too; the
        // others run from 6.5 to 11.5 days.
        item.stockCoverageDays = i == 4 ? std::nullopt : std::optional<double>(6.5 + i);
        item.reorderQuantity = i % 2 == 1 ? 8 : 0;
        item.recommendation = i % 2 == 1 ? "Reapprovisionner" : "Stock suffisant";
        report.productAnalysis.salesByProduct.push_back(item);
        // Quantities fall from 40 to 10 as i grows, so appending lists the best sellers first,
        // while inserting at the front in the next line lists the weakest first.
        report.productAnalysis.topSellingProducts.push_back(item);
        report.productAnalysis.leastSellingProducts.insert(report.productAnalysis.leastSellingProducts.begin(), item);
        // Indexes 1, 3 and 5 are the products given a reorder quantity of 8, so the suggestions
        // match the product lines.
        if (i % 2 == 1)
            report.productAnalysis.reorderSuggestions.push_back(item);
    }
    return report;
}

} // namespace

// The four states at 1280×800 and 900×700 (and the whole shown content, products
// section too) into $TIRAVEND_SHOTS_DIR; saved only when it is set.
TEST_F(OperationsReportPageTest, ShotsOfTheFourStates)
{
    for (const QSize size : {QSize(1280, 800), QSize(900, 700)}) {
        const QString suffix = QStringLiteral("_%1").arg(size.width());
        window.resize(size);
        for (const char* state : {"loading", "failed", "empty", "shown"}) {
            const QString name = QString::fromLatin1(state);
            // Closed before opening in every round; "loading" keeps it closed until its picture is
            // taken.
            script.stableGates["month"].close();
            if (name == "failed")
                script.stable = {[]() -> std::optional<OperationsReport> { throw std::runtime_error("disk"); }};
            else if (name == "empty")
                script.stable = {[]() -> std::optional<OperationsReport> { return std::nullopt; }};
            else
                script.stable = {[] { return sampleReport(); }};
            OperationsReportPage* page = open();
            if (name != "loading")
                script.stableGates["month"].release();
            // The condition is never true, so this simply runs the event loop for 400 ms to let
            // the page load and paint. Its result is not used.
            testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
            testsupport::checkShot(window, "report_" + name + suffix);
            if (name == "shown") {
                // The content widget is grabbed itself, so the picture also holds what lies beyond
                // the window's edge.
                QWidget* content = page->findChild<QWidget*>("operationsReportContent");
                testsupport::checkShot(*content, "report_content" + suffix);
                find(page, "sectionChip_products")->click();
                testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
                testsupport::checkShot(*content, "report_products" + suffix);
            }
            window.navigator()->pop();
            // Frees the read that "loading" left waiting; the other states released theirs
            // earlier. The flush then lets it end before the next round changes the script.
            script.stableGates["month"].release();
            testsupport::flushEvents();
        }
    }
}
