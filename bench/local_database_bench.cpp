#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using benchdata::runOnEventLoop;

// Rows per measured batch, each in a transaction of its own.
constexpr int kRowsPerBatch = 200;

constexpr const char* kInsertEntity =
    "INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, updated_at) "
    "VALUES (?, 'products', ?, ?, 'pending', ?, ?)";

// One product record, as the entity store writes it.
Json entityParams(qint64 n)
{
    const std::string uuid = "3f2504e0-4f89-11d3-9a0c-" + std::to_string(100000000000 + n);
    const Json payload = {{"uuid", uuid}, {"nom", "Savon de Marseille " + std::to_string(n)},
                          {"prix_vente", "1500.00"}, {"prix_achat", "1100.00"}, {"stock_minimum", 5},
                          {"categorie", "Hygiene"}, {"code_barre", "611" + std::to_string(n)}, {"is_active", true}};
    const std::string now = "2024-05-01T10:00:00.000Z";
    return Json::array({"local_" + std::to_string(n), payload.dump(), uuid, now, now});
}


// The ceiling: the same rows written straight with the C API on the worker thread.
void insertRaw(SqliteConnection& connection, qint64 first)
{
    sqlite3* db = connection.handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kInsertEntity, -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    for (qint64 n = first; n < first + kRowsPerBatch; ++n) {
        const Json params = entityParams(n);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < static_cast<int>(params.size()); ++i) {
            const auto& text = params[i].get_ref<const std::string&>();
            sqlite3_bind_text(stmt, i + 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        }
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    sqlite3_finalize(stmt);
}

// The program's path: one awaited transaction per row from the user-interface thread.
QCoro::Task<> insertAwaited(LocalDatabase& database, qint64 first)
{
    for (qint64 n = first; n < first + kRowsPerBatch; ++n) {
        const Json params = entityParams(n);
        auto write = [&params](DbTxn& txn) -> QCoro::Task<> { co_await txn.execute(kInsertEntity, params); };
        co_await database.transaction(std::move(write));
    }
}

double batchSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One JSON row per transaction (WAL, synchronous=FULL), raw on the worker versus
// awaited through LocalDatabase; the two alternate so both see the same file size.
void BM_JsonRowPerTransaction(benchmark::State& state)
{
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(database.init(QStringLiteral("bench@example.com")));
    // The framework calls this more than once on the same file.
    runOnEventLoop(database.execute(QStringLiteral("DELETE FROM local_entities")));
    qint64 next = 0;
    double rawSeconds = 0;
    double awaitedSeconds = 0;
    qint64 rawRows = 0;
    qint64 awaitedRows = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const qint64 rawFirst = next;
        runOnEventLoop(database.run([rawFirst](SqliteConnection& c) {
            insertRaw(c, rawFirst);
            return true;
        }));
        rawSeconds += batchSecondsSince(start);
        rawRows += kRowsPerBatch;
        next += kRowsPerBatch;

        start = std::chrono::steady_clock::now();
        runOnEventLoop(insertAwaited(database, next));
        awaitedSeconds += batchSecondsSince(start);
        awaitedRows += kRowsPerBatch;
        next += kRowsPerBatch;
    }
    const double rawRate = rawRows / rawSeconds;
    const double awaitedRate = awaitedRows / awaitedSeconds;
    state.counters["raw_rows_per_s"] = rawRate;
    state.counters["awaited_rows_per_s"] = awaitedRate;
    state.counters["awaited_over_raw"] = awaitedRate / rawRate;
    runOnEventLoop(database.close());
}
BENCHMARK(BM_JsonRowPerTransaction)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
