/*
 * Measures a sync run that finds nothing to do and compares it with a bare empty pull. The
 * benchmark starts an in-process server, points the server address at it, saves a session, opens
 * an account and fills it with synchronised rows. Each iteration then times one engine run and one
 * direct pull, and the averages become counters and a figure. The setup comes before the first run
 * because the engine and the transport are reached through static calls and share that state.
 */
#include "core/db/local_database.h"
#include "core/network/server_address.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_transport.h"
#include "core/utils/singleton_registry.h"
#include "support/fake_back_office.h"
#include "support/fake_connectivity_source.h"
#include "support/fake_sync_server.h"
#include "support/figure_summary.h"
#include "support/in_memory_secret_store.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

namespace {

using benchdata::runOnEventLoop;
using SteadyClock = std::chrono::steady_clock;

// Fractional milliseconds on a steady clock, which changes of the system time do not disturb.
double runMsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// 10,000 products and 10,000 stock movements, all synchronised.
void fillStore(LocalDatabase& database)
{
    // Movement i belongs to product 1 + i % 10000, so each product gets exactly one: movement 1
    // goes to product 2 and movement 10,000 to product 1. Movement server ids start at 100001,
    // clear of the products' 1 to 10000.
    runOnEventLoop(database.execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO local_entities (id, resource, payload, server_id, entity_uuid, sync_version, sync_status, "
        "created_at, updated_at) "
        "SELECT 'p' || i, 'products', json_object('produit_uuid', u, 'nom', 'Produit ' || i, 'prix_vente', '100.00'), "
        "i, u, 1, 'synced', '2026-01-10T10:00:00.000Z', '2026-01-10T10:00:00.000Z' "
        "FROM (SELECT i, printf('aaaaaaaa-0000-4000-8000-%012d', i) AS u FROM n) "
        "UNION ALL "
        "SELECT 'm' || i, 'stock_movements', json_object('mouvement_uuid', m, 'produit_uuid', u, 'type', 'ENTREE', "
        "'quantite', 1 + i % 7), 100000 + i, m, 1, 'synced', '2026-01-10T10:00:00.000Z', '2026-01-10T10:00:00.000Z' "
        "FROM (SELECT i, printf('aaaaaaaa-0000-4000-8000-%012d', 1 + i % 10000) AS u, "
        "printf('bbbbbbbb-0000-4000-8000-%012d', i) AS m FROM n)")));
}

// A run of the sync engine with nothing due and nothing to pull, as the
// periodic pull repeats it every minute, against the bare round trip of the
// same empty pull. Target: under 0.5 s per run.
void BM_IdleSyncRun(benchmark::State& state)
{
    InMemorySecretStore secrets;
    FakeBackOffice office;
    FakeSyncServer server(office);
    FakeConnectivitySource connectivity(true);
    ServerAddress::setOriginForTesting(office.origin());
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(SessionManager::saveSession({"bench@example.com", "7", "bench-token", "bench-device"}));
    runOnEventLoop(database.init(QStringLiteral("bench-idle@example.com")));
    fillStore(database);

    double runMs = 0;
    double roundTripMs = 0;
    int runs = 0;
    for (auto _ : state) {
        auto start = SteadyClock::now();
        const Json result = runOnEventLoop(SyncEngine::instance().start(true, false, QStringLiteral("bench_idle")));
        runMs += runMsSince(start);
        // Any other message means that the run did different work, and its time would not be that
        // of an idle run.
        if (result.value("message", "") != "no_changes_throttled")
            throw std::runtime_error("not an idle run: " + result.dump().substr(0, 400));

        // Timed apart from the engine run. The framework's own time for an iteration covers both,
        // so the counters are what tells them apart.
        start = SteadyClock::now();
        runOnEventLoop(SyncTransport::pull(Json::object()));
        roundTripMs += runMsSince(start);
        ++runs;
    }
    state.counters["run_ms"] = runMs / runs;
    state.counters["bare_pull_ms"] = roundTripMs / runs;
    state.counters["run_over_bare_pull"] = runMs / roundTripMs;
    // Milliseconds per run become seconds to match the target: 80 ms is reported as 0.08 s.
    benchdata::reportFigure("idle sync run", runMs / runs / 1000.0, "s", 0.5);
    // The database is closed before the singletons are destroyed; the fakes, being locals, go
    // last.
    runOnEventLoop(database.close());
    SingletonRegistry::destroyAll();
}
BENCHMARK(BM_IdleSyncRun)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
