/*
 * Reads chosen payload fields of stored rows by row id, so that large payloads need not be parsed
 * whole. read runs readFields on the database's executor, where one statement extracts the fields
 * and a second fetches the full payload of rows holding none of them. visiblePayload then rebuilds
 * a small JSON object from a result and hides rows of the other workspace. The key list ties the
 * steps together: it should pass through withWorkspaceKeys first, and read and visiblePayload must
 * be given the same keys in the same order.
 */
#include "services/operations_report_row_fields.h"

#include "core/db/database_error.h"
#include "core/db/entity_store.h"
#include "core/db/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace {

using FieldsStatement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The keys EntityStore::_isDemoPayload reads (its status key, flags and marks).
const char* const kWorkspaceKeys[] = {"sync_status",  "is_demo",         "created_for_demo", "is_sandbox",
                                      "sandbox",      "demo_session_id", "demo_sector"};

FieldsStatement prepareFields(sqlite3* handle, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        // SQLite leaves the pointer null when preparing fails, and finalizing null does nothing,
        // so the message read next is still the one about the failed SQL.
        sqlite3_finalize(statement);
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    }
    // From here the statement is finalized on every way out, exceptions included.
    return FieldsStatement(statement, &sqlite3_finalize);
}

std::optional<std::string> fieldsColumn(sqlite3_stmt* statement, int column)
{
    // NULL is told apart from an empty text: the first gives no value, the second an empty string.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // The bytes are counted after the text was asked for, since that call may convert the value
    // and change its length. The copy is needed because SQLite's pointer dies at the next step or
    // reset.
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Each row of `ids` still present, in that order, into `rows`.
void readEach(sqlite3* handle, sqlite3_stmt* statement, sqlite3_stmt* whole, const std::vector<std::int64_t>& ids,
              const std::string& noneHeld, std::vector<OperationsReportRowFields>& rows)
{
    for (const std::int64_t id : ids) {
        // A statement that has been stepped must be reset before it accepts a new binding. The
        // reset keeps the other bindings, so the key paths set in readFields stay in place for all
        // rows.
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, id);
        const int code = sqlite3_step(statement);
        // A row that is gone is skipped without an error, so the result can be shorter than `ids`.
        // Rows have to be matched by rowId, not by position.
        if (code == SQLITE_DONE)
            continue;
        if (code != SQLITE_ROW)
            throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
        OperationsReportRowFields fields;
        LeanMovementReader::RawRow& row = fields.row;
        row.rowId = id;
        // The column numbers follow the order of the SELECT in readFields and must change with it.
        row.syncStatus = fieldsColumn(statement, 0);
        row.localId = fieldsColumn(statement, 1);
        row.entityUuid = fieldsColumn(statement, 2);
        row.createdAt = fieldsColumn(statement, 3);
        fields.fields = fieldsColumn(statement, 4);
        // No value means the payload was not text or not valid JSON. A list of nulls alone means
        // that none of the keys holds anything. Both cases clear `fields`, which is how
        // visiblePayload knows to use the whole payload.
        if (!fields.fields || *fields.fields == noneHeld) {
            fields.fields.reset();
            sqlite3_reset(whole);
            sqlite3_bind_int64(whole, 1, id);
            const int found = sqlite3_step(whole);
            if (found != SQLITE_ROW && found != SQLITE_DONE)
                throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
            // As LeanMovementReader reads it: a payload that is not text reads as none.
            if (found == SQLITE_ROW && sqlite3_column_type(whole, 0) == SQLITE_TEXT)
                row.payloadText = fieldsColumn(whole, 0).value_or(std::string());
        }
        rows.push_back(std::move(fields));
    }
}

// `keys` must hold at least two names, since a single path makes json_extract answer the bare
// value and not a list. A list from withWorkspaceKeys meets this, as it has at least the seven
// workspace keys.
std::vector<OperationsReportRowFields> readFields(SqliteConnection& connection, const std::vector<std::int64_t>& ids,
                                                  const std::vector<std::string>& keys)
{
    std::string paths;
    // Numbering starts at ?2 because ?1 is the row id: two keys give ", ?2, ?3".
    for (std::size_t i = 0; i < keys.size(); ++i)
        paths += ", ?" + std::to_string(i + 2);
    // With two paths or more json_extract answers a JSON list holding each
    // value's own text (numbers as written, strings with their escapes).
    const std::string sql = "SELECT sync_status, id, entity_uuid, created_at, CASE WHEN typeof(payload) = 'text' AND "
                            "json_valid(payload) THEN json_extract(payload" +
                            paths + ") END FROM local_entities WHERE rowid = ?1";
    sqlite3* handle = connection.handle();
    const FieldsStatement statement = prepareFields(handle, sql);
    const FieldsStatement whole = prepareFields(handle, "SELECT payload FROM local_entities WHERE rowid = ?1");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The key becomes a JSON path, so a dot inside a name would be read as a step into a
        // nested object.
        const std::string path = "$." + keys[i];
        // SQLite is told to make its own copy, because `path` is gone at the end of this turn
        // while the binding is used for every row.
        sqlite3_bind_text(statement.get(), static_cast<int>(i) + 2, path.data(), static_cast<int>(path.size()),
                          SQLITE_TRANSIENT);
    }
    // A payload holding none of the keys (or not a JSON object) comes whole:
    // whether it is an empty map or not decides whether it is read at all.
    std::string noneHeld = "[";
    // Three keys give "[null,null,null]", written without spaces as SQLite writes it, because
    // readEach compares the texts exactly. A key stored as null counts like a missing one.
    for (std::size_t i = 0; i < keys.size(); ++i)
        noneHeld += i == 0 ? "null" : ",null";
    noneHeld += "]";

    std::vector<OperationsReportRowFields> rows;
    rows.reserve(ids.size());
    // One read transaction for the page: each statement on its own would take
    // the file's shared locks again, row after row (most of a row's cost).
    const bool together = !connection.inTransaction();
    // SQLite refuses a BEGIN inside an open transaction. When the caller already has one, the
    // reads join it, and ending it is left to the caller.
    if (together)
        connection.execute("BEGIN");
    try {
        readEach(handle, statement.get(), whole.get(), ids, noneHeld, rows);
    } catch (...) { // rethrown below once the read transaction is closed
        // The result of the rollback is ignored, so a failure here cannot replace the error that
        // is being passed on.
        if (together)
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // A statement that stopped on a row still counts as reading and would keep the read lock
    // beyond the COMMIT, so both are reset first.
    sqlite3_reset(statement.get());
    sqlite3_reset(whole.get());
    if (together)
        connection.execute("COMMIT");
    return rows;
}

} // namespace

std::vector<std::string> OperationsReportRowFields::withWorkspaceKeys(std::vector<std::string> keys)
{
    for (const char* key : kWorkspaceKeys) {
        // A key that the caller already asks for is not added again. The caller's keys keep their
        // places and the missing ones follow.
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.emplace_back(key);
    }
    return keys;
}

QCoro::Task<std::vector<OperationsReportRowFields>> OperationsReportRowFields::read(LocalDatabase& db,
                                                                                   std::vector<std::int64_t> ids,
                                                                                   std::vector<std::string> keys)
{
    // With nothing to read, the database is not even asked for.
    if (ids.empty())
        co_return std::vector<OperationsReportRowFields>();
    const DbExecutor executor = co_await db.databaseSafely();
    // The lists are moved into the callable, which owns them while it runs on the executor.
    auto read = [ids = std::move(ids), keys = std::move(keys)](SqliteConnection& connection) {
        return readFields(connection, ids, keys);
    };
    co_return co_await executor.run(std::move(read));
}

std::optional<Json> OperationsReportRowFields::visiblePayload(const OperationsReportRowFields& row,
                                                              const std::vector<std::string>& keys, bool demoActive)
{
    // Without extracted fields, the row carries its payload text, and the reader's own rule
    // decides on it.
    if (!row.fields)
        return LeanMovementReader::visiblePayload(row.row, demoActive);
    Json values = parseJsonLenient(*row.fields);
    Json payload = Json::object();
    if (values.is_array()) {
        // Value i belongs to key i. With the keys "a" and "b", the fields "[12.5,null]" give {"a":
        // 12.5}: nulls are dropped, so a null key looks like a missing one.
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
            if (!values[i].is_null())
                payload[keys[i]] = std::move(values[i]);
        }
    }
    // A row is shown when its demo state equals the active mode: demo rows in demo mode, the
    // others outside it. The test sees just the extracted keys, so the workspace keys must be
    // among them.
    if (EntityStore::_isDemoPayload(payload, row.row.syncStatus) != demoActive)
        return std::nullopt;
    return payload;
}
