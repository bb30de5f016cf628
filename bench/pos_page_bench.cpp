#include "pages/sale/pos_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "support/counter_file.h"
#include "support/figure_summary.h"
#include "widgets/product_grid.h"
#include "widgets/product_grid_view.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

double screenMsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The products of the chosen size in the memory cache, as a warm start leaves them.
void warmCatalogue()
{
    static const bool filled = [] {
        const int count = static_cast<int>(benchdata::chosenScale().products);
        std::vector<Produit> products;
        products.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            Produit::Fields fields;
            fields.id = i + 1;
            fields.produitUuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            fields.nom = "Produit " + std::to_string(i) + (i % 3 == 0 ? " savon" : i % 3 == 1 ? " riz" : " huile");
            fields.code = "P-" + std::to_string(i);
            fields.codeBarres = std::to_string(6001000000000LL + i);
            fields.prixVente = std::to_string(100 + i % 5000) + ".00";
            fields.actif = true;
            products.emplace_back(std::move(fields));
        }
        MemoryCacheService::instance().setProduits(products, ProductSource::server);
        // Warm: the stock picture was computed when the cache was filled.
        return !StockFacade::stockDataView().produits.empty();
    }();
    benchmark::DoNotOptimize(filled);
}

// Lays the screen out and paints it once, as the first frame would be.
void paintFirstFrame(QWidget& widget)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
}

// From creating the sale screen to its first painted frame, the catalogue
// taken from memory alone. Target ≤ 250 ms (the machine may be loaded by
// parallel builds).
void BM_PosFirstFrame(benchmark::State& state)
{
    warmCatalogue();
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto page = std::make_unique<PosPage>(PosPage::processWide());
        page->resize(1280, 800);
        paintFirstFrame(*page);
        totalMs += screenMsSince(start);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    benchdata::reportFigure(std::string("sale screen first frame, warm cache, at ") + benchdata::chosenScale().name,
                            totalMs / static_cast<double>(state.iterations()), "ms", 250);
}
BENCHMARK(BM_PosFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// One keystroke in the search: the filter over the catalogue and the grid's new
// layout and paint. Target at L (50,000 products): 16 ms.
void BM_PosFilterKeystroke(benchmark::State& state)
{
    warmCatalogue();
    PosPage page(PosPage::processWide());
    page.resize(1280, 800);
    paintFirstFrame(page);
    const QStringList queries = {"s", "sa", "sav", "savo", "savon", "produit 1", "produit 12", "p-49", "", "riz"};
    int next = 0;
    ProductGridView* view = page.grid()->view();
    QImage tiles(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        page.filter(queries[next++ % queries.size()]);
        view->doItemsLayout();
        view->viewport()->render(&tiles);
        benchmark::DoNotOptimize(tiles.constBits());
        totalMs += screenMsSince(start);
    }
    benchdata::reportFigure(std::string("catalogue filter per keystroke at ") + benchdata::chosenScale().name,
                            totalMs / static_cast<double>(state.iterations()), "ms",
                            benchdata::chosenSizeIs(benchdata::CounterSize::L) ? std::optional<double>(16) : std::nullopt);
}
BENCHMARK(BM_PosFilterKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
