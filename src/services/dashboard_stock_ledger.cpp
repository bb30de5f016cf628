/*
 * Keeps stock movements in memory, reduced per key to the last set quantity and the changes after
 * it, so that a refresh need not decode the whole history again. addMovements picks the cheapest
 * correct way: readAdded when only new rows have appeared, else readWhole, then replay puts the
 * result into the figures. SQLite triggers on the connection count the changes that would make the
 * kept state wrong, and a row count catches what the row ids alone do not show. Both readings
 * clear m_valid at the start and set it again only at their end, so an interrupted one leads to a
 * whole reading next time.
 */
#include "services/dashboard_stock_ledger.h"

#include "core/cache/trc_resource_stats.h"
#include "core/db/entity_store.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "core/logging/best_effort.h"
#include "core/utils/singleton_registry.h"
#include "services/dashboard_page_decoding.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <tuple>

namespace {

const std::string kLedgerResource = "stock_movements";

// Only ever grows; a ledger is current while the value it noted equals this one. Atomic because
// the trigger's function can run on another thread than the one comparing.
std::atomic<quint64> g_movementRewrites{0};

// Called by SQLite from the triggers below. The NULL result is there only because the trigger's
// SELECT needs a value.
void noteMovementRewrite(sqlite3_context* context, int, sqlite3_value**)
{
    g_movementRewrites.fetch_add(1);
    sqlite3_result_null(context);
}

// A status decides whether a row is shown when it is null or names the demo.
#define TIRAVEND_DEMO_STATUS(row)                                                                                  \
    "(" row ".sync_status IS NULL OR instr(lower(" row ".sync_status), 'sandbox_only') > 0 OR "                    \
    "instr(lower(" row ".sync_status), 'demo_only') > 0)"
// Any change of what a movement row gives the ledger: not a status moving
// from "pending" to "synced", which every sync makes.
constexpr const char* kRewriteTriggers[] = {
    "CREATE TEMP TRIGGER IF NOT EXISTS dashboard_movement_update AFTER UPDATE ON main.local_entities "
    "WHEN (OLD.resource = 'stock_movements' OR NEW.resource = 'stock_movements') AND (OLD.rowid IS NOT NEW.rowid "
    "OR OLD.resource IS NOT NEW.resource OR OLD.payload IS NOT NEW.payload OR OLD.created_at IS NOT NEW.created_at "
    "OR (OLD.sync_status IS NOT NEW.sync_status AND (" TIRAVEND_DEMO_STATUS("OLD") " OR " TIRAVEND_DEMO_STATUS("NEW")
    "))) BEGIN SELECT tiravend_note_movement_rewrite(); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS dashboard_movement_delete AFTER DELETE ON main.local_entities "
    "WHEN OLD.resource = 'stock_movements' BEGIN SELECT tiravend_note_movement_rewrite(); END"};
#undef TIRAVEND_DEMO_STATUS

// Connections that already carry the function and the triggers.
std::set<quint64>& watchedConnections()
{
    static std::set<quint64> ids;
    return ids;
}

QCoro::Task<> watchRewrites(const DbExecutor& db)
{
    if (watchedConnections().contains(db.connectionId()))
        co_return;
    // Both the function and the TEMP triggers belong to a single SQLite connection and disappear
    // with it, so each new connection needs its own. The function is registered first, so it
    // exists by the time a trigger can fire.
    auto install = [](SqliteConnection& connection) {
        sqlite3_create_function_v2(connection.handle(), "tiravend_note_movement_rewrite", 0, SQLITE_UTF8, nullptr,
                                   &noteMovementRewrite, nullptr, nullptr, nullptr);
        for (const char* trigger : kRewriteTriggers)
            connection.execute(trigger);
        return true;
    };
    co_await db.run(std::move(install));
    // Recorded after the installation has been awaited: a failure leaves the connection unrecorded
    // and the next call installs again, which IF NOT EXISTS allows.
    watchedConnections().insert(db.connectionId());
}

// The rows of the resource, as the file keeps them counted; counted from the
// rows when that table cannot be read.
QCoro::Task<std::int64_t> movementRowCount(const DbExecutor& db)
{
    std::int64_t count = 0;
    // The fallback needs co_await, which C++ forbids inside a catch handler, so the handler only
    // notes that it is needed.
    bool kept = true;
    try {
        std::vector<std::string> only(1, kLedgerResource);
        const std::vector<Json> rows = co_await TrcResourceStats::read(db, std::move(only));
        // No statistics row for the resource is taken as no movements.
        count = rows.empty() ? 0 : rows.front().at("c").get<std::int64_t>();
    } catch (const std::exception& error) {
        logSwallowedFailure("DASHBOARD_STOCK_COUNT_UNKEPT", error.what());
        kept = false;
    }
    if (!kept) {
        const QString sql = QStringLiteral("SELECT COUNT(*) AS c FROM local_entities WHERE resource = ?");
        const Json args = Json::array({kLedgerResource});
        const std::optional<Json> row = co_await db.queryFirst(sql, args);
        count = row ? row->at("c").get<std::int64_t>() : 0;
    }
    co_return count;
}

} // namespace

DashboardStockLedger& DashboardStockLedger::instance()
{
    return processInstance<DashboardStockLedger>();
}

// Reading order: creation text first, then row id, which separates rows created at the same
// moment.
bool DashboardStockLedger::Place::operator<(const Place& other) const
{
    return std::tie(createdAt, rowId) < std::tie(other.createdAt, other.rowId);
}

// Only marks the ledger stale; the keys stay in memory until the next whole reading clears them.
void DashboardStockLedger::forget()
{
    m_valid = false;
}

// Gives nothing for an unreadable payload. A missing creation time becomes an empty text, which
// sorts before every other.
std::optional<DashboardStockLedger::RowFacts> DashboardStockLedger::rowFacts(const LeanMovementReader::RawRow& row,
                                                                             const Json& payload)
{
    if (!DashboardLocalFigures::readablePayload(row.payloadText, payload))
        return std::nullopt;
    return RowFacts{Place{row.createdAt.value_or(std::string()), row.rowId}, DashboardLocalFigures::movementFacts(payload)};
}

// Accepts movements in any order of arrival and ends with the same state as a pass in reading
// order. Add 5, set 20, remove 3 leaves a set of 20 and one change of -3, so 17. If the set
// arrives last, its place still puts it before the removal, and only the add is dropped.
void DashboardStockLedger::apply(Place place, const DashboardLocalFigures::MovementFacts& facts)
{
    const auto [entry, added] = m_keys.try_emplace(facts.key);
    KeyLedger& ledger = entry->second;
    // Updated before the early return below, because even a movement made irrelevant by a later
    // set decides where its key stands in replay.
    if (added || place < ledger.first)
        ledger.first = place;
    // What comes before the last set changes nothing.
    if (ledger.set && place < ledger.setAt)
        return;
    using Kind = DashboardLocalFigures::MovementFacts::Kind;
    if (facts.kind == Kind::set) {
        ledger.set = facts.quantity;
        // Finds the first change placed after the set; everything before it is overridden and
        // erased. Changes are kept one by one rather than summed so that this cut stays possible.
        const auto kept = std::upper_bound(ledger.changes.begin(), ledger.changes.end(), place,
                                           [](const Place& at, const auto& change) { return at < change.first; });
        ledger.changes.erase(ledger.changes.begin(), kept);
        ledger.setAt = std::move(place);
        return;
    }
    const double change = facts.kind == Kind::add ? facts.quantity : -facts.quantity;
    // The usual case: rows applied in reading order are simply appended. The search below serves a
    // row that arrives late with an earlier place, and keeps the list sorted.
    if (ledger.changes.empty() || ledger.changes.back().first < place) {
        ledger.changes.emplace_back(std::move(place), change);
        return;
    }
    const auto at = std::upper_bound(ledger.changes.begin(), ledger.changes.end(), place,
                                     [](const Place& p, const auto& kept) { return p < kept.first; });
    ledger.changes.emplace(at, std::move(place), change);
}

void DashboardStockLedger::replay(DashboardLocalFigures& figures) const
{
    // Keys in the order of their first movement, as a pass over the rows meets them.
    std::vector<const std::pair<const std::string, KeyLedger>*> keys;
    keys.reserve(m_keys.size());
    for (const auto& entry : m_keys)
        keys.push_back(&entry);
    std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->second.first < b->second.first; });
    for (const auto* entry : keys) {
        double& stock = figures.movedStock(entry->first);
        const KeyLedger& ledger = entry->second;
        // A set replaces whatever stock the figures held for the key; without one the changes are
        // added to it.
        if (ledger.set)
            stock = *ledger.set;
        for (const auto& change : ledger.changes)
            stock += change.second;
    }
}

QCoro::Task<bool> DashboardStockLedger::addMovements(LocalDatabase& db, DashboardLocalFigures& figures)
{
    // One call at a time, since the readings suspend while the ledger is half built. The second
    // caller gets false with `figures` untouched and must read the movements itself.
    if (m_busy)
        co_return false;
    // Clears the flag on every way out, exceptions included; otherwise one failure would keep the
    // ledger busy for good.
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(m_busy);

    const DbExecutor executor = co_await db.databaseSafely();
    co_await watchRewrites(executor);
    const bool demo = EntityStore::_isDemoWorkspaceActive();
    bool added = false;
    // New rows may be added to the kept state only if it is complete, comes from this same
    // connection, was filtered with the same demo setting, and no movement has been changed or
    // deleted since.
    if (m_valid && m_connection == executor.connectionId() && m_demo == demo &&
        m_rewrites == g_movementRewrites.load())
        added = co_await readAdded(db);
    if (!added)
        co_await readWhole(db);

    QFuture<void> replaying = QtConcurrent::run([this, &figures] { replay(figures); });
    // The task uses `this` and `figures` by reference, so it has to finish before the busy flag is
    // released and the caller reads the figures.
    co_await replaying;
    co_return true;
}

QCoro::Task<> DashboardStockLedger::readWhole(LocalDatabase& db)
{
    m_valid = false;
    const DbExecutor executor = co_await db.databaseSafely();
    // Read before the rows: a change made while they are read is seen next time.
    const quint64 rewrites = g_movementRewrites.load();
    const bool demo = EntityStore::_isDemoWorkspaceActive();
    const std::int64_t count = co_await movementRowCount(executor);
    // From the end of the table: the resource's rows are many.
    const QString lastSql =
        QStringLiteral("SELECT rowid AS id FROM local_entities WHERE +resource = ? ORDER BY rowid DESC LIMIT 1");
    const Json lastArgs = Json::array({kLedgerResource});
    const std::optional<Json> last = co_await executor.queryFirst(lastSql, lastArgs);
    // With no movement this is 0: the loop below does not run and the ledger becomes valid and
    // empty.
    const std::int64_t lastRowId = last ? last->at("id").get<std::int64_t>() : 0;

    // Read in storage order, decoded on background threads, then put in
    // reading order and applied there too: nothing else touches the ledger
    // while it is busy, and a year of movements is more than a frame's work.
    DashboardPageDecoding<RowFacts> decoding([demo](std::vector<LeanMovementReader::RawRow> page) {
        std::vector<RowFacts> facts;
        facts.reserve(page.size());
        for (const LeanMovementReader::RawRow& row : page) {
            if (const std::optional<Json> payload = LeanMovementReader::visiblePayload(row, demo)) {
                if (std::optional<RowFacts> fact = rowFacts(row, *payload))
                    facts.push_back(std::move(*fact));
            }
        }
        return facts;
    });
    const QString resource = QString::fromStdString(kLedgerResource);
    // Rows added after the count are read next time as added ones.
    std::int64_t after = 0;
    // Bounded by the last row id noted above, so rows arriving meanwhile cannot prolong the loop.
    // An empty page ends it, as `after` could no longer advance.
    while (after < lastRowId) {
        std::vector<LeanMovementReader::RawRow> page = co_await LeanMovementReader::scanRows(db, resource, after, lastRowId);
        if (page.empty())
            break;
        // Taken before the page is moved away on the next line.
        after = page.back().rowId;
        co_await decoding.add(std::move(page));
    }
    std::vector<RowFacts> rows = co_await decoding.finish();
    // A year of rows is freed there as well.
    QFuture<void> applying = QtConcurrent::run([this, &rows] {
        m_keys.clear();
        std::sort(rows.begin(), rows.end(), [](const RowFacts& a, const RowFacts& b) { return a.place < b.place; });
        for (RowFacts& row : rows)
            apply(std::move(row.place), row.facts);
        std::vector<RowFacts>().swap(rows);
    });
    co_await applying;
    m_rowCount = count;
    m_lastRowId = lastRowId;
    m_rewrites = rewrites;
    m_connection = executor.connectionId();
    m_demo = demo;
    m_valid = true;
    m_lastRefresh = LastRefresh::whole;
}

// Expects the conditions checked by addMovements. A false return leaves m_valid cleared and the
// keys untouched, and the caller then reads everything.
QCoro::Task<bool> DashboardStockLedger::readAdded(LocalDatabase& db)
{
    m_valid = false;
    const DbExecutor executor = co_await db.databaseSafely();
    const std::int64_t count = co_await movementRowCount(executor);
    const QString addedSql = QStringLiteral(
        "SELECT rowid AS id FROM local_entities WHERE rowid > ? AND +resource = ? ORDER BY rowid ASC");
    const Json addedArgs = Json::array({m_lastRowId, kLedgerResource});
    const std::vector<Json> added = co_await executor.query(addedSql, addedArgs);
    // With 1000 rows known and 3 found above the last id, the file must hold 1003. Any other count
    // means a row came in or went out elsewhere, for instance one inserted under a lower id.
    if (count != m_rowCount + static_cast<std::int64_t>(added.size()))
        co_return false;
    std::vector<std::int64_t> ids;
    ids.reserve(added.size());
    for (const Json& row : added)
        ids.push_back(row.at("id").get<std::int64_t>());
    // The ids are in ascending order, so the last is the highest; with none added the former limit
    // stands.
    const std::int64_t lastRowId = ids.empty() ? m_lastRowId : ids.back();
    std::function<std::optional<RowFacts>(const LeanMovementReader::RawRow&, const Json&)> reduce = rowFacts;
    std::vector<RowFacts> rows = co_await LeanMovementReader::readIds<RowFacts>(db, std::move(ids), std::move(reduce));
    for (RowFacts& row : rows)
        apply(std::move(row.place), row.facts);
    // m_rewrites is left as it was: a change made during this reading raises the counter above it
    // and forces a whole reading next time.
    m_rowCount = count;
    m_lastRowId = lastRowId;
    m_valid = true;
    // Rows may have been added without yielding facts, when hidden or unreadable; that still
    // counts as added.
    m_lastRefresh = rows.empty() && added.empty() ? LastRefresh::unchanged : LastRefresh::added;
    co_return true;
}
