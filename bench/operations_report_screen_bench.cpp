/*
 * Times how long the report page takes to open, to switch section and to change layout width, each
 * measured through a grab that renders the widget. One synthetic report is built once and copied
 * into an optional owned by the benchmark; the replaced page sources move it out of there when the
 * page fetches. The optional must therefore be filled before a load and must outlive the page
 * holding its address.
 */
#include "pages/dashboard/operations_report_page.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QPixmap>

#include <memory>

namespace {

constexpr int kLines = 2000;
constexpr int kReportProducts = 500;

std::vector<OperationReportItem> lines(const std::string& type, const std::string& label)
{
    std::vector<OperationReportItem> out;
    out.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        OperationReportItem line;
        line.uuid = type + std::to_string(i);
        line.type = type;
        line.nature = i % 3 == 0 ? "SORTIE" : "ENTREE";
        line.label = label + " " + std::to_string(i);
        // The day runs from 10 to 27 (i = 17 gives 27, i = 18 gives 10 again), so it needs no zero
        // padding and stays a valid March date.
        line.date = "2026-03-" + std::to_string(10 + i % 18) + "T10:00:00";
        line.reference = "REF-" + std::to_string(i);
        line.status = "VALIDEE";
        line.clientName = i % 2 == 0 ? std::optional<std::string>("Client " + std::to_string(i % 90)) : std::nullopt;
        line.productName = "Produit " + std::to_string(i % kReportProducts);
        line.amount = 100.0 + i;
        line.quantity = 1.5 + i % 7;
        out.push_back(std::move(line));
    }
    return out;
}

// A year's report: 2,000 lines in each section and 500 products.
const OperationsReport& bigReport()
{
    // Built on the first call and then kept, so callers pay only for copying it.
    static const OperationsReport report = [] {
        OperationsReport r;
        r.source = "remote";
        r.commercialOperations = lines("VENTE", "Vente");
        r.cashOperations = lines("MOUVEMENT_CAISSE", "Mouvement");
        r.stockOperations = lines("MOUVEMENT_STOCK", "Ajustement");
        for (int i = 0; i < kReportProducts; ++i) {
            ProductPerformanceItem item;
            item.productName = "Produit " + std::to_string(i);
            item.code = "P" + std::to_string(i);
            item.quantitySold = i % 40;
            item.salesAmount = 1000.0 * (i % 40);
            item.currentStock = i % 25;
            item.stockMinimum = 5;
            item.stockCoverageDays = 3.5 + i % 9;
            item.reorderQuantity = i % 3 == 0 ? 6 : 0;
            item.stockStatus = i % 5 == 0 ? "STOCK_BAS" : "NORMAL";
            r.productAnalysis.salesByProduct.push_back(item);
        }
        // Takes the first 20 products in creation order, without sorting by quantity;
        // kReportProducts must stay at 20 or more for this range to exist.
        r.productAnalysis.topSellingProducts.assign(r.productAnalysis.salesByProduct.begin(),
                                                    r.productAnalysis.salesByProduct.begin() + 20);
        r.summary.salesCount = kLines;
        r.summary.salesTotal = 4.2e6;
        return r;
    }();
    return report;
}

OperationsReportPage::Sources sources(std::optional<OperationsReport>* next)
{
    OperationsReportPage::Sources s = OperationsReportPage::Sources::defaults();
    s.fetchStableReport = [next](std::optional<QDate>, std::optional<QDate>, QString,
                                 bool) -> QCoro::Task<std::optional<OperationsReport>> {
        // Moves the report out and leaves the optional empty, so no copy is charged to the load. A
        // second fetch without a refill returns no report.
        co_return std::exchange(*next, std::nullopt);
    };
    s.shouldVerifyRemoteReport = [](std::optional<QDate>, std::optional<QDate>, QString) -> QCoro::Task<bool> {
        co_return false;
    };
    return s;
}

// Refills the optional before loading, then handles the pending events so that the first measured
// switch doesn't pay for work left from opening.
std::unique_ptr<OperationsReportPage> shownReportPage(std::optional<OperationsReport>* next)
{
    *next = bigReport();
    auto page = std::make_unique<OperationsReportPage>(sources(next));
    page->resize(1280, 800);
    page->show();
    benchdata::runOnEventLoop(page->load());
    QCoreApplication::processEvents();
    return page;
}

// The screen opened on the report, its first frame painted at 1280×800. Target well under 100 ms.
void BM_OperationsReportFirstDisplay(benchmark::State& state)
{
    std::optional<OperationsReport> next;
    for (auto _ : state) {
        state.PauseTiming();
        // The copy of thousands of lines is made with the clock stopped, as it is benchmark setup
        // and not part of opening the screen.
        next = bigReport();
        state.ResumeTiming();
        auto page = std::make_unique<OperationsReportPage>(sources(&next));
        page->resize(1280, 800);
        page->show();
        benchdata::runOnEventLoop(page->load());
        benchmark::DoNotOptimize(page->grab());
        state.PauseTiming();
        page.reset();
        // Destroying the page and handling what it leaves queued stay outside the timing, and the
        // next iteration starts without those events.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OperationsReportFirstDisplay)->Unit(benchmark::kMillisecond);

// From the commercial lines to the products and back, each painted. Target well under 100 ms each.
void BM_OperationsReportSectionSwitch(benchmark::State& state)
{
    std::optional<OperationsReport> next;
    auto page = shownReportPage(&next);
    bool products = false;
    for (auto _ : state) {
        // Flipped before use: the first iteration shows the products, the second the commercial
        // lines. One iteration is one switch, so the reported time averages both directions.
        products = !products;
        page->setSection(products ? ReportSection::products : ReportSection::commercial);
        benchmark::DoNotOptimize(page->grab());
    }
}
BENCHMARK(BM_OperationsReportSectionSwitch)->Unit(benchmark::kMillisecond);

// Across 980 px: tables to cards and back, each painted. Target well under 100 ms each.
void BM_OperationsReportWidthSwitch(benchmark::State& state)
{
    std::optional<OperationsReport> next;
    auto page = shownReportPage(&next);
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        // The two widths differ by a single pixel, so the change of layout is what sets the
        // iterations apart.
        page->applyAvailableWidth(narrow ? 979 : 980);
        benchmark::DoNotOptimize(page->grab());
    }
}
BENCHMARK(BM_OperationsReportWidthSwitch)->Unit(benchmark::kMillisecond);

} // namespace
