/*
 * Reads a few payload values and columns for each stored row of one resource, then works out which
 * rows must be decoded in full for a date range. SQLite extracts the values on the database
 * executor. Each probe is then reduced to a date, a uuid and a range verdict, and the selection
 * runs over those facts. Doubt leads to decoding: a payload that yields no usable list leaves its
 * facts unknown, and an unknown row is never dropped. The selection returns row ids in the order
 * of the facts it was given.
 */
#include "services/operations_report_row_probe.h"

#include "core/db/database_error.h"
#include "core/db/sqlite_connection.h"
#include "core/utils/value_text.h"

#include <sqlite3.h>

#include <memory>
#include <unordered_set>

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

std::optional<std::string> optionalColumn(sqlite3_stmt* statement, int column)
{
    // The type is tested before the text is fetched, so a NULL column stays distinct from an empty
    // string.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // The byte count is asked for after the text, so it measures the UTF-8 form just produced, and
    // text with an embedded zero byte keeps its full length.
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Column numbers follow the SELECT list in probeRows; the two must change together.
OperationsReportRowProbe probeAt(sqlite3_stmt* raw)
{
    OperationsReportRowProbe probe;
    probe.rowId = sqlite3_column_int64(raw, 0);
    probe.values = optionalColumn(raw, 1);
    probe.createdAt = optionalColumn(raw, 2);
    probe.localId = optionalColumn(raw, 3);
    probe.entityUuid = optionalColumn(raw, 4);
    return probe;
}

// Every row of `resource`.
std::vector<OperationsReportRowProbe> probeRows(SqliteConnection& connection, const std::string& resource,
                                                const std::vector<std::string>& keys)
{
    std::string paths;
    // Parameter 1 is the resource, so key i takes number i + 2: two keys give ", ?2, ?3".
    for (std::size_t i = 0; i < keys.size(); ++i)
        paths += ", ?" + std::to_string(i + 2);
    // With two paths or more json_extract answers a JSON list that keeps each value's type.
    const std::string sql = "SELECT rowid, CASE WHEN json_valid(payload) THEN json_extract(payload" + paths +
                            ") END, created_at, id, entity_uuid FROM local_entities WHERE resource = ?1";
    sqlite3* handle = connection.handle();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    }
    const Statement statement(raw, &sqlite3_finalize);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string path = "$." + keys[i];
        // SQLITE_TRANSIENT makes SQLite copy the path, which is destroyed at the end of each pass.
        sqlite3_bind_text(raw, static_cast<int>(i) + 2, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    }
    std::vector<OperationsReportRowProbe> probes;
    sqlite3_bind_text(raw, 1, resource.data(), static_cast<int>(resource.size()), SQLITE_TRANSIENT);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW)
        probes.push_back(probeAt(raw));
    // Any ending other than SQLITE_DONE is an error, so a partial list is never returned as if
    // complete.
    if (code != SQLITE_DONE)
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    return probes;
}

} // namespace

QCoro::Task<std::vector<OperationsReportRowProbe>> OperationsReportRowProbe::readAll(LocalDatabase& db,
                                                                                    QString resource,
                                                                                    std::vector<std::string> keys)
{
    const DbExecutor executor = co_await db.databaseSafely();
    // The job owns its resource text and keys, so it does not depend on this coroutine's
    // parameters.
    auto read = [resource = toStd(resource), keys = std::move(keys)](SqliteConnection& connection) {
        return probeRows(connection, resource, keys);
    };
    co_return co_await executor.run(std::move(read));
}

OperationsReportRowProbe::Facts OperationsReportRowProbe::factsOf(const OperationsReportRowProbe& probe,
                                                                  std::size_t dateKeys,
                                                                  const OperationsReportService::RangeBounds& range)
{
    Facts facts;
    facts.rowId = probe.rowId;
    // Facts returned early keep their defaults, not known and possibly in range, which makes
    // rowsToDecode keep the row.
    if (!probe.values)
        return facts;
    const Json values = parseJsonLenient(*probe.values);
    if (!values.is_array() || values.size() < dateKeys)
        return facts;
    // The first non-null value of each group, as the row readers take it.
    const auto firstOf = [&values](std::size_t from, std::size_t to) -> const Json* {
        for (std::size_t i = from; i < to && i < values.size(); ++i) {
            if (!values[i].is_null())
                return &values[i];
        }
        return nullptr;
    };
    if (const Json* date = firstOf(0, dateKeys))
        facts.dateText = valueText(*date);
    else
        facts.dateText = probe.createdAt.value_or(std::string());
    // With dateKeys 2, the list [null, "2024-05-03", null, "u1"] gives that date and uuid "u1".
    // Without a uuid value, the local id serves only when entity_uuid is NULL; an empty
    // entity_uuid is taken as it is.
    if (const Json* uuid = firstOf(dateKeys, values.size()))
        facts.uuid = valueText(*uuid);
    else
        facts.uuid = probe.entityUuid ? *probe.entityUuid : probe.localId.value_or(std::string());
    facts.known = true;
    facts.mayBeInRange = OperationsReportService::_inRange(facts.dateText, range);
    return facts;
}

std::vector<std::int64_t> OperationsReportRowProbe::rowsToDecode(const std::vector<Facts>& rows, bool claimsUuid)
{
    // Two passes are needed because a row sharing a claimed uuid may come before the row that
    // claims it. If A is out of range with "u1", B in range with "u1" and C out of range with
    // "u2", the result is A and B when claimsUuid is true, and B alone otherwise.
    std::vector<bool> kept(rows.size(), false);
    std::unordered_set<std::string> claimed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Facts& row = rows[i];
        if (row.known && !row.mayBeInRange)
            continue;
        // A row of unknown uuid might lose its place to any earlier row.
        if (!row.known && claimsUuid) {
            std::vector<std::int64_t> all;
            all.reserve(rows.size());
            for (const Facts& each : rows)
                all.push_back(each.rowId);
            return all;
        }
        kept[i] = true;
        if (claimsUuid && !row.uuid.empty())
            claimed.insert(row.uuid);
    }
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Empty uuids never match, so rows without one are not tied together.
        if (kept[i] || (claimsUuid && !rows[i].uuid.empty() && claimed.count(rows[i].uuid) != 0))
            ids.push_back(rows[i].rowId);
    }
    return ids;
}
