#include "pages/pos_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/stock/stock_facade.h"
#include "widgets/product_grid.h"
#include "widgets/product_grid_view.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QUuid>

#include <memory>

namespace {

constexpr int kProducts = 50000;

// 50,000 products in the memory cache, as a warm start leaves them.
void warmCatalogue()
{
    static const bool filled = [] {
        std::vector<Produit> products;
        products.reserve(kProducts);
        for (int i = 0; i < kProducts; ++i) {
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
void paintFrame(QWidget& widget)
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
    for (auto _ : state) {
        auto page = std::make_unique<PosPage>();
        page->resize(1280, 800);
        paintFrame(*page);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PosFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// One keystroke in the search: the filter over 50,000 products and the
// grid's new layout and paint. Target ≤ 16 ms.
void BM_PosFilterKeystroke(benchmark::State& state)
{
    warmCatalogue();
    PosPage page;
    page.resize(1280, 800);
    paintFrame(page);
    const QStringList queries = {"s", "sa", "sav", "savo", "savon", "produit 1", "produit 12", "p-49", "", "riz"};
    int next = 0;
    ProductGridView* view = page.grid()->view();
    QImage tiles(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        page.filter(queries[next++ % queries.size()]);
        view->doItemsLayout();
        view->viewport()->render(&tiles);
        benchmark::DoNotOptimize(tiles.constBits());
    }
}
BENCHMARK(BM_PosFilterKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
