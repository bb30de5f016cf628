/*
 * Reads local_entities through hand-prepared SQLite statements, so that large sets can be fetched
 * in parts and payloads stay undecoded text until needed. One path collects ordered row ids first
 * and then loads the chosen rows with rawRows; the other walks a row id range page by page with
 * scanRows. Each read gets an executor from databaseSafely and hands it a closure owning its
 * inputs, which prepares, steps and finalizes its statement before returning. visiblePayload then
 * decodes a row and drops it when it does not suit the demo mode.
 */
#include "core/db/lean_movement_reader.h"

#include "core/db/local_database_schema_sql.h"

#include "core/db/database_error.h"
#include "core/db/entity_row_map.h"
#include "core/db/sqlite_connection.h"
#include "core/logging/best_effort.h"

#include <sqlite3.h>

#include <memory>
#include <set>

namespace {

// Same selection and ORDER BY as getEntitiesByResource. Rows with equal
// creation times go by row id: left to the query plan, a read of row ids alone
// and a read of whole rows could order them differently.
constexpr const char* kRowIdsSql =
    "SELECT rowid FROM local_entities WHERE resource = ? ORDER BY created_at ASC, rowid ASC";
// LIKE compares ASCII letters in any case.
constexpr const char* kRowIdsHoldingSql =
    "SELECT rowid FROM local_entities WHERE resource = ? AND payload LIKE ? ESCAPE '\\' ORDER BY created_at ASC, rowid ASC";
// rowAt reads columns 0 to 5 by position, so this list and the first six columns of kScanSql must
// stay in the same order. The row id is not selected here because the caller already has it.
constexpr const char* kRowSql =
    "SELECT sync_status, payload, id, entity_uuid, created_at, server_id FROM local_entities WHERE rowid = ?";
// The resource is compared, not looked up by index: the rows come in row id order.
constexpr const char* kScanSql =
    "SELECT sync_status, payload, id, entity_uuid, created_at, server_id, rowid FROM local_entities "
    "WHERE rowid > ? AND rowid <= ? AND +resource = ? ORDER BY rowid LIMIT ?";

// Partial: only a statement naming the sales resource as a constant uses it.
const std::string kSaleLocalIdIndexName = "idx_local_entities_sale_local_id";
// With the resource fixed, the index is already in created_at order, so no sort is needed. Holding
// id as well lets the query be answered from the index alone, without touching the payload-bearing
// rows.
const std::string kSaleLocalIdIndex = "CREATE INDEX IF NOT EXISTS " + kSaleLocalIdIndexName +
                                      " ON local_entities(resource, created_at, id) WHERE resource = 'sales'";
// INDEXED BY makes the prepare fail when the index does not exist, so this text is used only on a
// connection where creating it succeeded.
const std::string kSaleLocalIdsIndexedSql = "SELECT rowid, id FROM local_entities INDEXED BY " + kSaleLocalIdIndexName +
                                            " WHERE resource = 'sales' ORDER BY created_at ASC";
constexpr const char* kSaleLocalIdsSql = "SELECT rowid, id FROM local_entities WHERE resource = 'sales' ORDER BY created_at ASC";

// Connections on which the sales index is known to exist; entries are never removed. The set has
// no lock, so it is used in the coroutine body of saleLocalIds and not inside the closure given to
// the executor.
std::set<quint64>& saleIndexedConnections()
{
    static std::set<quint64> ids;
    return ids;
}

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement prepare(sqlite3* handle, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    // The length -1 reads the text up to its terminating zero, so sql must be zero-terminated.
    const int code = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    }
    return Statement(statement, &sqlite3_finalize);
}

// The text is fetched before its byte count because fetching may convert the value, and the count
// must describe the converted UTF-8. Using that count keeps zero bytes inside the text. SQL NULL
// gives an empty string, so callers that must tell the two apart check the column type first.
std::string statementText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                           : std::string();
}

// A step loop ends on any code but SQLITE_ROW. Checking that last code here makes a read broken
// off halfway throw instead of passing for a complete, shorter result.
void failUnlessDone(sqlite3* handle, int code)
{
    if (code != SQLITE_DONE && code != SQLITE_ROW)
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
}

// The row ids of a statement's first column, every row.
std::vector<std::int64_t> firstColumnIds(sqlite3* handle, sqlite3_stmt* statement)
{
    std::vector<std::int64_t> ids;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(statement, 0));
    failUnlessDone(handle, code);
    return ids;
}

} // namespace

LeanMovementReader::RawRow LeanMovementReader::rowAt(sqlite3_stmt* statement, std::int64_t id)
{
    RawRow row;
    if (sqlite3_column_type(statement, 0) != SQLITE_NULL)
        row.syncStatus = statementText(statement, 0);
    // Stricter than the other columns: a payload stored as a blob or number is not converted to
    // text, and the field keeps its default.
    if (sqlite3_column_type(statement, 1) == SQLITE_TEXT)
        row.payloadText = statementText(statement, 1);
    row.rowId = id;
    if (sqlite3_column_type(statement, 2) != SQLITE_NULL)
        row.localId = statementText(statement, 2);
    if (sqlite3_column_type(statement, 3) != SQLITE_NULL)
        row.entityUuid = statementText(statement, 3);
    if (sqlite3_column_type(statement, 4) != SQLITE_NULL)
        row.createdAt = statementText(statement, 4);
    if (sqlite3_column_type(statement, 5) != SQLITE_NULL)
        row.serverId = statementText(statement, 5);
    return row;
}

QCoro::Task<std::vector<std::int64_t>> LeanMovementReader::rowIds(LocalDatabase& db, QString resource)
{
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [resource = toStd(resource)](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        const Statement statement = prepare(handle, kRowIdsSql);
        sqlite3_bind_text(statement.get(), 1, resource.data(), static_cast<int>(resource.size()), SQLITE_TRANSIENT);
        return firstColumnIds(handle, statement.get());
    };
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<std::vector<LeanMovementReader::LocalIdRow>> LeanMovementReader::saleLocalIds(LocalDatabase& db)
{
    const DbExecutor executor = co_await db.databaseSafely();
    // Creation is tried until it succeeds once per connection. A failure is logged and not
    // recorded, so this call reads without the index and the next one tries again. Two overlapping
    // calls may both get here, which IF NOT EXISTS makes harmless.
    if (!saleIndexedConnections().contains(executor.connectionId())) {
        try {
            co_await executor.execute(QString::fromStdString(kSaleLocalIdIndex));
            saleIndexedConnections().insert(executor.connectionId());
        } catch (const std::exception& error) {
            logSwallowedFailure("SALE_LOCAL_ID_INDEX_FAILED", error.what());
        }
    }
    const bool indexed = saleIndexedConnections().contains(executor.connectionId());
    auto read = [indexed](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        const Statement statement = prepare(handle, indexed ? kSaleLocalIdsIndexedSql.c_str() : kSaleLocalIdsSql);
        std::vector<LocalIdRow> rows;
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
            LocalIdRow row;
            row.rowId = sqlite3_column_int64(statement.get(), 0);
            // A row whose id is not text is still returned, with localId at its default, so its
            // row id is not lost.
            if (sqlite3_column_type(statement.get(), 1) == SQLITE_TEXT)
                row.localId = statementText(statement.get(), 1);
            rows.push_back(std::move(row));
        }
        failUnlessDone(handle, code);
        return rows;
    };
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<std::vector<std::int64_t>> LeanMovementReader::rowIdsHolding(LocalDatabase& db, QString resource,
                                                                        std::string text)
{
    std::string pattern = "%";
    // Escapes LIKE's wildcards and the escape character itself, so the text matches literally:
    // 5%_a becomes %5\%\_a%. An empty text gives %%, which matches any payload that is not NULL.
    // The search covers the whole stored JSON, keys included, so a hit is only a candidate.
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [resource = toStd(resource), pattern = std::move(pattern)](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        const Statement statement = prepare(handle, kRowIdsHoldingSql);
        sqlite3_bind_text(statement.get(), 1, resource.data(), static_cast<int>(resource.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement.get(), 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
        return firstColumnIds(handle, statement.get());
    };
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<std::vector<std::int64_t>> LeanMovementReader::cashOrphanCandidateIds(LocalDatabase& db, QString resource)
{
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [resource = toStd(resource)](SqliteConnection& connection) {
        // The condition repeated word for word: SQLite uses a partial index only then.
        const std::string sql = "SELECT rowid FROM local_entities INDEXED BY " + schemasql::kCashOrphanIndexName +
                                " WHERE resource = ? AND " + schemasql::kCashOrphanCandidate + " ORDER BY created_at ASC";
        sqlite3* handle = connection.handle();
        // Unlike saleLocalIds there is no fallback statement: without the index the prepare fails
        // and the DatabaseError reaches the caller.
        const Statement statement = prepare(handle, sql.c_str());
        sqlite3_bind_text(statement.get(), 1, resource.data(), static_cast<int>(resource.size()), SQLITE_TRANSIENT);
        return firstColumnIds(handle, statement.get());
    };
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<std::vector<LeanMovementReader::RawRow>> LeanMovementReader::rawRows(LocalDatabase& db,
                                                                                 std::vector<std::int64_t> ids)
{
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [ids = std::move(ids)](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        const Statement statement = prepare(handle, kRowSql);
        std::vector<RawRow> rows;
        rows.reserve(ids.size());
        // Results follow the order of ids, and a repeated id gives its row twice. Ids without a
        // row are skipped, so the result can be shorter than ids; match rows by rowId, not by
        // position.
        for (const std::int64_t id : ids) {
            // SQLite refuses to bind on a statement that has been stepped and not reset. On the
            // first pass the reset does nothing.
            sqlite3_reset(statement.get());
            sqlite3_bind_int64(statement.get(), 1, id);
            const int code = sqlite3_step(statement.get());
            failUnlessDone(handle, code);
            // SQLITE_DONE on the first step means no such row, for instance one deleted after its
            // id was read.
            if (code != SQLITE_ROW)
                continue;
            rows.push_back(rowAt(statement.get(), id));
        }
        return rows;
    };
    co_return co_await executor.run(std::move(read));
}

// The range excludes after and includes last: with rows 3, 7 and 12 of the resource, after 3 and
// last 12 give 7 and 12. To continue, pass the last returned rowId as after; a page with fewer
// than kPageSize rows ends the range. The limit counts matching rows, so one page may span many
// row ids of other resources.
QCoro::Task<std::vector<LeanMovementReader::RawRow>> LeanMovementReader::scanRows(LocalDatabase& db, QString resource,
                                                                                  std::int64_t after, std::int64_t last)
{
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [resource = toStd(resource), after, last](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        const Statement statement = prepare(handle, kScanSql);
        sqlite3_bind_int64(statement.get(), 1, after);
        sqlite3_bind_int64(statement.get(), 2, last);
        sqlite3_bind_text(statement.get(), 3, resource.data(), static_cast<int>(resource.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement.get(), 4, static_cast<sqlite3_int64>(kPageSize));
        std::vector<RawRow> rows;
        rows.reserve(kPageSize);
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement.get())) == SQLITE_ROW)
            rows.push_back(rowAt(statement.get(), sqlite3_column_int64(statement.get(), 6)));
        failUnlessDone(handle, code);
        return rows;
    };
    co_return co_await executor.run(std::move(read));
}

// Demo rows are visible only while demoActive is true, and real rows only while it is false. The
// test needs the decoded payload as well as the status, since either can mark a row as demo, so
// hidden rows cost a decode too.
std::optional<Json> LeanMovementReader::visiblePayload(const RawRow& row, bool demoActive)
{
    Json payload = decodeEntityPayload(Json(row.payloadText));
    if (EntityStore::_isDemoPayload(payload, row.syncStatus) != demoActive)
        return std::nullopt;
    return payload;
}
