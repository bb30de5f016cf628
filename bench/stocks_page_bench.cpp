#include "pages/catalogue/stock_grid_view.h"
#include "pages/catalogue/stocks_page.h"
#include "pages/catalogue/stocks_page_lists.h"
#include "support/counter_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>

#include <map>
#include <memory>

namespace {

// A stock snapshot of the generated counter: its products, one stock line per
// product and its movements (duplicates and bad rows included), as the
// screen receives it. M: 10,000 products and 100,000 movements; L: 50,000
// and 1,000,000.
std::shared_ptr<const StockData> snapshot(std::size_t products, std::size_t movements)
{
    static std::map<std::size_t, std::shared_ptr<const StockData>> made;
    auto found = made.find(movements);
    if (found == made.end()) {
        benchdata::CounterData data = benchdata::generateCounterData({products, movements, 20240501});
        auto stock = std::make_shared<StockData>();
        stock->stocks.reserve(data.produits.size());
        for (std::size_t i = 0; i < data.produits.size(); ++i)
            stock->stocks.push_back(StockItem{data.produits[i].id(), data.produits[i], double(i % 40)});
        stock->produits = std::move(data.produits);
        stock->mouvements = std::move(data.mouvements);
        found = made.emplace(movements, std::move(stock)).first;
    }
    return found->second;
}

std::shared_ptr<const StockData> sized(const benchmark::State& state)
{
    return snapshot(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
}

// The screen's derived lists (products de-duplicated twice, stock lines,
// valid movements de-duplicated and sorted) of a snapshot not seen before.
// Target ≤ 150 ms at M; measured at L (goal ≤ 1 s). The machine may be loaded
// by parallel builds.
void BM_StocksPageDerivedListsCold(benchmark::State& state)
{
    const auto data = sized(state);
    for (auto _ : state) {
        auto derived = std::make_unique<const StocksPageLists::Derived>(StocksPageLists::derive(data));
        benchmark::DoNotOptimize(derived->movementCount);
        state.PauseTiming();
        state.counters["products"] = double(derived->produits.size());
        state.counters["movements"] = double(derived->movementCount);
        derived.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StocksPageDerivedListsCold)
    ->Args({10000, 100000})
    ->Args({50000, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A repaint of the whole screen with the snapshot already shown: the derived
// lists are not computed again ("recomputations" must stay 0).
void BM_StocksPageRepaintSameSnapshot(benchmark::State& state)
{
    const auto data = sized(state);
    StocksPage::Sources sources = StocksPage::Sources::defaults();
    sources.snapshot = [data] { return data; };
    StocksPage page(sources);
    page.resize(1280, 800);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage frame(page.size(), QImage::Format_ARGB32_Premultiplied);
    page.render(&frame);
    const int computed = page.listComputations();
    for (auto _ : state) {
        page.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["recomputations"] = double(page.listComputations() - computed);
}
BENCHMARK(BM_StocksPageRepaintSameSnapshot)->Args({10000, 100000})->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
