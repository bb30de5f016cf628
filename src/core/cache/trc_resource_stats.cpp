#include "core/cache/trc_resource_stats.h"

#include "core/db/db_executor.h"
#include "core/db/sql_args.h"
#include "core/db/sqlite_connection.h"

#include <sqlite3.h>

#include <set>
#include <stdexcept>
#include <string>

namespace {

// A value that only rises, as MAX over the rows would (NULLs ignored).
std::string raised(const std::string& stat, const std::string& value)
{
    return "CASE WHEN " + value + " IS NULL THEN " + stat + " WHEN " + stat + " IS NULL OR " + value + " > " + stat +
           " THEN " + value + " ELSE " + stat + " END";
}

struct Column {
    const char* stat;
    const char* column;
};
constexpr Column kColumns[] = {{"u", "updated_at"}, {"s", "synced_at"}, {"v", "sync_version"}};

// 1 when the row waits to be synchronised, else 0: a sum of it is the
// pending count. `row` is "new.", "old." or "" (the row a query reads).
std::string pending(const std::string& row)
{
    return "(CASE WHEN " + row + "sync_status IS NULL OR " + row +
           "sync_status NOT IN ('synced', 'sandbox_only') THEN 1 ELSE 0 END)";
}

std::string version(const std::string& row)
{
    return "COALESCE(" + row + "sync_version, 0)";
}

std::string added(const char* row)
{
    const std::string prefix = std::string(row) + ".";
    std::string sql = "INSERT INTO trc_resource_stats (resource, c, u, s, v, p, w) VALUES (" + std::string(row) +
                      ".resource, 1, " + row + ".updated_at, " + row + ".synced_at, " + row + ".sync_version, " +
                      pending(prefix) + ", " + version(prefix) +
                      ") ON CONFLICT(resource) DO UPDATE SET c = c + 1, p = p + excluded.p, w = w + excluded.w";
    for (const Column& c : kColumns)
        sql += std::string(", ") + c.stat + " = " + raised(c.stat, std::string("excluded.") + c.stat);
    return sql + ";";
}

// The latest values stay where they were: counting them again would read the
// resource's rows once per row deleted. The sums are exact.
std::string removed()
{
    return "UPDATE trc_resource_stats SET c = c - 1, p = p - " + pending("old.") + ", w = w - " + version("old.") +
           " WHERE resource = old.resource;";
}

std::string inPlace()
{
    std::string sql = "UPDATE trc_resource_stats SET p = p - " + pending("old.") + " + " + pending("new.") +
                      ", w = w - " + version("old.") + " + " + version("new.");
    for (const Column& c : kColumns)
        sql += std::string(", ") + c.stat + " = " + raised(c.stat, std::string("new.") + c.column);
    return sql + " WHERE resource = new.resource;";
}

const std::vector<std::string>& triggers()
{
    static const std::vector<std::string> sql = {
        "CREATE TRIGGER trc_resource_stats_insert AFTER INSERT ON local_entities BEGIN " + added("new") + " END",
        "CREATE TRIGGER trc_resource_stats_delete AFTER DELETE ON local_entities BEGIN " + removed() + " END",
        "CREATE TRIGGER trc_resource_stats_update AFTER UPDATE ON local_entities WHEN old.resource IS new.resource "
        "BEGIN " + inPlace() + " END",
        // A row moved to another resource leaves one and joins the other.
        "CREATE TRIGGER trc_resource_stats_move AFTER UPDATE ON local_entities WHEN old.resource IS NOT new.resource "
        "BEGIN " + removed() + " " + added("new") + " END"};
    return sql;
}

constexpr const char* kTriggerNames[] = {"trc_resource_stats_insert", "trc_resource_stats_delete",
                                         "trc_resource_stats_update", "trc_resource_stats_move"};

// The figures counted from the rows, as the triggers keep them.
std::string counted()
{
    return "SELECT resource, COUNT(*) AS c, MAX(updated_at) AS u, MAX(synced_at) AS s, MAX(sync_version) AS v, SUM(" +
           pending("") + ") AS p, SUM(" + version("") + ") AS w FROM local_entities";
}

void exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "TRC_RESOURCE_STATS_FAILED";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// On the worker: the table and its four triggers, made whole or not at all;
// made again when a trigger is missing or the counts disagree with the rows
// (rows replaced while recursive triggers were off).
void ensure(SqliteConnection& connection)
{
    sqlite3* db = connection.handle();
    // A row replaced by INSERT OR REPLACE (the backup restore) leaves through
    // the delete trigger only with recursive triggers on; no trigger of this
    // file writes the table it watches.
    exec(db, "PRAGMA recursive_triggers = ON");
    // The fingerprint's latest queue update is read from the end of this
    // index instead of a pass over every queue row.
    if (connection.queryFirst("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_queue'"))
        exec(db, "CREATE INDEX IF NOT EXISTS idx_sync_queue_updated_at ON sync_queue(updated_at)");
    // A table made before the sums were kept (no columns p and w) is made again.
    const std::optional<Json> present = connection.queryFirst(
        "SELECT (SELECT COUNT(*) FROM pragma_table_info('trc_resource_stats') WHERE name IN ('p', 'w')) AS t, "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?, ?, ?, ?)) AS g",
        Json::array({kTriggerNames[0], kTriggerNames[1], kTriggerNames[2], kTriggerNames[3]}));
    if (present && present->at("t") == 2 && present->at("g") == 4) {
        // One count from the smallest index, once per connection.
        const std::optional<Json> agree = connection.queryFirst(
            "SELECT (SELECT COALESCE(SUM(c), 0) FROM trc_resource_stats) = (SELECT COUNT(*) FROM local_entities) AS ok");
        if (agree && agree->at("ok") == 1)
            return;
    }
    const bool outer = !connection.inTransaction();
    if (outer)
        exec(db, "BEGIN IMMEDIATE");
    try {
        for (const char* name : kTriggerNames)
            exec(db, std::string("DROP TRIGGER IF EXISTS ") + name);
        exec(db, "DROP TABLE IF EXISTS trc_resource_stats");
        exec(db, "CREATE TABLE trc_resource_stats (resource TEXT PRIMARY KEY, c INTEGER NOT NULL DEFAULT 0, u, s, v, "
                 "p INTEGER NOT NULL DEFAULT 0, w NOT NULL DEFAULT 0)");
        exec(db, std::string("INSERT INTO trc_resource_stats (resource, c, u, s, v, p, w) ") + counted() +
                     " WHERE resource IS NOT NULL GROUP BY resource");
        for (const std::string& trigger : triggers())
            exec(db, trigger);
        if (outer)
            exec(db, "COMMIT");
    } catch (...) {
        if (outer)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::string restricted(const char* head, const std::vector<std::string>& resources, const char* tail)
{
    std::string sql = head;
    if (!resources.empty())
        sql += " AND resource IN (" + toStd(sqlPlaceholders(static_cast<int>(resources.size()))) + ")";
    return sql + tail;
}

Json argsOf(const std::vector<std::string>& resources)
{
    Json args = Json::array();
    for (const std::string& resource : resources)
        args.push_back(resource);
    return args;
}

// Connections whose file was checked once (a file changes only through its
// own connection, and a rebuilt table is made again at the next open).
std::set<quint64>& checkedConnections()
{
    static std::set<quint64> ids;
    return ids;
}

// `sql` on the figures, the file checked first once per connection.
QCoro::Task<std::vector<Json>> queryChecked(const DbExecutor& db, std::string sql, Json args)
{
    const bool check = !checkedConnections().contains(db.connectionId());
    auto job = [check, sql = std::move(sql), args = std::move(args)](SqliteConnection& connection) {
        if (check)
            ensure(connection);
        return connection.query(sql, args);
    };
    std::vector<Json> rows = co_await db.run(std::move(job));
    checkedConnections().insert(db.connectionId());
    co_return rows;
}

} // namespace

QCoro::Task<std::vector<Json>> TrcResourceStats::read(const DbExecutor& db, std::vector<std::string> resources)
{
    co_return co_await queryChecked(db,
                                    restricted("SELECT resource, c, u, s, v, p, w FROM trc_resource_stats WHERE c > 0",
                                               resources, " ORDER BY resource ASC"),
                                    argsOf(resources));
}

QCoro::Task<std::vector<Json>> TrcResourceStats::readExact(const DbExecutor& db, std::vector<std::string> lowerNames)
{
    if (lowerNames.empty())
        co_return std::vector<Json>();
    // lower() as SQLite spells it (ASCII letters only): a resource stored as
    // "Sales" is listed under its own name, as a grouped count lists it.
    std::string sql = "SELECT resource, c, (SELECT MAX(updated_at) FROM local_entities AS e "
                      "WHERE e.resource = trc_resource_stats.resource) AS u, p, w FROM trc_resource_stats "
                      "WHERE c > 0 AND lower(resource) IN (" +
                      toStd(sqlPlaceholders(static_cast<int>(lowerNames.size()))) + ")";
    co_return co_await queryChecked(db, sql + " ORDER BY resource ASC", argsOf(lowerNames));
}

QCoro::Task<std::vector<Json>> TrcResourceStats::count(const DbExecutor& db, std::vector<std::string> resources)
{
    auto job = [resources = std::move(resources)](SqliteConnection& connection) {
        return connection.query(restricted((counted() + " WHERE resource IS NOT NULL").c_str(), resources,
                                           " GROUP BY resource ORDER BY resource ASC"),
                                argsOf(resources));
    };
    co_return co_await db.run(std::move(job));
}
