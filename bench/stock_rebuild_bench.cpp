#include "core/cache/memory_cache_service.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "core/stock/offline_stock_apply_engine.h"
#include "core/stock/stock_facade.h"
#include "support/counter_data.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QScopeGuard>

#include <chrono>

namespace {

using benchdata::runOnEventLoop;

struct StoreSize {
    const char* name;
    std::size_t products;
    std::size_t movements;
    qint64 sales;
};

constexpr StoreSize kM{"m", 10000, 100000, 20000};
constexpr StoreSize kL{"l", 50000, 1000000, 100000};

// Opens (and fills once) the account file of that size: products, stock
// movements and sales (recorded with their movements), all synchronised.
void openStore(const StoreSize& size)
{
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(database.init(QStringLiteral("bench-rebuild2-%1@example.com").arg(QLatin1String(size.name))));
    // The products in memory, as at start-up: a rebuild publishes nothing without them.
    const auto warm = qScopeGuard([] { runOnEventLoop(MemoryCacheService::instance().warmCaches()); });
    const auto stored = runOnEventLoop(database.queryFirst(QStringLiteral("SELECT COUNT(*) AS n FROM local_entities")));
    if (stored && stored->at("n").get<qint64>() > 0)
        return;
    const benchdata::CounterData stock = benchdata::generateCounterData({size.products, size.movements});
    runOnEventLoop(database.run([&stock](SqliteConnection& c) {
        benchdata::writeCounterRows(c, &stock, nullptr);
        return true;
    }));
    runOnEventLoop(database.execute(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, sync_version, "
                       "created_at, updated_at) SELECT 'sale-' || i, 'sales', json_object('sale_uuid', u, 'total', '10.00', "
                       "'stock_movement_created', json('true')), u, "
                       "'synced', 1, printf('2024-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28), "
                       "printf('2024-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28) "
                       "FROM (SELECT i, printf('%08x-0000-4000-8000-%012x', i, i) AS u FROM n)"),
        Json::array({size.sales})));
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The process's peak resident memory in MiB (VmHWM): run one size per process
// for a figure of that size alone.
double peakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Full rebuild: loadStockData then refreshCache. Targets: 0.5 s at M, 3 s at L
// with a peak resident memory of at most 1 GiB. "read_ms" is the reading and
// decoding of the rows, the rest is computation and publication.
void BM_FullStockRebuild(benchmark::State& state, StoreSize size)
{
    openStore(size);
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    double readMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto readStart = std::chrono::steady_clock::now();
        runOnEventLoop(engine._readLocalRows());
        readMs += msSince(readStart);
        state.ResumeTiming();
        StockData data = runOnEventLoop(engine.loadStockData());
        runOnEventLoop(engine.refreshCache(std::move(data)));
    }
    state.counters["read_ms"] = readMs / static_cast<double>(state.iterations());
    state.counters["peak_rss_mib"] = peakResidentMiB();
}
BENCHMARK_CAPTURE(BM_FullStockRebuild, m, kM)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_FullStockRebuild, l, kL)->Unit(benchmark::kMillisecond)->Iterations(2);

// The read facade at M, cold (lists just published again) and memoised.
// Targets: 150 ms cold, 5 ms memoised.
void BM_StockFacadeAtM(benchmark::State& state)
{
    openStore(kM);
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    StockData data = runOnEventLoop(engine.loadStockData());
    runOnEventLoop(engine.refreshCache(data));
    const bool cold = state.range(0) == 0;
    MemoryCacheService& cache = MemoryCacheService::instance();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            cache.replaceMouvements(data.mouvements);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(StockFacade::getStockData());
    }
}
BENCHMARK(BM_StockFacadeAtM)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
