/*
 * Measures how fast pulled changes are merged into a filled local store and how long a read waits
 * meanwhile. localRows and pulledChanges build matching data: some changes hit existing rows by
 * uuid and server id, others are new. One benchmark pulls through an in-process server and
 * compares the time with plain inserts, the other two hand an answer straight to
 * applyPulledChanges. All three go through timedWithProbe, which runs a reading coroutine beside
 * the task, and refill or empty the tables before each iteration. Averages and longest waits end
 * up in the figure summary.
 */
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/network/server_address.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/async_task.h"
#include "core/utils/singleton_registry.h"
#include "support/fake_back_office.h"
#include "support/figure_summary.h"
#include "support/fake_sync_server.h"
#include "support/in_memory_secret_store.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using benchdata::runOnEventLoop;
using SteadyClock = std::chrono::steady_clock;

// Must equal the number of changes pulledChanges returns (2,500 + 2,500 + 5,000), since the
// benchmarks compare pulled_count with it.
constexpr int kChanges = 10'000;
// As many as the pull writes per transaction.
constexpr int kRowsPerTransaction = SyncPullApplier::kBatchSize;

// The kind fills the first block of eight characters and n the last twelve digits: kind "cccccccc"
// with n = 7 gives cccccccc-0000-4000-8000-000000000007.
std::string uuid(const char* kind, int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", kind, n);
    return text;
}

// One prefix per kind of record, so equal indexes do not clash. Movements from the other device
// have their own prefix and thus match no local row.
const char* const kProductPrefix = "aaaaaaaa";
const char* const kMovementPrefix = "bbbbbbbb";
const char* const kClientPrefix = "cccccccc";
const char* const kSalePrefix = "dddddddd";
const char* const kForeignMovementPrefix = "eeeeeeee";

struct LocalRow {
    std::string id;
    std::string resource;
    Json payload;
    std::string uuid;
    // Null while the row is pending, since the server has given it no id yet; a number otherwise.
    Json serverId;
    std::string status;
};

// 10,000 rows: 2,000 products, 5,000 stock movements (half still pending,
// waiting for their echo), 1,500 clients and 1,500 sales.
std::vector<LocalRow> localRows()
{
    // Each kind has its own range of server ids: products 1 to 2000, synchronised movements 12500
    // to 14999, clients 20000 to 21499 and sales 30000 to 31499. pulledChanges uses the same
    // formulas to address existing rows, so the two functions must change together.
    std::vector<LocalRow> rows;
    for (int i = 0; i < 2000; ++i)
        rows.push_back({"p" + std::to_string(i), "products",
                        {{"produit_uuid", uuid(kProductPrefix, i)}, {"nom", "Produit " + std::to_string(i)}, {"prix_vente", "100.00"}},
                        uuid(kProductPrefix, i), 1 + i, "synced"});
    for (int i = 0; i < 5000; ++i) {
        // Movements 0 to 2499 are the ones pulledChanges sends back as echoes.
        const bool pending = i < 2500;
        rows.push_back({"m" + std::to_string(i), "stock_movements",
                        {{"mouvement_uuid", uuid(kMovementPrefix, i)}, {"produit_uuid", uuid(kProductPrefix, i % 2000)},
                         {"type", i % 3 == 0 ? "ENTREE" : "VENTE"}, {"quantite", 1 + i % 7}, {"pending", pending},
                         {"date", "2026-01-10T10:00:00"}},
                        uuid(kMovementPrefix, i), pending ? Json(nullptr) : Json(10'000 + i), pending ? "pending" : "synced"});
    }
    for (int i = 0; i < 1500; ++i)
        rows.push_back({"c" + std::to_string(i), "clients", {{"client_uuid", uuid(kClientPrefix, i)}, {"nom", "Client " + std::to_string(i)}},
                        uuid(kClientPrefix, i), 20'000 + i, "synced"});
    for (int i = 0; i < 1500; ++i)
        rows.push_back({"s" + std::to_string(i), "sales", {{"sale_uuid", uuid(kSalePrefix, i)}, {"total", "250.00"}},
                        uuid(kSalePrefix, i), 30'000 + i, "synced"});
    return rows;
}

// 10,000 changes: 5,000 stock movements (2,500 echoes of the pending local
// ones, 2,500 from another device), then products, clients and sales (half
// updates of local rows, half new records).
std::vector<Json> pulledChanges()
{
    std::vector<Json> changes;
    const std::string stamp = "2026-02-01T00:00:00.000Z";
    // Same uuid, product, type and quantity as pending movement i in localRows, and the device id
    // of the saved session. What is new is the server id, from 100000 up.
    for (int i = 0; i < 2500; ++i)
        changes.push_back({{"type", "stock_movement"},
                           {"data",
                            {{"id", 100'000 + i}, {"mouvement_uuid", uuid(kMovementPrefix, i)}, {"produit_uuid", uuid(kProductPrefix, i % 2000)},
                             {"type", i % 3 == 0 ? "ENTREE" : "VENTE"}, {"quantite", 1 + i % 7}, {"device_id", "bench-device"},
                             {"sync_version", 2}, {"updated_at", stamp}, {"operation_uuid", uuid("0000aaaa", i)}}}});
    for (int i = 0; i < 2500; ++i)
        changes.push_back({{"type", "stock_movement"},
                           {"data",
                            {{"id", 200'000 + i}, {"mouvement_uuid", uuid(kForeignMovementPrefix, i)},
                             {"produit_uuid", uuid(kProductPrefix, i % 2000)}, {"type", "ENTREE"}, {"quantite", 3},
                             {"device_id", "other-device"}, {"sync_version", 1}, {"updated_at", stamp},
                             {"operation_uuid", uuid("0000bbbb", i)}}}});
    // i % 3 picks the kind and i / 3 numbers the records within it; even numbers update, odd ones
    // create. i = 12 is product record 4, an update of local product 2 with server id 3. i = 10 is
    // client record 3, a new client with key 5003 and id 400003.
    for (int i = 0; i < 5000; ++i) {
        const int kind = i % 3;
        const int n = i / 3;
        const bool update = n % 2 == 0;
        // n reaches 1666 at most, so local stays at or below 833 and exists among the 2,000
        // products, 1,500 clients and 1,500 sales.
        const int local = n / 2;
        Json record;
        std::string type;
        if (kind == 0) {
            type = "product";
            // New records start at key 5000, beyond the local indexes, so they cannot match a row
            // already stored.
            const int key = update ? local : 5000 + n;
            record = {{"id", update ? 1 + local : 300'000 + n}, {"produit_uuid", uuid(kProductPrefix, key)},
                      {"nom", "Produit revu " + std::to_string(key)}, {"stock", 40}};
        } else if (kind == 1) {
            type = "client";
            const int key = update ? local : 5000 + n;
            record = {{"id", update ? 20'000 + local : 400'000 + n}, {"client_uuid", uuid(kClientPrefix, key)},
                      {"nom", "Client revu " + std::to_string(key)}};
        } else {
            type = "sale";
            const int key = update ? local : 5000 + n;
            record = {{"id", update ? 30'000 + local : 500'000 + n}, {"sale_uuid", uuid(kSalePrefix, key)}, {"total", "300.00"}};
        }
        // Higher than the version 1 that writeRows stores, with a later update time as well, so
        // the updates are newer than the local rows.
        record["sync_version"] = 2;
        record["updated_at"] = stamp;
        record["device_id"] = "other-device";
        changes.push_back({{"type", type}, {"data", record}});
    }
    return changes;
}

// Inserts the rows in order, one transaction per group: 10,000 rows at 500 each make 20
// transactions. The rows are taken by value so that they live in the coroutine while its
// transactions refer to them. perTransaction must be positive, or the loop would not advance.
QCoro::Task<> writeRows(LocalDatabase& database, std::vector<LocalRow> rows, int perTransaction)
{
    for (std::size_t start = 0; start < rows.size(); start += perTransaction) {
        auto write = [&rows, start, perTransaction](DbTxn& txn) -> QCoro::Task<> {
            // The first condition cuts the last group short when the rows do not divide evenly.
            for (std::size_t i = start; i < rows.size() && i < start + std::size_t(perTransaction); ++i) {
                const LocalRow& row = rows[i];
                co_await txn.execute(
                    "INSERT INTO local_entities (id, resource, payload, server_id, entity_uuid, sync_version, sync_status, "
                    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)",
                    sqlArgs(row.id, row.resource, row.payload.dump(), row.serverId, row.uuid, row.status,
                            "2026-01-10T10:00:00.000Z", "2026-01-10T10:00:00.000Z"));
            }
        };
        co_await database.transaction(std::move(write));
    }
}

double pullSecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// What a sale waits behind: a read sent on the connection waits while a
// batch's transaction is open. Reads change nothing the pull watches.
struct Probe {
    bool done = false;
    bool stopped = false;
    double longest = 0;
};

// Sends one small read at a time and keeps the longest. A read still waiting when done is set is
// counted too, because the flag is checked only after the wait has been recorded.
QCoro::Task<> probeWaits(LocalDatabase& database, std::shared_ptr<Probe> probe)
{
    while (!probe->done) {
        const auto start = SteadyClock::now();
        co_await database.queryFirst(QStringLiteral("SELECT 1"));
        probe->longest = std::max(probe->longest, pullSecondsSince(start));
        // The pause keeps the probe from filling the connection with reads and slowing the work it
        // is measuring.
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    probe->stopped = true;
}

// Runs the task while a probe reads beside it; its result, with the time it
// took and the longest read wait added to `seconds` and `longestWait`.
Json timedWithProbe(LocalDatabase& database, QCoro::Task<Json> task, double& seconds, double& longestWait)
{
    // Held by both sides because the probe runs detached and keeps its own reference.
    const auto probe = std::make_shared<Probe>();
    launchDetached(probeWaits(database, probe));
    const auto start = SteadyClock::now();
    const Json result = runOnEventLoop(std::move(task));
    // Taken before the probe is wound down, so its last read and sleep are not charged to the
    // task.
    seconds += pullSecondsSince(start);
    probe->done = true;
    // The event loop has to keep turning for the probe to see done and finish. Waiting for it also
    // ensures that it no longer uses the database when the caller clears or closes it.
    while (!probe->stopped)
        runOnEventLoop(QCoro::sleepFor(std::chrono::milliseconds(5)));
    // Times add up over the iterations while the wait keeps its maximum, so callers divide the
    // seconds by the runs but not the wait.
    longestWait = std::max(longestWait, probe->longest);
    return result;
}

// The apply's time beside its target and the longest read wait beside 250 ms.
void reportApply(benchmark::State& state, const std::string& name, double seconds, double target, double longestWait)
{
    state.counters["apply_s"] = seconds;
    state.counters["longest_wait_ms"] = longestWait * 1000;
    benchdata::reportFigure(name, seconds, "s", target);
    benchdata::reportFigure("longest read wait behind the " + name, longestWait * 1000, "ms", 250.0);
}

void BM_PullTenThousandChanges(benchmark::State& state)
{
    InMemorySecretStore secrets;
    FakeBackOffice office;
    // The device's pull is measured, not this server's encoder: the answer goes
    // uncompressed whatever the device advertises.
    office.setCompression(false);
    FakeSyncServer server(office);
    ServerAddress::setOriginForTesting(office.origin());
    // The server is loaded once, before the loop, and its changes serve all iterations.
    for (const Json& change : pulledChanges())
        server.addChange(change);
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(SessionManager::saveSession({"bench@example.com", "7", "bench-token", "bench-device"}));
    runOnEventLoop(database.init(QStringLiteral("bench-pull@example.com")));

    double pullSeconds = 0;
    double plainSeconds = 0;
    double longestWait = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Rows and sync bookkeeping left from an earlier run are removed, so that the pull meets
        // the state built by localRows and not changes already applied.
        runOnEventLoop(database.execute(QStringLiteral("DELETE FROM local_entities")));
        for (const char* table : {"applied_operations", "applied_movements", "sync_queue", "sync_ack"})
            runOnEventLoop(database.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table)));
        runOnEventLoop(writeRows(database, localRows(), 500));
        state.ResumeTiming();

        const Json result = timedWithProbe(database, SyncEngine::instance()._pullChanges(), pullSeconds, longestWait);
        // A pull that stopped early would look fast, so anything but the full count ends the
        // benchmark.
        if (result.value("pulled_count", 0) != kChanges)
            throw std::runtime_error("pull failed: " + result.dump().substr(0, 400));

        // The same number of rows written by plain inserts, as many per transaction as the pull.
        state.PauseTiming();
        runOnEventLoop(database.execute(QStringLiteral("DELETE FROM local_entities WHERE resource = 'plain'")));
        std::vector<LocalRow> plain;
        int n = 0;
        // The payloads are the data of the same changes, so both sides write comparable content.
        // Braced values are evaluated from left to right, so the first row gets id plain0 and uuid
        // plain-1; both stay unique.
        for (const Json& change : pulledChanges())
            plain.push_back({"plain" + std::to_string(n++), "plain", change.at("data"), "plain-" + std::to_string(n), nullptr, "synced"});
        state.ResumeTiming();
        const auto plainStart = SteadyClock::now();
        // Using the pull's own batch size gives both sides the same number of rows per commit,
        // which leaves the cost of merging as the main difference.
        runOnEventLoop(writeRows(database, std::move(plain), kRowsPerTransaction));
        plainSeconds += pullSecondsSince(plainStart);
        ++runs;
    }
    state.counters["pull_s"] = pullSeconds / runs;
    state.counters["plain_inserts_s"] = plainSeconds / runs;
    // Both sums cover the same runs, so their ratio equals that of the averages.
    state.counters["pull_over_plain"] = pullSeconds / plainSeconds;
    state.counters["longest_wait_ms"] = longestWait * 1000;
    benchdata::reportFigure("full pull of 10,000 changes", pullSeconds / runs, "s", 3.0);
    // to_string prints six decimals and the cut keeps five characters: 0.412345 is shown as 0.412.
    benchdata::reportFigure("full pull over plain inserts of the same rows (plain " +
                                std::to_string(plainSeconds / runs).substr(0, 5) + " s)",
                            pullSeconds / plainSeconds, "x", 4.0);
    benchdata::reportFigure("longest read wait behind the pull", longestWait * 1000, "ms", 250.0);
    runOnEventLoop(database.close());
    SingletonRegistry::destroyAll();
}
BENCHMARK(BM_PullTenThousandChanges)->Unit(benchmark::kSecond)->Iterations(1);

// The merge alone: the same answer handed to applyPulledChanges, without the
// transport.
void BM_ApplyTenThousandPulledChanges(benchmark::State& state)
{
    InMemorySecretStore secrets;
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(SessionManager::saveSession({"bench@example.com", "7", "bench-token", "bench-device"}));
    runOnEventLoop(database.init(QStringLiteral("bench-apply@example.com")));
    // Built once outside the loop and kept const, so each iteration applies the same answer and
    // the time to build it is not measured.
    Json changes = Json::array();
    for (Json& change : pulledChanges())
        changes.push_back(std::move(change));
    const Json answer{{"changes", std::move(changes)}, {"server_time", "2026-02-01T00:00:00.000Z"}};

    double applySeconds = 0;
    double longestWait = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        runOnEventLoop(database.execute(QStringLiteral("DELETE FROM local_entities")));
        for (const char* table : {"applied_operations", "applied_movements"})
            runOnEventLoop(database.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table)));
        // The merge needs the rows of localRows in place, or the echoes and updates would find
        // nothing to match. Seeding is kept out of the framework's timing.
        runOnEventLoop(writeRows(database, localRows(), 500));
        state.ResumeTiming();

        const Json result =
            timedWithProbe(database, SyncEngine::instance().applyPulledChanges(answer), applySeconds, longestWait);
        if (result.value("pulled_count", 0) != kChanges)
            throw std::runtime_error("apply failed");
        ++runs;
    }
    // Same 3 s target as the full pull, although no transport is involved here.
    reportApply(state, "apply of 10,000 pulled changes", applySeconds / runs, 3.0, longestWait);
    runOnEventLoop(database.close());
    SingletonRegistry::destroyAll();
}
BENCHMARK(BM_ApplyTenThousandPulledChanges)->Unit(benchmark::kSecond)->Iterations(1);

// One pulled change whose `data` lists 6,000 new client records: expanded
// once, written one batch per transaction. Target: at most 1 s.
void BM_ApplyOneChangeListingSixThousandRecords(benchmark::State& state)
{
    constexpr int kRecords = 6000;
    InMemorySecretStore secrets;
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(SessionManager::saveSession({"bench@example.com", "7", "bench-token", "bench-device"}));
    runOnEventLoop(database.init(QStringLiteral("bench-list@example.com")));
    Json records = Json::array();
    // Keys from 50000 and ids from 700000 upwards; the table is emptied before each run, so all
    // 6,000 records are inserts.
    for (int i = 0; i < kRecords; ++i)
        records.push_back({{"id", 700'000 + i}, {"client_uuid", uuid(kClientPrefix, 50'000 + i)},
                           {"nom", "Client liste " + std::to_string(i)}, {"sync_version", 1},
                           {"updated_at", "2026-02-01T00:00:00.000Z"}});
    // The list of changes has a single element, and the 6,000 records sit in its data array.
    const Json answer{{"changes", Json::array({{{"type", "client"}, {"action", "upsert"}, {"data", std::move(records)}}})},
                      {"server_time", "2026-02-01T00:00:00.000Z"}};

    double seconds = 0;
    double longestWait = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        runOnEventLoop(database.execute(QStringLiteral("DELETE FROM local_entities")));
        state.ResumeTiming();
        timedWithProbe(database, SyncEngine::instance().applyPulledChanges(answer), seconds, longestWait);
        // Counts the stored rows because a single change stands for 6,000 records. If the query
        // returns no row, the empty object reads as 0 and the check below fails.
        const Json counted = runOnEventLoop(
            database.queryFirst(QStringLiteral("SELECT COUNT(*) AS c FROM local_entities WHERE resource = 'clients'")))
                                 .value_or(Json::object());
        if (counted.value("c", 0) != kRecords)
            throw std::runtime_error("list apply wrote " + counted.dump());
        ++runs;
    }
    // The target of 1 s applies to 6,000 plain inserts, against 3 s for the 10,000 mixed changes
    // above.
    reportApply(state, "one change listing 6,000 records", seconds / runs, 1.0, longestWait);
    runOnEventLoop(database.close());
    SingletonRegistry::destroyAll();
}
BENCHMARK(BM_ApplyOneChangeListingSixThousandRecords)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
