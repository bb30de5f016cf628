/*
 * Times the de-duplication of stock movements, on plain movement lists and on prebuilt compact
 * records, and the publishing of a large list to its listeners. The three benchmarks share the
 * generated data of counterData, which is made once per size and must stay unchanged. They keep
 * their own sums of seconds beside the framework's timing, so that setup and clean-up stay out of
 * the reported figures. The first benchmark also checks that the compact and the text-keyed rules
 * keep the same movements in the same order.
 */
#include "core/cache/memory_cache_service.h"
#include "core/stock/compact_stock_movements.h"
#include "core/stock/stock_calculator_service.h"
#include "support/counter_data.h"
#include "support/figure_summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace {

// Targets: at 1,000,000 movements of 50,000 products the de-duplication
// (echo collapse included) takes at most 2 s, and its time per movement is at
// most 1.5 times that at 100,000 (no quadratic pass).
const benchdata::CounterData& counterData(std::size_t movements)
{
    // Map nodes stay in place when other sizes are added, so the returned references remain valid
    // for the whole run. One product is made per 20 movements: 1,000,000 movements give 50,000
    // products and 100,000 give 5,000.
    static std::map<std::size_t, benchdata::CounterData> made;
    auto found = made.find(movements);
    if (found == made.end())
        found = made.emplace(movements, benchdata::generateCounterData({movements / 20, movements, 20240501})).first;
    return found->second;
}

void BM_DedupeStockMovementsByBusinessKey(benchmark::State& state)
{
    const auto& data = counterData(static_cast<std::size_t>(state.range(0)));
    std::size_t kept = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<StockMovement> result = dedupeStockMovementsByBusinessKey(data.mouvements);
        // The clock is read before result goes out of scope, so freeing the kept movements is not
        // counted.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        kept = result.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = static_cast<double>(kept);
    // The framework runs each argument to the end before the next: 100,000 first.
    static std::optional<double> nsAt100k;
    const double runs = static_cast<double>(state.iterations());
    // For example, one run of 2 s over 1,000,000 movements comes to 2,000 ns per movement.
    const double nsPerMovement = seconds * 1e9 / runs / static_cast<double>(data.mouvements.size());
    if (state.range(0) == 100000) {
        nsAt100k = nsPerMovement;
        // The compact records keep the text-keyed rules' answer, order included.
        std::vector<StockMovement> numbered = data.mouvements;
        // Numbering a copy from 1 gives each movement an id of its own, so comparing ids below
        // shows which movements were kept and in what order.
        for (std::size_t i = 0; i < numbered.size(); ++i)
            numbered[i].id = static_cast<std::int64_t>(i + 1);
        const auto compactStart = std::chrono::steady_clock::now();
        const std::vector<StockMovement> compact = dedupeStockMovementsByBusinessKey(numbered);
        const auto textStart = std::chrono::steady_clock::now();
        const std::vector<StockMovement> text = _dedupeStockMovementsByTextKeys(numbered);
        const auto textEnd = std::chrono::steady_clock::now();
        benchdata::reportFigure("de-duplication of 100,000 movements, compact records",
                                std::chrono::duration<double, std::milli>(textStart - compactStart).count(), "ms",
                                std::nullopt);
        benchdata::reportFigure("de-duplication of 100,000 movements, text keys",
                                std::chrono::duration<double, std::milli>(textEnd - textStart).count(), "ms",
                                std::nullopt);
        // With both ends given, lists of different lengths compare as unequal instead of being
        // read past the shorter one.
        const bool same = std::equal(compact.begin(), compact.end(), text.begin(), text.end(),
                                     [](const StockMovement& a, const StockMovement& b) { return a.id == b.id; });
        benchdata::reportFigure("compact de-duplication equals text-keyed, 100,000 movements", same ? 1 : 0, "", 1,
                                benchdata::Goal::AtLeast);
    } else if (state.range(0) == 1000000) {
        benchdata::reportFigure("collapse + de-duplication of 1,000,000 movements", seconds * 1000 / runs, "ms", 2000);
        // Empty when a filter runs the 1,000,000 case alone; the ratio is then left out.
        if (nsAt100k)
            benchdata::reportFigure("time per movement at 1,000,000 / at 100,000", nsPerMovement / *nsAt100k, "x", 1.5);
    }
    // Here the time per movement comes from the framework's own measurement: kIsRate divides the
    // movements handled by the time, and kInvert turns that round.
    state.counters["ns_per_movement"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(data.mouvements.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DedupeStockMovementsByBusinessKey)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The rules alone on compact records, as a rebuild runs them once the keys of
// each movement are interned: building the records (the keys worked out once
// per movement) and the de-duplication with its echo collapse over them are
// timed apart. Target: 2 s for the de-duplication of 1,000,000.
void BM_DedupeCompactRecords(benchmark::State& state)
{
    const auto& data = counterData(static_cast<std::size_t>(state.range(0)));
    double buildSeconds = 0;
    double dedupeSeconds = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const CompactStockMovements compact(data.mouvements);
        const auto built = std::chrono::steady_clock::now();
        // The positions stand for the whole list, and only the number kept is read from the
        // answer.
        kept = compact.dedupe(compact.allPositions()).size();
        // Timed from built, so the cost of building the records is not counted twice; their
        // destruction falls outside both sums.
        dedupeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count();
        buildSeconds += std::chrono::duration<double>(built - start).count();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = static_cast<double>(kept);
    const double runs = static_cast<double>(state.iterations());
    if (state.range(0) == 1000000) {
        benchdata::reportFigure("de-duplication of 1,000,000 compact records", dedupeSeconds * 1000 / runs, "ms", 2000);
        benchdata::reportFigure("building 1,000,000 compact records", buildSeconds * 1000 / runs, "ms", std::nullopt);
    }
}
BENCHMARK(BM_DedupeCompactRecords)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Target: publishing 1,000,000 movements to the screens takes at most 1 ms.
void BM_PublishMovements(benchmark::State& state)
{
    const auto& data = counterData(1000000);
    // The list is made once, before the loop, so the timed part hands over a ready shared list and
    // does not include building it.
    const SharedList<StockMovement> list = makeSharedList(data.mouvements);
    // A cache of its own rather than the shared instance, so the only listener connected here is
    // the one below.
    MemoryCacheService cache;
    std::size_t seen = 0;
    // The listener reads the published list as a screen would. Connected without a context object,
    // it runs directly in the thread that emits the signal.
    QObject::connect(&cache.mouvementsNotifier, &ListNotifierSignal::changed,
                     [&] { seen = cache.mouvementsNotifier.value()->size(); });
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cache.mouvementsNotifier.publish(list);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(seen);
    }
    // The figure is in milliseconds, to match its target of 1, although the framework's own column
    // is shown in microseconds.
    benchdata::reportFigure("publishing 1,000,000 movements", seconds * 1000 / static_cast<double>(state.iterations()),
                            "ms", 1);
}
BENCHMARK(BM_PublishMovements)->Unit(benchmark::kMicrosecond);

} // namespace
