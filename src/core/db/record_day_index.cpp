/*
 * Answers which stored rows belong to a period, or carry a given key, by reading two SQLite
 * indexes of `local_entities` instead of every row. Each query method turns its arguments into
 * plain values, awaits an executor and runs a lambda on the connection, where a statement is
 * prepared, bound and stepped. The rows found are gathered as pairs of creation time and row id,
 * and `orderedIds` then sorts them and drops repeats, so the lists built there share one order.
 * The queries that name an index fail when it does not exist, so `available` has to be asked
 * first.
 */
#include "core/db/record_day_index.h"

#include "core/db/database_error.h"
#include "core/db/local_database_schema_sql.h"
#include "core/db/sqlite_connection.h"
#include "core/utils/value_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_set>

namespace {

using DayStatement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The returned pointer finalizes the statement on every way out of the caller, including a throw
// from `collectRows`.
DayStatement prepareDayStatement(sqlite3* handle, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves the statement null, and finalizing null does nothing, so the
    // connection's error text is still the one from the prepare when it is read.
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    }
    return DayStatement(statement, &sqlite3_finalize);
}

// Positions count from 1 and match the `?1`, `?2` of the SQL. SQLITE_TRANSIENT makes SQLite copy
// the text, so `text` need not outlive the call.
void bindDayText(sqlite3_stmt* statement, int index, const std::string& text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A row's place in the reading order.
struct OrderedRow {
    std::string createdAt;
    std::int64_t rowId = 0;
    // The creation time is compared as text, byte by byte; the row id settles ties, so rows
    // written with the same time still have one fixed order.
    bool operator<(const OrderedRow& other) const
    {
        return std::tie(createdAt, rowId) < std::tie(other.createdAt, other.rowId);
    }
};

// Steps a statement whose first two columns are the row id and `created_at`.
void collectRows(sqlite3* handle, sqlite3_stmt* statement, std::vector<OrderedRow>& rows)
{
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
        // The pointer is good only until the next step, hence the copy into the row.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        rows.push_back({text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)))
                                        : std::string(),
                        sqlite3_column_int64(statement, 0)});
    }
    // The loop ends on any code other than a row. Without this test a busy or failing database
    // would pass off a partial list as the full one.
    if (code != SQLITE_DONE)
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
}

// Works on its own copy, which callers move in. Rows ("2024-01-02", 7), ("2024-01-01", 9) and
// ("2024-01-02", 7) again give 9, 7. A row without a creation time has an empty text and comes
// first.
std::vector<std::int64_t> orderedIds(std::vector<OrderedRow> rows)
{
    std::sort(rows.begin(), rows.end());
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const OrderedRow& row : rows)
        ids.push_back(row.rowId);
    // A row found twice sorts next to itself.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

std::int64_t RecordDayIndex::dayKey(QDate day)
{
    // 9 March 2024 gives 2024 * 10000 + 3 * 100 + 9 = 20240309. Keys sort as the days do, but
    // their differences are not day counts, so shifts must be made on the QDate before the
    // conversion.
    return static_cast<std::int64_t>(day.year()) * 10000 + day.month() * 100 + day.day();
}

// INDEXED BY makes SQLite refuse the statement when the named index is missing rather than choose
// another plan, so callers need this answer before the index queries below.
QCoro::Task<bool> RecordDayIndex::available(LocalDatabase& db)
{
    const DbExecutor executor = co_await db.databaseSafely();
    auto probe = [](SqliteConnection& connection) {
        const auto found = connection.queryFirst(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN (?, ?)",
            Json::array({schemasql::kRecordDayIndexName, schemasql::kRecordKeyIndexName}));
        // Both indexes must be there: a file holding just one counts 1 and is reported as not
        // available.
        return found && found->front() == Json(2);
    };
    co_return co_await executor.run(std::move(probe));
}

QCoro::Task<std::vector<std::int64_t>> RecordDayIndex::rowIdsAround(LocalDatabase& db, QString resource,
                                                                   std::optional<QDate> first, std::optional<QDate> last)
{
    // The margin is taken on the calendar: a first day of 1 March 2024 becomes 28 February, key
    // 20240228. An open start begins at 1 and not 0, because 0 marks rows of no known day, which
    // the second half of the query fetches.
    const std::int64_t low = first ? dayKey(first->addDays(-kMarginDays)) : 1;
    const std::int64_t high = last ? dayKey(last->addDays(kMarginDays)) : std::numeric_limits<std::int64_t>::max();
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [resource = toStd(resource), low, high](SqliteConnection& connection) {
        // Two lookups of the index: the days of the range, then the rows of no known day.
        const std::string day = schemasql::kRecordDay;
        // Named: without statistics the planner would rather read every row of the resource.
        const std::string from = "SELECT rowid, created_at FROM local_entities INDEXED BY " +
                                 schemasql::kRecordDayIndexName + " WHERE resource = ?1 AND ";
        // The halves cannot overlap while the lower key is at least 1, so UNION ALL needs no pass
        // to remove repeats. `?1` stands in both halves and is bound once.
        const std::string sql = from + day + " BETWEEN ?2 AND ?3 UNION ALL " + from + day + " = 0";
        sqlite3* handle = connection.handle();
        const DayStatement statement = prepareDayStatement(handle, sql);
        bindDayText(statement.get(), 1, resource);
        sqlite3_bind_int64(statement.get(), 2, low);
        sqlite3_bind_int64(statement.get(), 3, high);
        std::vector<OrderedRow> rows;
        collectRows(handle, statement.get(), rows);
        return orderedIds(std::move(rows));
    };
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<std::vector<std::int64_t>> RecordDayIndex::rowIdsNamed(LocalDatabase& db, QString resource,
                                                                  std::vector<std::string> keys)
{
    // No keys means no rows, and the database is not asked.
    if (keys.empty())
        co_return std::vector<std::int64_t>();
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [resource = toStd(resource), keys = std::move(keys)](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        const DayStatement statement = prepareDayStatement(
            handle, "SELECT rowid, created_at FROM local_entities INDEXED BY " + schemasql::kRecordKeyIndexName +
                        " WHERE resource = ?1 AND " + schemasql::kRecordKey + " = ?2");
        std::vector<OrderedRow> rows;
        // One prepared statement serves all the keys, and the rows pile up in one list. A key
        // given twice adds its rows twice, which `orderedIds` undoes.
        for (const std::string& key : keys) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset. On
            // the first pass the reset changes nothing.
            sqlite3_reset(statement.get());
            bindDayText(statement.get(), 1, resource);
            bindDayText(statement.get(), 2, key);
            collectRows(handle, statement.get(), rows);
        }
        return orderedIds(std::move(rows));
    };
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<std::vector<std::vector<std::int64_t>>> RecordDayIndex::rowIdsAroundWithNamesakes(
    LocalDatabase& db, std::vector<QString> resources, std::optional<QDate> first, std::optional<QDate> last)
{
    // The same bounds as in `rowIdsAround`; the two must stay alike for both to pick the same
    // days.
    const std::int64_t low = first ? dayKey(first->addDays(-kMarginDays)) : 1;
    const std::int64_t high = last ? dayKey(last->addDays(kMarginDays)) : std::numeric_limits<std::int64_t>::max();
    std::vector<std::string> names;
    for (const QString& resource : resources)
        names.push_back(toStd(resource));
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [names = std::move(names), low, high](SqliteConnection& connection) {
        std::string inList;
        // Numbering starts at 3 because `?1` and `?2` hold the day range: two resources give "?3,
        // ?4". The list appears three times in the SQL, but numbered parameters let each name be
        // bound once.
        for (std::size_t i = 0; i < names.size(); ++i)
            inList += (i == 0 ? "?" : ", ?") + std::to_string(i + 3);
        const std::string day = schemasql::kRecordDay;
        const std::string key = schemasql::kRecordKey;
        // `around` holds the rows of the period, and the second SELECT adds rows of any day that
        // share a key with one of them, even across resources. Empty keys are left out, or all
        // rows without a key would count as namesakes. A period row is also its own namesake, and
        // the plain UNION merges the two finds.
        const std::string ofKinds = " WHERE resource IN (" + inList + ") AND ";
        // The indexes are named: without statistics the planner would rather
        // read every row of the resources.
        const std::string sql =
            "WITH around(id) AS (SELECT rowid FROM local_entities INDEXED BY " + schemasql::kRecordDayIndexName +
            ofKinds + day + " BETWEEN ?1 AND ?2 UNION ALL SELECT rowid FROM local_entities INDEXED BY " +
            schemasql::kRecordDayIndexName + ofKinds + day +
            " = 0) "
            "SELECT rowid, created_at, resource FROM local_entities WHERE rowid IN (SELECT id FROM around) "
            "UNION SELECT rowid, created_at, resource FROM local_entities INDEXED BY " +
            schemasql::kRecordKeyIndexName + ofKinds + key + " IN (SELECT " + key +
            " FROM local_entities WHERE rowid IN (SELECT id FROM around) AND " + key + " <> '')";
        sqlite3* handle = connection.handle();
        const DayStatement statement = prepareDayStatement(handle, sql);
        sqlite3_bind_int64(statement.get(), 1, low);
        sqlite3_bind_int64(statement.get(), 2, high);
        for (std::size_t i = 0; i < names.size(); ++i)
            bindDayText(statement.get(), static_cast<int>(i) + 3, names[i]);
        // One list for each requested resource, at the same position, so a resource without rows
        // still yields an empty list in its place.
        std::vector<std::vector<OrderedRow>> rows(names.size());
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
            const auto* resource = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 2));
            // The position of the name picks the list. If a resource is given twice, its rows go
            // to the first place and the second stays empty.
            const auto place = std::find(names.begin(), names.end(), resource != nullptr ? resource : "");
            if (place == names.end())
                continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1));
            rows[static_cast<std::size_t>(place - names.begin())].push_back(
                {text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 1)))
                                 : std::string(),
                 sqlite3_column_int64(statement.get(), 0)});
        }
        if (code != SQLITE_DONE)
            throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
        std::vector<std::vector<std::int64_t>> ids;
        for (std::vector<OrderedRow>& each : rows)
            ids.push_back(orderedIds(std::move(each)));
        return ids;
    };
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<std::vector<std::int64_t>> RecordDayIndex::inReadingOrder(LocalDatabase& db, std::vector<std::int64_t> ids)
{
    // A list of none or one is already in order and comes back as given, without a check that the
    // row exists.
    if (ids.size() < 2)
        co_return ids;
    const DbExecutor executor = co_await db.databaseSafely();
    auto read = [ids = std::move(ids)](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        const DayStatement statement =
            prepareDayStatement(handle, "SELECT rowid, created_at FROM local_entities WHERE rowid = ?1");
        std::vector<OrderedRow> rows;
        // The set drops repeated ids; its arbitrary order does not matter because the rows are
        // sorted afterwards. An id that matches no row adds nothing, so the result can be shorter
        // than the input.
        for (const std::int64_t id : std::unordered_set<std::int64_t>(ids.begin(), ids.end())) {
            sqlite3_reset(statement.get());
            sqlite3_bind_int64(statement.get(), 1, id);
            collectRows(handle, statement.get(), rows);
        }
        return orderedIds(std::move(rows));
    };
    co_return co_await executor.run(std::move(read));
}
