#include "core/cache/trc_global_page_snapshot_store.h"
#include "core/cache/trc_stable_snapshot_store.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "support/counter_data.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using benchdata::runOnEventLoop;

constexpr qint64 kEntityRows = 1400000;

// A large store: 50,000 products with 1,000,000 stock movements, 20 registers
// with 200,000 cash movements, sales up to about 1.4 million rows, and one
// queue row per record.
void openLargeStore()
{
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(database.init(QStringLiteral("bench-snapshots@example.com")));
    const auto stored = runOnEventLoop(database.queryFirst(QStringLiteral("SELECT COUNT(*) AS n FROM local_entities")));
    if (stored && stored->at("n").get<qint64>() >= kEntityRows)
        return;
    const benchdata::CounterData stock = benchdata::generateCounterData({});
    const benchdata::CashData cash = benchdata::generateCashData({});
    runOnEventLoop(database.run([&stock, &cash](SqliteConnection& c) {
        benchdata::writeCounterRows(c, &stock, &cash);
        return true;
    }));
    const auto now = runOnEventLoop(database.queryFirst(QStringLiteral("SELECT COUNT(*) AS n FROM local_entities")));
    const qint64 sales = kEntityRows - now->at("n").get<qint64>();
    runOnEventLoop(database.execute(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, sync_version, "
                       "created_at, updated_at) SELECT 'sale-' || i, 'sales', '{\"total\":\"10.00\"}', 'sale-' || i, "
                       "CASE WHEN i % 50 = 0 THEN 'pending' ELSE 'synced' END, 1, "
                       "printf('2024-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28), "
                       "printf('2024-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28) FROM n"),
        Json::array({sales})));
    runOnEventLoop(database.execute(QStringLiteral(
        "INSERT OR IGNORE INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, "
        "updated_at) SELECT 'q-' || id, resource, 'create', id, entity_uuid, '{}', "
        "CASE WHEN sync_status = 'synced' THEN 'synced' ELSE 'pending' END, created_at, updated_at "
        "FROM local_entities")));
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The invoice list's fingerprint over its five resources. Target: 300 ms.
void BM_InvoiceResourcesFingerprint(benchmark::State& state)
{
    openLargeStore();
    TrcStableSnapshotStore& store = TrcStableSnapshotStore::instance();
    const QStringList resources{QStringLiteral("sales"), QStringLiteral("paiements"), QStringLiteral("payments"),
                                QStringLiteral("caisse_movements"), QStringLiteral("cash_movements")};
    const auto start = std::chrono::steady_clock::now();
    runOnEventLoop(store.fingerprintForResources(resources)); // prepares the table and its indexes
    state.counters["first_call_ms"] = millisecondsSince(start);
    for (auto _ : state)
        benchmark::DoNotOptimize(runOnEventLoop(store.fingerprintForResources(resources)));
    runOnEventLoop(LocalDatabase::instance().close());
}
BENCHMARK(BM_InvoiceResourcesFingerprint)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The whole store's fingerprint, as the data-changed broadcast asks it. Target: 300 ms.
void BM_GlobalFingerprint(benchmark::State& state)
{
    openLargeStore();
    TrcGlobalPageSnapshotStore& store = TrcGlobalPageSnapshotStore::instance();
    const auto start = std::chrono::steady_clock::now();
    runOnEventLoop(store.computeGlobalFingerprint());
    state.counters["first_call_ms"] = millisecondsSince(start);
    for (auto _ : state)
        benchmark::DoNotOptimize(runOnEventLoop(store.computeGlobalFingerprint()));
    runOnEventLoop(LocalDatabase::instance().close());
}
BENCHMARK(BM_GlobalFingerprint)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
