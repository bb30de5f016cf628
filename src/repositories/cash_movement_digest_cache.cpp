#include "repositories/cash_movement_digest_cache.h"

#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "repositories/cash_movement_payload.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace {

// What a digest depends on: the payload and the status (demo rows), plus the
// creation time that orders the rows.
constexpr const char* kSignatures =
    "SELECT rowid, created_at, sync_status, payload FROM local_entities WHERE resource = ?";

struct ScanRow {
    std::int64_t rowid;
    std::string createdAt;
    std::uint64_t signature;
};

struct Changed {
    std::size_t resource;
    std::int64_t rowid;
    std::string payload;
    std::optional<std::string> syncStatus;
};

struct Scan {
    std::int64_t totalChanges = 0;
    std::int64_t dataVersion = 0;
    bool unchanged = false;
    std::vector<std::vector<ScanRow>> rows;
    std::vector<Changed> changed;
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
    for (int column = 1; column <= 3; ++column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const std::string_view text(bytes != nullptr ? bytes : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        const std::uint64_t part = std::hash<std::string_view>{}(text) + (sqlite3_column_type(stmt, column) == SQLITE_NULL ? 1 : 0);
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
    std::int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return value;
}

// Runs on the database worker: one state of the file. Rows whose signature is
// unknown or changed come back with their payload.
Scan scan(SqliteConnection& connection, const std::vector<CashMovementDigestCache::Rows>* known,
          std::int64_t lastChanges, std::int64_t lastDataVersion)
{
    sqlite3* db = connection.handle();
    Scan result;
    result.totalChanges = sqlite3_total_changes64(db);
    result.dataVersion = pragmaValue(db, "PRAGMA data_version");
    if (known != nullptr && result.totalChanges == lastChanges && result.dataVersion == lastDataVersion) {
        result.unchanged = true;
        return result;
    }
    sqlite3_stmt* rows = prepare(db, kSignatures);
    try {
        for (std::size_t r = 0; r < CashMovementPayload::kResources.size(); ++r) {
            std::vector<ScanRow>& out = result.rows.emplace_back();
            sqlite3_bind_text(rows, 1, CashMovementPayload::kResources[r], -1, SQLITE_STATIC);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
                ScanRow row{sqlite3_column_int64(rows, 0), columnText(rows, 1), signatureOf(rows)};
                bool fetch = known == nullptr;
                if (!fetch) {
                    const auto& map = (*known)[r];
                    const auto it = map.find(row.rowid);
                    fetch = it == map.end() || it->second.signature != row.signature;
                }
                if (fetch) {
                    std::optional<std::string> status;
                    if (sqlite3_column_type(rows, 2) != SQLITE_NULL)
                        status = columnText(rows, 2);
                    result.changed.push_back({r, row.rowid, columnText(rows, 3), std::move(status)});
                }
                out.push_back(std::move(row));
            }
            sqlite3_reset(rows);
            if (rc != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db));
        }
    } catch (...) {
        sqlite3_finalize(rows);
        throw;
    }
    sqlite3_finalize(rows);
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

QCoro::Task<std::shared_ptr<const CashMovementDigestCache::Digests>> CashMovementDigestCache::read()
{
    auto guard = co_await m_refreshing.lock();
    co_await refresh();
    co_return std::shared_ptr<const Digests>(m_snapshot);
}

QCoro::Task<> CashMovementDigestCache::refresh()
{
    LocalDatabase& database = LocalDatabase::instance();
    const DbExecutor db = co_await database.databaseSafely();
    if (!m_loaded || db.connectionId() != m_connection) {
        m_loaded = false;
        m_rows.reset();
        m_snapshot.reset();
    }
    // The worker only reads the kept rows; they are replaced here, after it answered.
    const std::shared_ptr<std::vector<Rows>> known = m_rows;
    const std::int64_t lastChanges = m_totalChanges;
    const std::int64_t lastDataVersion = m_dataVersion;
    auto job = [known, lastChanges, lastDataVersion](SqliteConnection& connection) {
        return scan(connection, known.get(), lastChanges, lastDataVersion);
    };
    Scan result = co_await db.run(std::move(job));
    if (result.unchanged && m_snapshot)
        co_return;

    std::vector<CashMovementDigest> digests;
    if (result.changed.size() > EntityStore::kInlineDecodeLimit) {
        QFuture<std::vector<CashMovementDigest>> decoding = QtConcurrent::run(&digestAll, result.changed);
        digests = co_await decoding;
    } else {
        digests = digestAll(result.changed);
    }

    auto rows = std::make_shared<std::vector<Rows>>(result.rows.size());
    std::unordered_map<std::int64_t, std::size_t> fresh[3];
    for (std::size_t i = 0; i < result.changed.size(); ++i)
        fresh[result.changed[i].resource][result.changed[i].rowid] = i;
    auto snapshot = std::make_shared<Digests>();
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        std::vector<ScanRow>& scanned = result.rows[r];
        std::sort(scanned.begin(), scanned.end(), [](const ScanRow& a, const ScanRow& b) {
            return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.rowid < b.rowid;
        });
        Rows& kept = (*rows)[r];
        kept.reserve(scanned.size());
        for (ScanRow& row : scanned) {
            const auto fromScan = fresh[r].find(row.rowid);
            Entry entry;
            if (fromScan != fresh[r].end()) {
                entry.digest = std::move(digests[fromScan->second]);
            } else {
                entry.digest = (*known)[r].at(row.rowid).digest;
            }
            entry.signature = row.signature;
            entry.rowid = row.rowid;
            entry.createdAt = std::move(row.createdAt);
            snapshot->push_back(entry.digest);
            kept.emplace(entry.rowid, std::move(entry));
        }
    }
    m_rows = std::move(rows);
    m_snapshot = std::move(snapshot);
    m_connection = db.connectionId();
    m_totalChanges = result.totalChanges;
    m_dataVersion = result.dataVersion;
    m_loaded = true;
}
