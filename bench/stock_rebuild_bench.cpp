#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "support/counter_file.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <optional>
#include <string>

namespace {

using benchdata::CounterSize;
using benchdata::runOnEventLoop;

// The counter file of the chosen size, its products in memory as at start-up.
void openCounterStock()
{
    benchdata::openCounterFile();
    runOnEventLoop(CacheWarmup::warmCaches());
}

// A rebuild asked for in the background (after the warm-up, after a sale)
// would make the measured one answer from memory at once: it ends first.
void waitForBackgroundRebuild()
{
    while (OfflineStockApplyEngine::isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

double rebuildMsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string atChosenSize(const char* name)
{
    return std::string(name) + " at " + benchdata::chosenScale().name;
}

// Full rebuild: loadStockData then refreshCache. Targets: 0.5 s at M, 3 s at L
// with a peak resident memory of at most 1 GiB (run the L rebuild alone in its
// process for that figure). "read_ms" is the reading and decoding of the rows,
// the rest is repairs, computation and publication. The first rebuild of a new
// file also repairs it and is left out.
void BM_FullStockRebuild(benchmark::State& state)
{
    openCounterStock();
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    waitForBackgroundRebuild();
    runOnEventLoop(engine.refreshCache(runOnEventLoop(engine.loadStockData())));
    double readMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        waitForBackgroundRebuild();
        const auto readStart = std::chrono::steady_clock::now();
        runOnEventLoop(engine._readLocalRows());
        readMs += rebuildMsSince(readStart);
        state.ResumeTiming();
        waitForBackgroundRebuild();
        const auto start = std::chrono::steady_clock::now();
        StockData data = runOnEventLoop(engine.loadStockData());
        runOnEventLoop(engine.refreshCache(std::move(data)));
        totalMs += rebuildMsSince(start);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double peak = benchdata::peakResidentMiB();
    state.counters["read_ms"] = readMs / iterations;
    state.counters["peak_rss_mib"] = peak;
    std::optional<double> target;
    if (benchdata::chosenSizeIs(CounterSize::M))
        target = 500;
    else if (benchdata::chosenSizeIs(CounterSize::L))
        target = 3000;
    benchdata::reportFigure(atChosenSize("stock rebuild"), totalMs / iterations, "ms", target);
    benchdata::reportFigure(atChosenSize("stock rebuild peak resident memory"), peak, "MiB",
                            benchdata::chosenSizeIs(CounterSize::L) ? std::optional<double>(1024) : std::nullopt);
}
BENCHMARK(BM_FullStockRebuild)->Unit(benchmark::kMillisecond)->Iterations(2);

// The read facade, cold (lists just published again) and memoised, through the
// view the screens read (0, 1) and through the copy getStockData hands out
// (2, 3). Targets at M: 150 ms cold, 5 ms memoised.
void BM_StockFacade(benchmark::State& state)
{
    openCounterStock();
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    waitForBackgroundRebuild();
    StockData data = runOnEventLoop(engine.loadStockData());
    runOnEventLoop(engine.refreshCache(data));
    const bool cold = state.range(0) % 2 == 0;
    const bool copied = state.range(0) >= 2;
    MemoryCacheService& cache = MemoryCacheService::instance();
    // Memoised: the picture of the lists now published is computed once first.
    benchmark::DoNotOptimize(StockFacade::stockDataView().stocks.size());
    double totalMs = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            cache.replaceMouvements(data.mouvements);
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        if (copied)
            benchmark::DoNotOptimize(StockFacade::getStockData());
        else
            benchmark::DoNotOptimize(StockFacade::stockDataView().stocks.size());
        totalMs += rebuildMsSince(start);
    }
    const bool atM = benchdata::chosenSizeIs(CounterSize::M);
    const std::string name = std::string("stock facade ") + (copied ? "getStockData" : "view") +
                             (cold ? ", cold" : ", memoised");
    benchdata::reportFigure(atChosenSize(name.c_str()), totalMs / static_cast<double>(state.iterations()), "ms",
                            atM ? std::optional<double>(cold ? 150 : 5) : std::nullopt);
}
BENCHMARK(BM_StockFacade)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
