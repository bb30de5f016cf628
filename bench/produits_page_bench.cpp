#include "pages/catalogue/produits_page.h"

#include "core/barcode/barcode_decoder.h"
#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "support/barcode_image.h"
#include "support/counter_data.h"
#include "widgets/card_grid_view.h"
#include "widgets/search_field.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QTimer>

#include <memory>

namespace {

// 50,000 products as the cache holds them, and the same catalogue as a fetch
// answers it: half renamed and repriced, one in three without its uuid (found
// again by server id), in another order.
struct Catalogues {
    std::vector<Produit> shown;
    std::vector<Produit> fetched;
};

const Catalogues& catalogues()
{
    static const Catalogues data = [] {
        Catalogues out;
        out.shown = benchdata::generateCounterData({.products = 50000, .movements = 0}).produits;
        out.fetched.reserve(out.shown.size());
        for (std::size_t i = 0; i < out.shown.size(); ++i) {
            const Produit& p = out.shown[out.shown.size() - 1 - i];
            Produit::Fields fields;
            fields.id = p.id() > 0 ? p.id() : std::int64_t(i) + 1;
            fields.code = p.code();
            fields.nom = i % 2 == 0 ? p.nom() + " B" : p.nom();
            fields.description = p.description();
            fields.prixVente = i % 2 == 0 ? "125.00" : p.prixVente();
            fields.stockMinimum = p.stockMinimum();
            fields.actif = true;
            fields.produitUuid = i % 3 == 0 ? std::string() : p.produitUuid();
            out.fetched.emplace_back(std::move(fields));
        }
        return out;
    }();
    return data;
}

void warmCache()
{
    static const bool filled = [] {
        MemoryCacheService::instance().setProduits(catalogues().shown, ProductSource::server);
        return !StockFacade::stockDataView().produits.empty();
    }();
    benchmark::DoNotOptimize(filled);
}

// A fetch that never answers, so that only the memory cache is measured.
ProduitsPage::Sources idleSources()
{
    static QTimer never;
    ProduitsPage::Sources sources;
    sources.fetchProduits = []() -> QCoro::Task<std::vector<Produit>> {
        co_await qCoro(&never, &QTimer::timeout);
        co_return std::vector<Produit>{};
    };
    sources.isOnline = []() -> QCoro::Task<bool> { co_return true; };
    return sources;
}

void paintFrame(QWidget& widget)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
}

// The fetched catalogue merged into the shown one. Target ≤ 150 ms.
void BM_ProduitsMerge(benchmark::State& state)
{
    const Catalogues& data = catalogues();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProduitsPage::_mergeProduitsPreservingUuid(data.shown, data.fetched));
}
BENCHMARK(BM_ProduitsMerge)->Unit(benchmark::kMillisecond);

// From creating the product list to its first painted frame, the catalogue
// taken from a warm memory cache. Target ≤ 200 ms.
void BM_ProduitsFirstPaint(benchmark::State& state)
{
    warmCache();
    for (auto _ : state) {
        auto page = std::make_unique<ProduitsPage>(idleSources());
        page->resize(1280, 800);
        paintFrame(*page);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProduitsFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// One keystroke in the search: the filter over 50,000 products and the grid's
// new layout and paint. Target ≤ 16 ms.
void BM_ProduitsSearchKeystroke(benchmark::State& state)
{
    warmCache();
    ProduitsPage page(idleSources());
    page.resize(1280, 800);
    paintFrame(page);
    const QStringList queries = {"s", "sa", "sav", "savo", "savon", "1", "12", "p-49", "", "riz"};
    int next = 0;
    CardGridView* view = page.grid();
    QImage tiles(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        page.search()->setText(queries[next++ % queries.size()]);
        view->doItemsLayout();
        view->viewport()->render(&tiles);
        benchmark::DoNotOptimize(tiles.constBits());
    }
}
BENCHMARK(BM_ProduitsSearchKeystroke)->Unit(benchmark::kMillisecond);

// One 1280×720 camera frame holding an EAN-13. Target ≤ 30 ms.
void BM_BarcodeDecodeFrame(benchmark::State& state)
{
    const QImage frame = testsupport::centredIn(
        testsupport::barcodeImage(testsupport::BarcodeKind::ean13, QStringLiteral("5901234123457"), 420, 180), QSize(1280, 720));
    for (auto _ : state)
        benchmark::DoNotOptimize(BarcodeDecoder::decode(frame));
}
BENCHMARK(BM_BarcodeDecodeFrame)->Unit(benchmark::kMillisecond);

} // namespace
