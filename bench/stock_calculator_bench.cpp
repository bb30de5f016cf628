#include "core/cache/memory_cache_service.h"
#include "core/stock/stock_calculator_service.h"
#include "support/counter_data.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

// Targets: at 1,000,000 movements of 50,000 products the de-duplication
// (echo collapse included) takes at most 2 s, and its time per movement is at
// most 1.5 times that at 100,000 (no quadratic pass).
const benchdata::CounterData& counterData(std::size_t movements)
{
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
    for (auto _ : state) {
        const std::vector<StockMovement> result = dedupeStockMovementsByBusinessKey(data.mouvements);
        kept = result.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["ns_per_movement"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(data.mouvements.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DedupeStockMovementsByBusinessKey)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Target: publishing 1,000,000 movements to the screens takes at most 1 ms.
void BM_PublishMovements(benchmark::State& state)
{
    const auto& data = counterData(1000000);
    const SharedList<StockMovement> list = makeSharedList(data.mouvements);
    MemoryCacheService cache;
    std::size_t seen = 0;
    QObject::connect(&cache.mouvementsNotifier, &ListNotifierSignal::changed,
                     [&] { seen = cache.mouvementsNotifier.value()->size(); });
    for (auto _ : state) {
        cache.mouvementsNotifier.publish(list);
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_PublishMovements)->Unit(benchmark::kMicrosecond);

} // namespace
