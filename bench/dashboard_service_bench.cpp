/*
 * Measures the dashboard fetch on a year-long account in three states: cold, right after a first
 * fetch, and after one new sale. Each iteration goes through them in that order, because each
 * state is made from what the fetch before it left behind. A probe runs beside the clock in every
 * phase and gives the longest stall of the event loop. The first cold fetch is recorded apart from
 * the later ones, as it also pays for work kept by the process. All figures are reported after the
 * loop, and the database is then closed.
 */
#include "core/cache/trc_stable_snapshot_store.h"
#include "core/db/local_database.h"
#include "core/platform/preferences_store.h"
#include "services/dashboard_service.h"
#include "services/dashboard_stock_ledger.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"
#include "support/stall_probe.h"
#include "support/year_account_data.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using benchdata::runOnEventLoop;
using benchdata::StallProbe;

double fetchSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Cold: no cache, no snapshot, no stock ledger kept in memory.
void forgetDashboard(LocalDatabase& database)
{
    // The dashboard is kept in three places: the ledger in memory, the cached preference and the
    // snapshot row. If one of them were left, the next fetch could start from it and the cold
    // figure would no longer be cold.
    DashboardStockLedger::instance().forget();
    PreferencesStore::instance().remove(QString::fromLatin1(DashboardService::kCacheKey));
    // Awaited to its end before the DELETE, which addresses the store's table directly.
    runOnEventLoop(TrcStableSnapshotStore::instance().ensureReady());
    runOnEventLoop(database.execute(QStringLiteral("DELETE FROM trc_page_snapshots WHERE snapshot_key = ?"),
                                    Json::array({DashboardService::kSnapshotKey})));
}

// Writes the sale and its stock movement straight into the entity table, without going through a
// service. The fetch that follows has to find the change in the stored rows.
void addSale(LocalDatabase& database, qint64 n)
{
    // Unique across runs on a kept file.
    const std::string id =
        "bench-new-sale-" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "-" + std::to_string(n);
    // The sale is dated now, so it falls on the current day. The same date is used for the
    // movement and for the created and updated columns of both rows.
    const Json payload = {{"sale_uuid", id},
                          {"numero", "LOCAL-" + std::to_string(n)},
                          {"date_facture", QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString()},
                          {"total", "1500.00"},
                          {"payment_method", "especes"},
                          {"statut", "VALIDEE"}};
    runOnEventLoop(database.execute(
        QStringLiteral("INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, "
                       "updated_at) VALUES (?, 'sales', ?, ?, 'pending', ?, ?)"),
        Json::array({id, payload.dump(), id, payload.at("date_facture"), payload.at("date_facture")})));
    // Its line's stock movement, as a sale writes it.
    const std::string movementId = id + "-line";
    const Json movement = {{"mouvement_uuid", movementId},
                           {"produit_uuid", "bench-new-sale-product"},
                           {"type", "VENTE"},
                           {"quantite", 1},
                           {"date_mouvement", payload.at("date_facture")}};
    runOnEventLoop(database.execute(
        QStringLiteral("INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, "
                       "updated_at) VALUES (?, 'stock_movements', ?, ?, 'pending', ?, ?)"),
        Json::array({movementId, movement.dump(), movementId, payload.at("date_facture"), payload.at("date_facture")})));
}

// fetchDashboard on a year-long account (500 products, 100,000 sales over 365
// days with their stock and cash movements, 2 % cancelled, 10 % unsynchronised):
// cold (no cache, no snapshot), on a snapshot hit, and after one new sale.
// Targets on 2 cores: cold <= 2 s, hit <= 150 ms, no stall above 100 ms.
void BM_DashboardFetch(benchmark::State& state)
{
    benchdata::openYearAccount(QStringLiteral("bench-dashboard@example.com"));
    LocalDatabase& database = LocalDatabase::instance();

    StallProbe probe;
    double coldSeconds = 0;
    double hitSeconds = 0;
    double afterSaleSeconds = 0;
    qint64 worstStall = 0;
    // Per phase, to tell where a stall comes from; the first cold fetch of the
    // process also builds what other services keep (the registers' movements).
    qint64 coldStall = 0;
    qint64 firstColdStall = 0;
    qint64 hitStall = 0;
    qint64 afterSaleStall = 0;
    double firstColdSeconds = 0;
    qint64 runs = 0;
    // Keeps counting across calls of the function, so two sales written in the same millisecond
    // still get different ids.
    static qint64 next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing needs the database and the event loop too, so it is done before the probe
        // starts and with the timer paused.
        forgetDashboard(database);
        state.ResumeTiming();

        probe.start();
        auto start = std::chrono::steady_clock::now();
        const auto cold = runOnEventLoop(DashboardService().fetchDashboard());
        // The clock is read before the probe is stopped, so stopping it adds nothing to the fetch
        // time. The other two phases keep the same order.
        const double thisCold = fetchSecondsSince(start);
        coldSeconds += thisCold;
        if (runs == 0)
            firstColdSeconds = thisCold;
        const qint64 thisColdStall = probe.stop();
        // The first stall is kept out of coldStall, which therefore stays 0 when there is only one
        // run.
        if (runs == 0)
            firstColdStall = thisColdStall;
        else
            coldStall = std::max(coldStall, thisColdStall);
        // Without a dashboard the other two phases would measure nothing useful. SkipWithError
        // does not leave the loop by itself, hence the break.
        if (!cold) {
            state.SkipWithError("no dashboard");
            break;
        }

        // Nothing changes between the cold fetch and this one, so it can be answered from the
        // snapshot just written.
        probe.start();
        start = std::chrono::steady_clock::now();
        runOnEventLoop(DashboardService().fetchDashboard());
        hitSeconds += fetchSecondsSince(start);
        hitStall = std::max(hitStall, probe.stop());

        state.PauseTiming();
        // The insert is made off the clock. The third fetch then meets a snapshot older than the
        // newest sale.
        addSale(database, ++next);
        state.ResumeTiming();
        probe.start();
        start = std::chrono::steady_clock::now();
        runOnEventLoop(DashboardService().fetchDashboard());
        afterSaleSeconds += fetchSecondsSince(start);
        afterSaleStall = std::max(afterSaleStall, probe.stop());
        ++runs;
    }
    state.counters["cold_ms"] = coldSeconds * 1000 / static_cast<double>(runs);
    state.counters["hit_ms"] = hitSeconds * 1000 / static_cast<double>(runs);
    state.counters["after_sale_ms"] = afterSaleSeconds * 1000 / static_cast<double>(runs);
    worstStall = std::max({firstColdStall, coldStall, hitStall, afterSaleStall});
    state.counters["max_stall_ms"] = static_cast<double>(worstStall);
    // At least 1, so that the figures below do not divide by zero when the very first fetch gave
    // no dashboard.
    const double count = static_cast<double>(std::max<qint64>(runs, 1));
    benchdata::reportFigure("dashboard cold", coldSeconds * 1000 / count, "ms", 2000);
    benchdata::reportFigure("dashboard snapshot hit", hitSeconds * 1000 / count, "ms", 150);
    benchdata::reportFigure("dashboard after one new sale", afterSaleSeconds * 1000 / count, "ms", 2000);
    benchdata::reportFigure("dashboard longest stall", static_cast<double>(worstStall), "ms", 100);
    benchdata::reportFigure("dashboard first cold fetch of the process", firstColdSeconds * 1000, "ms", std::nullopt);
    // Takes the first fetch out of the sum and divides by the remaining runs. Cold fetches of 1.8,
    // 1.2 and 1.0 s give (4.0 - 1.8) / 2 = 1,100 ms here, against 1,333 ms for the mean of all
    // three.
    if (runs > 1)
        benchdata::reportFigure("dashboard later cold fetches", (coldSeconds - firstColdSeconds) * 1000 / (count - 1), "ms",
                                std::nullopt);
    benchdata::reportFigure("dashboard longest stall, first cold", static_cast<double>(firstColdStall), "ms",
                            std::nullopt);
    benchdata::reportFigure("dashboard longest stall, later colds", static_cast<double>(coldStall), "ms", std::nullopt);
    benchdata::reportFigure("dashboard longest stall, hit", static_cast<double>(hitStall), "ms", std::nullopt);
    benchdata::reportFigure("dashboard longest stall, after one sale", static_cast<double>(afterSaleStall), "ms",
                            std::nullopt);
    // Also reached after a failed fetch, since the loop is left by break and not by return.
    runOnEventLoop(database.close());
}
// Three iterations give one first cold fetch and two later ones, the fewest from which the later
// mean is more than a single value.
BENCHMARK(BM_DashboardFetch)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
