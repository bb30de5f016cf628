/*
 * Measures stock movement creation and the listing of cash registers on a generated counter file
 * whose size is chosen for the run. The first benchmark alternates batches of raw SQLite inserts
 * with batches through the repository and reports the ratio of their rates. The second times the
 * register list after a new cash movement and again with nothing changed. Both keep their own
 * clocks beside the library's, because one iteration holds two things to tell apart. Targets apply
 * at size L only; other sizes just report their figures.
 */
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "repositories/caisse_repository.h"
#include "repositories/stock_repository.h"
#include "support/counter_file.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using benchdata::CounterSize;
using benchdata::runOnEventLoop;

// Movements per measured batch, each in a transaction of its own.
constexpr int kMovementsPerBatch = 100;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The products of the stored file, so the guards meet the stored movements.
const std::vector<Produit>& products()
{
    // Generated once and kept, since saleLine() reads it for each movement. The warm-up batch
    // makes the first call, so generating the list is not measured.
    static const std::vector<Produit> list =
        benchdata::generateCounterData({benchdata::chosenScale().products, 0, 20240501}).produits;
    return list;
}

// Pads a date or time part: 7 gives "07" and 12 gives "12". Values must lie between 0 and 99.
std::string twoDigits(qint64 value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// A sale line as the sale recording writes it, dated inside the stored movements' range.
Json saleLine(qint64 n)
{
    // Everything in the line derives from n, so the same n gives the same uuid again and callers
    // must keep their ranges apart. n must not be negative, as it also picks the product.
    const std::string product = products()[static_cast<std::size_t>(n) % products().size()].produitUuid();
    const std::string sale = "bench-sale-" + std::to_string(n);
    // The parts count like an odometer: 28 days, then 12 hours from 08 to 19, then 60 minutes,
    // then 60 seconds. The divisors are the products of the earlier ranges: 28 × 12 = 336 and 336
    // × 60 = 20,160. For n = 400 that is day 9, hour 10, minute 1, second 0: 2024-02-09T10:01:00.
    // Stopping at day 28 keeps every date valid in February.
    const std::string date = "2024-02-" + twoDigits(1 + n % 28) + "T" + twoDigits(8 + (n / 28) % 12) + ":" +
                             twoDigits((n / 336) % 60) + ":" + twoDigits((n / 20160) % 60);
    return {{"mouvement_uuid", "pos:sale:" + sale + ":produit:" + product},
            {"type", "VENTE"},
            {"quantite", 1 + n % 3},
            {"stock_avant", 40},
            {"stock_apres", 39},
            {"reference", "LOCAL-" + std::to_string(n)},
            {"motif", "Vente offline"},
            {"date_mouvement", date},
            {"origin", "sale"},
            {"sale_uuid", sale},
            {"sale_local_id", sale},
            {"produit_uuid", product}};
}

// Runs a statement that returns no rows and resets it for the next movement. The reset leaves the
// old bindings in place, so callers bind each parameter again before the next step.
void step(sqlite3* db, sqlite3_stmt* stmt)
{
    if (sqlite3_step(stmt) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
}

// SQLITE_TRANSIENT makes SQLite copy the text before the call returns, which lets callers pass
// temporaries such as a freshly joined id. Parameter indexes start at 1.
void bindText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The ceiling: the entity, queue and acknowledgement rows of each movement in one
// transaction, straight through the C API on the worker thread.
void writeRaw(SqliteConnection& connection, qint64 first)
{
    sqlite3* db = connection.handle();
    // The three statements are prepared once per batch and reused for its 100 movements, so the
    // ceiling does not pay for parsing SQL on each row.
    sqlite3_stmt* entity = nullptr;
    sqlite3_stmt* queue = nullptr;
    sqlite3_stmt* ack = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, "
                       "updated_at) VALUES (?1, 'stock_movements', ?2, ?3, 'pending', ?4, ?4)",
                       -1, &entity, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, "
                       "updated_at) VALUES (?1, 'stock_movement', 'create', ?2, ?3, ?4, 'pending', ?5, ?5)",
                       -1, &queue, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_ack (sync_id, type, status, created_at, updated_at) "
                       "VALUES (?1, 'stock_movement', 'pending', ?2, ?2)",
                       -1, &ack, nullptr);
    const std::string now = "2026-03-05T10:00:00.000Z";
    for (qint64 n = first; n < first + kMovementsPerBatch; ++n) {
        const Json payload = saleLine(n);
        const std::string text = payload.dump();
        const std::string id = "raw-" + std::to_string(n);
        const std::string uuid = payload.at("mouvement_uuid");
        // One transaction per movement, so each pays for its own commit. IMMEDIATE takes the write
        // lock at the start instead of at the first insert.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        bindText(entity, 1, id);
        bindText(entity, 2, text);
        bindText(entity, 3, uuid);
        bindText(entity, 4, now);
        step(db, entity);
        bindText(queue, 1, "raw-sync-" + std::to_string(n));
        // The queue row points to the entity by its id, and the acknowledgement below repeats the
        // queue row's id. The three ids must stay in step for the rows to belong together.
        bindText(queue, 2, id);
        bindText(queue, 3, uuid);
        bindText(queue, 4, text);
        bindText(queue, 5, now);
        step(db, queue);
        bindText(ack, 1, "raw-sync-" + std::to_string(n));
        bindText(ack, 2, now);
        step(db, ack);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    // Prepared statements belong to the connection, which outlives this batch, so they are
    // released here.
    sqlite3_finalize(entity);
    sqlite3_finalize(queue);
    sqlite3_finalize(ack);
}

// Awaits each creation before starting the next, so the movements are written one after the other
// and never overlap.
QCoro::Task<> createMovements(qint64 first)
{
    for (qint64 n = first; n < first + kMovementsPerBatch; ++n) {
        Json payload = saleLine(n);
        co_await StockRepository::instance().createMovement(payload, false);
    }
}

// createMovement on the counter file, against raw writes of the same
// rows; the two alternate so both see the same file size.
void BM_StockMovementCreateVsRaw(benchmark::State& state)
{
    LocalDatabase& database = LocalDatabase::instance();
    benchdata::openCounterFile();
    // The lookups' indexes are built once per file, before the measure.
    runOnEventLoop(createMovements(50000000));

    // Static because the library may call this function several times while it looks for an
    // iteration count. Starting at 0 again would repeat the uuids of movements already written.
    static qint64 next = 0;
    double rawSeconds = 0;
    double repoSeconds = 0;
    qint64 rawRows = 0;
    qint64 repoRows = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Raw batches are numbered 10,000,000 above the repository's. With next at 300, the raw
        // batch takes 10,000,300 to 10,000,399 and the repository 300 to 399.
        const qint64 rawFirst = next + 10000000;
        // The whole raw batch is a single job for the database, while the repository below is
        // awaited once per movement. The ratio therefore includes that hand-over as well as the
        // repository's own work.
        runOnEventLoop(database.run([rawFirst](SqliteConnection& c) {
            writeRaw(c, rawFirst);
            return true;
        }));
        rawSeconds += secondsSince(start);
        // A "row" here is one movement, although each writes three table rows. Both sides count
        // the same way, so the ratio holds.
        rawRows += kMovementsPerBatch;

        start = std::chrono::steady_clock::now();
        runOnEventLoop(createMovements(next));
        repoSeconds += secondsSince(start);
        repoRows += kMovementsPerBatch;
        next += kMovementsPerBatch;
    }
    state.counters["raw_rows_per_s"] = rawRows / rawSeconds;
    state.counters["repository_rows_per_s"] = repoRows / repoSeconds;
    // With 20,000 raw and 12,000 repository movements per second the ratio is 0.6, which meets the
    // goal of at least 0.5 at L.
    const double ratio = (repoRows / repoSeconds) / (rawRows / rawSeconds);
    state.counters["repository_over_raw"] = ratio;
    benchdata::reportFigure(std::string("createMovement rate over raw SQLite at ") + benchdata::chosenScale().name, ratio,
                            "x", benchdata::chosenSizeIs(CounterSize::L) ? std::optional<double>(0.5) : std::nullopt,
                            benchdata::Goal::AtLeast);
}
BENCHMARK(BM_StockMovementCreateVsRaw)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// getLocalCaisses on the counter file (20 registers; at L 200,000 cash movements
// and 100,000 receipts): after a new
// movement (timed per iteration) and with nothing changed (counter).
void BM_GetLocalCaisses(benchmark::State& state)
{
    benchdata::openCounterFile();
    CaisseRepository& repository = CaisseRepository::instance();
    auto start = std::chrono::steady_clock::now();
    // Called once before the loop, so that the build of the sums does not fall into the first
    // iteration's figures.
    std::size_t listed = runOnEventLoop(repository.getLocalCaisses()).size();
    state.counters["first_call_ms"] = secondsSince(start) * 1000;
    // The framework calls this function more than once: only the first call
    // of the process builds the register sums from the file.
    static const double firstOfProcessMs = secondsSince(start) * 1000;

    double changedSeconds = 0;
    double unchangedSeconds = 0;
    qint64 unchangedCalls = 0;
    qint64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The new movement goes to each register in turn, ids 1 to 20 and then 1 again. It is
        // created off the clock: only the listing that has to take it in is measured.
        Json movement = {{"caisse_id", 1 + n % 20}, {"type", "ENTREE"}, {"montant", "10.00"},
                         {"date_mouvement", "2026-03-05T10:00:00"}};
        ++n;
        runOnEventLoop(repository.createMovement(movement, false));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        listed = runOnEventLoop(repository.getLocalCaisses()).size();
        changedSeconds += secondsSince(start);

        // The second listing follows with no write in between. The library's timer is paused so
        // that its figure stays that of the changed case, while the local clock still measures
        // this call.
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        runOnEventLoop(repository.getLocalCaisses());
        unchangedSeconds += secondsSince(start);
        // Each iteration makes one call of each kind, so this count is also the divisor for the
        // mean after a change. Adding another call of either kind would break that.
        ++unchangedCalls;
        state.ResumeTiming();
    }
    state.counters["registers"] = static_cast<double>(listed);
    state.counters["unchanged_call_ms"] = unchangedSeconds * 1000 / static_cast<double>(unchangedCalls);
    const std::string at = std::string(" at ") + benchdata::chosenScale().name;
    const std::optional<double> target = benchdata::chosenSizeIs(CounterSize::L) ? std::optional<double>(200) : std::nullopt;
    benchdata::reportFigure("getLocalCaisses after a new cash movement" + at,
                            changedSeconds * 1000 / static_cast<double>(unchangedCalls), "ms", target);
    benchdata::reportFigure("getLocalCaisses, nothing changed" + at, unchangedSeconds * 1000 / static_cast<double>(unchangedCalls),
                            "ms", target);
    benchdata::reportFigure("getLocalCaisses, first call of the process" + at, firstOfProcessMs, "ms", std::nullopt);
}
BENCHMARK(BM_GetLocalCaisses)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
