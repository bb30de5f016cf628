#include "repositories/cash_movement_digest_cache.h"

#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "repositories/caisse_balance_calculator.h"
#include "repositories/cash_movement_payload.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

using KnownRows = std::vector<std::unordered_map<std::int64_t, CashMovementDigestCache::Known>>;

// Every write of a row through the stores moves at least one of these: its
// times, status, version or ids. Read from an index that holds them all, so a
// rescan never touches the rows themselves.
#define TV_SIGNATURE_COLUMNS "created_at, updated_at, sync_status, sync_version, id, entity_uuid, server_id"
#define TV_SIGNATURE_INDEX(name, resource)                                                                     \
    "CREATE INDEX IF NOT EXISTS " name " ON local_entities(resource, " TV_SIGNATURE_COLUMNS ") WHERE resource = '" \
    resource "'"
#define TV_SIGNATURE_SCAN(name, resource)                                                                   \
    "SELECT rowid, " TV_SIGNATURE_COLUMNS " FROM local_entities INDEXED BY " name " WHERE resource = '" resource \
    "'"

constexpr std::array<const char*, 3> kCreateSignatureIndexes = {
    TV_SIGNATURE_INDEX("idx_caisse_movements_signatures", "caisse_movements"),
    TV_SIGNATURE_INDEX("idx_cash_movements_signatures", "cash_movements"),
    TV_SIGNATURE_INDEX("idx_caisse_mouvements_signatures", "caisse_mouvements")};
constexpr std::array<const char*, 3> kSignatures = {
    TV_SIGNATURE_SCAN("idx_caisse_movements_signatures", "caisse_movements"),
    TV_SIGNATURE_SCAN("idx_cash_movements_signatures", "cash_movements"),
    TV_SIGNATURE_SCAN("idx_caisse_mouvements_signatures", "caisse_mouvements")};

// Only the two lists above use these: files compiled after this one must not see them.
#undef TV_SIGNATURE_SCAN
#undef TV_SIGNATURE_INDEX
#undef TV_SIGNATURE_COLUMNS

constexpr const char* kRowById = "SELECT payload, sync_status FROM local_entities WHERE rowid = ?";

// Every write to a movement row notes its rowid here, in the writer's own
// transaction, so a read after a sale looks at the sale's rows alone.
#define TV_CASH_RESOURCES "('caisse_movements', 'cash_movements', 'caisse_mouvements')"
constexpr std::array<const char*, 4> kCreateChangeLog = {
    "CREATE TABLE IF NOT EXISTS cash_movement_changes (row_id INTEGER PRIMARY KEY)",
    "CREATE TRIGGER IF NOT EXISTS cash_movement_changes_insert AFTER INSERT ON local_entities "
    "WHEN new.resource IN " TV_CASH_RESOURCES " BEGIN "
    "INSERT OR IGNORE INTO cash_movement_changes (row_id) VALUES (new.rowid); END",
    "CREATE TRIGGER IF NOT EXISTS cash_movement_changes_update AFTER UPDATE ON local_entities "
    "WHEN old.resource IN " TV_CASH_RESOURCES " OR new.resource IN " TV_CASH_RESOURCES " BEGIN "
    "INSERT OR IGNORE INTO cash_movement_changes (row_id) VALUES (old.rowid); "
    "INSERT OR IGNORE INTO cash_movement_changes (row_id) VALUES (new.rowid); END",
    "CREATE TRIGGER IF NOT EXISTS cash_movement_changes_delete AFTER DELETE ON local_entities "
    "WHEN old.resource IN " TV_CASH_RESOURCES " BEGIN "
    "INSERT OR IGNORE INTO cash_movement_changes (row_id) VALUES (old.rowid); END"};
#undef TV_CASH_RESOURCES
constexpr const char* kChangedRowIds = "SELECT row_id FROM cash_movement_changes";
constexpr const char* kChangedRow = "SELECT resource, " "created_at, updated_at, sync_status, sync_version, id, entity_uuid, server_id"
                                    " FROM local_entities WHERE rowid = ?";
constexpr const char* kClearChangeLog = "DELETE FROM cash_movement_changes";

struct Changed {
    std::size_t resource;
    std::int64_t rowid;
    std::uint64_t signature;
    std::string payload;
    std::optional<std::string> syncStatus;
};

struct Scan {
    std::int64_t totalChanges = 0;
    std::int64_t dataVersion = 0;
    bool unchanged = false;
    std::vector<Changed> changed;
    // Per resource: known rows no longer stored.
    std::vector<std::vector<std::int64_t>> removed;
};

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                           : std::string();
}

std::uint64_t signatureOf(sqlite3_stmt* stmt)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (int column = 1; column < sqlite3_column_count(stmt); ++column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const std::string_view text(bytes != nullptr ? bytes : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        const std::uint64_t part =
            std::hash<std::string_view>{}(text) + (sqlite3_column_type(stmt, column) == SQLITE_NULL ? 1 : 0);
        hash = (hash ^ part) * 1099511628211ULL + static_cast<std::uint64_t>(column);
    }
    return hash;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return stmt;
}

std::int64_t pragmaValue(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = prepare(db, sql);
    const std::int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return value;
}

// The payload and status of a row to decode again (`byId` is kRowById).
void readChanged(sqlite3_stmt* byId, std::size_t resource, std::int64_t rowid, std::uint64_t signature,
                 std::vector<Changed>& changed)
{
    sqlite3_bind_int64(byId, 1, rowid);
    if (sqlite3_step(byId) == SQLITE_ROW) {
        std::optional<std::string> status;
        if (sqlite3_column_type(byId, 1) != SQLITE_NULL)
            status = columnText(byId, 1);
        changed.push_back({resource, rowid, signature, columnText(byId, 0), std::move(status)});
    }
    sqlite3_reset(byId);
}

void execute(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The rows noted since the last read, when every write since then was noted:
// only this connection wrote (another one leaves `data_version` moved), and a
// row replaced by INSERT OR REPLACE went through the delete trigger (recursive
// triggers on). None: the caller scans every signature.
std::optional<Scan> noted(sqlite3* db, const KnownRows& known, std::int64_t lastDataVersion, Scan result)
{
    if (result.dataVersion != lastDataVersion || pragmaValue(db, "PRAGMA recursive_triggers") != 1)
        return std::nullopt;
    std::vector<std::int64_t> rowids;
    {
        sqlite3_stmt* ids = prepare(db, kChangedRowIds);
        while (sqlite3_step(ids) == SQLITE_ROW)
            rowids.push_back(sqlite3_column_int64(ids, 0));
        sqlite3_finalize(ids);
    }
    result.removed.assign(CashMovementPayload::kResources.size(), {});
    sqlite3_stmt* row = prepare(db, kChangedRow);
    sqlite3_stmt* byId = nullptr;
    try {
        byId = prepare(db, kRowById);
        for (const std::int64_t rowid : rowids) {
            // Wherever it was known, it is read again or leaves.
            for (std::size_t r = 0; r < known.size(); ++r)
                if (known[r].contains(rowid))
                    result.removed[r].push_back(rowid);
            sqlite3_bind_int64(row, 1, rowid);
            if (sqlite3_step(row) == SQLITE_ROW) {
                const std::string resource = columnText(row, 0);
                const auto found = std::find(CashMovementPayload::kResources.begin(),
                                             CashMovementPayload::kResources.end(), resource);
                if (found != CashMovementPayload::kResources.end()) {
                    const auto r = static_cast<std::size_t>(found - CashMovementPayload::kResources.begin());
                    // Read again under its new signature, so not removed from its own resource.
                    std::erase(result.removed[r], rowid);
                    const std::uint64_t signature = signatureOf(row);
                    readChanged(byId, r, rowid, signature, result.changed);
                }
            }
            sqlite3_reset(row);
        }
    } catch (...) {
        sqlite3_finalize(row);
        sqlite3_finalize(byId);
        throw;
    }
    sqlite3_finalize(row);
    sqlite3_finalize(byId);
    execute(db, kClearChangeLog);
    result.totalChanges = sqlite3_total_changes64(db);
    return result;
}

// Runs on the database worker: one state of the file. `known` is only read
// here; its owner waits for this job before it changes it.
Scan scan(SqliteConnection& connection, const KnownRows* known, std::int64_t lastChanges, std::int64_t lastDataVersion)
{
    sqlite3* db = connection.handle();
    Scan result;
    result.totalChanges = sqlite3_total_changes64(db);
    result.dataVersion = pragmaValue(db, "PRAGMA data_version");
    if (known != nullptr && result.totalChanges == lastChanges && result.dataVersion == lastDataVersion) {
        result.unchanged = true;
        return result;
    }
    if (known != nullptr) {
        if (std::optional<Scan> fromLog = noted(db, *known, lastDataVersion, result))
            return std::move(*fromLog);
    }
    for (const char* create : kCreateSignatureIndexes)
        execute(db, create);
    // The log starts empty with the full scan below; the pragma lets a row
    // replaced by INSERT OR REPLACE reach the delete trigger.
    execute(db, "PRAGMA recursive_triggers = ON");
    for (const char* create : kCreateChangeLog)
        execute(db, create);
    execute(db, kClearChangeLog);
    sqlite3_stmt* byId = prepare(db, kRowById);
    sqlite3_stmt* rows = nullptr;
    try {
        for (std::size_t r = 0; r < CashMovementPayload::kResources.size(); ++r) {
            std::vector<std::int64_t> seen;
            std::size_t stillKnown = 0;
            rows = prepare(db, kSignatures[r]);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
                const std::int64_t rowid = sqlite3_column_int64(rows, 0);
                const std::uint64_t signature = signatureOf(rows);
                seen.push_back(rowid);
                if (known != nullptr) {
                    const auto it = (*known)[r].find(rowid);
                    if (it != (*known)[r].end()) {
                        ++stillKnown;
                        if (it->second.signature == signature)
                            continue;
                    }
                }
                readChanged(byId, r, rowid, signature, result.changed);
            }
            sqlite3_finalize(rows);
            rows = nullptr;
            if (rc != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db));
            std::vector<std::int64_t>& removed = result.removed.emplace_back();
            if (known != nullptr && stillKnown != (*known)[r].size()) {
                std::sort(seen.begin(), seen.end());
                for (const auto& [rowid, entry] : (*known)[r])
                    if (!std::binary_search(seen.begin(), seen.end(), rowid))
                        removed.push_back(rowid);
            }
        }
    } catch (...) {
        sqlite3_finalize(rows);
        sqlite3_finalize(byId);
        throw;
    }
    sqlite3_finalize(byId);
    // The log's own clearing above is not a change to read again.
    result.totalChanges = sqlite3_total_changes64(db);
    return result;
}

std::vector<CashMovementDigest> digestAll(const std::vector<Changed>& changed)
{
    std::vector<CashMovementDigest> digests;
    digests.reserve(changed.size());
    for (const Changed& row : changed) {
        const Json payload = decodeEntityPayload(Json(row.payload));
        digests.push_back(CashMovementDigest::of(payload, EntityStore::_isDemoPayload(payload, row.syncStatus)));
    }
    return digests;
}

} // namespace

QCoro::Task<std::vector<Json>> CashMovementDigestCache::withBalances(std::vector<Json> registers)
{
    auto guard = co_await m_refreshing.lock();
    co_await refresh();
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    co_return CaisseBalanceCalculator::withBalances(std::move(registers), m_sums[demoActive ? 1 : 0], m_ids);
}

void CashMovementDigestCache::count(const CompactCashMovement& movement, int sign)
{
    if (movement.hidden)
        return;
    CashMovementSums& sums = m_sums[movement.demo ? 1 : 0];
    if (sign > 0)
        sums.add(movement);
    else
        sums.remove(movement);
}

void CashMovementDigestCache::clear()
{
    m_loaded = false;
    m_ids = TextIds();
    m_known.assign(CashMovementPayload::kResources.size(), {});
    m_sums[0] = CashMovementSums();
    m_sums[1] = CashMovementSums();
}

QCoro::Task<> CashMovementDigestCache::refresh()
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    if (!m_loaded || db.connectionId() != m_connection)
        clear();
    const KnownRows* known = m_loaded ? &m_known : nullptr;
    const std::int64_t lastChanges = m_totalChanges;
    const std::int64_t lastDataVersion = m_dataVersion;
    auto job = [known, lastChanges, lastDataVersion](SqliteConnection& connection) {
        return scan(connection, known, lastChanges, lastDataVersion);
    };
    Scan result = co_await db.run(std::move(job));
    if (result.unchanged)
        co_return;

    std::vector<CashMovementDigest> digests;
    if (result.changed.size() > EntityStore::kInlineDecodeLimit) {
        QFuture<std::vector<CashMovementDigest>> decoding = QtConcurrent::run(&digestAll, result.changed);
        digests = co_await decoding;
    } else {
        digests = digestAll(result.changed);
    }

    for (std::size_t r = 0; r < result.removed.size(); ++r) {
        for (std::int64_t rowid : result.removed[r]) {
            const auto it = m_known[r].find(rowid);
            count(it->second.movement, -1);
            m_known[r].erase(it);
        }
    }
    for (std::size_t i = 0; i < result.changed.size(); ++i) {
        const Changed& row = result.changed[i];
        Known& entry = m_known[row.resource][row.rowid];
        if (entry.signature != 0)
            count(entry.movement, -1);
        entry.signature = row.signature == 0 ? 1 : row.signature;
        entry.movement = CompactCashMovement::of(digests[i], m_ids);
        count(entry.movement, 1);
    }
    m_connection = db.connectionId();
    m_totalChanges = result.totalChanges;
    m_dataVersion = result.dataVersion;
    m_loaded = true;
}
