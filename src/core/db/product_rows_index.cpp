/*
 * Creates two partial indexes over the product rows and streams the rows of one product resource
 * in pages. ensure and readPages do not depend on each other: without the indexes the query gives
 * the same rows in the same order, only by another plan.
 */
#include "core/db/product_rows_index.h"

#include "core/db/database_error.h"
#include "core/db/sqlite_connection.h"
#include "core/logging/best_effort.h"
#include "core/utils/value_text.h"

#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Partial, on the product resources alone: the rows' reading order (creation
// time, then row id, with no sort), and their server ids with their uuids
// (read without a visit to any row).
const std::vector<std::string> kIndexes = {
    std::string("CREATE INDEX IF NOT EXISTS idx_local_entities_product_order ON local_entities(resource, created_at) "
                "WHERE ")
        + ProductRowsIndex::kProductResources,
    std::string("CREATE INDEX IF NOT EXISTS idx_local_entities_product_server_id "
                "ON local_entities(resource, server_id, entity_uuid) WHERE ")
        + ProductRowsIndex::kProductResources};

// readPages takes the row id from column 6, counted from 0, so the column order must not change on
// its own.
const std::string kRowsSql =
    std::string("SELECT sync_status, payload, id, entity_uuid, created_at, server_id, rowid FROM local_entities WHERE ")
    + ProductRowsIndex::kProductResources + " AND resource = ? ORDER BY created_at ASC, rowid ASC";

} // namespace

QCoro::Task<> ProductRowsIndex::ensure(DbExecutor db)
{
    // Open files it was made on (or failed on), by connection.
    static std::set<quint64> tried;
    // Marked before the first co_await, so a second call made while the indexes are being built
    // returns at once instead of building them too.
    if (!tried.insert(db.connectionId()).second)
        co_return;
    try {
        for (const std::string& index : kIndexes)
            co_await db.execute(QString::fromStdString(index));
    } catch (const std::exception& error) {
        logSwallowedFailure("PRODUCT_ROWS_INDEX_FAILED", error.what());
    }
}

void ProductRowsIndex::readPages(SqliteConnection& connection, const std::string& resource, std::size_t pageSize,
                                 const std::function<void(std::vector<LeanMovementReader::RawRow>&&)>& onPage)
{
    sqlite3* handle = connection.handle();
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(handle, kRowsSql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    }
    // Finalizes the statement on every way out, also when onPage throws.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(prepared, &sqlite3_finalize);
    sqlite3_bind_text(prepared, 1, resource.data(), static_cast<int>(resource.size()), SQLITE_TRANSIENT);
    std::vector<LeanMovementReader::RawRow> page;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(prepared)) == SQLITE_ROW) {
        page.push_back(LeanMovementReader::rowAt(prepared, sqlite3_column_int64(prepared, 6)));
        // The exchange leaves a fresh empty page to fill. With a page size of 2, five rows arrive
        // as 2, 2 and 1.
        if (page.size() == pageSize)
            onPage(std::exchange(page, {}));
    }
    // Pages handed on before a failed step stay with the caller, who must discard them if a
    // partial read is of no use.
    if (code != SQLITE_DONE)
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    // A resource without rows never calls onPage.
    if (!page.empty())
        onPage(std::move(page));
}
