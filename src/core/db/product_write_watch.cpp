#include "core/db/product_write_watch.h"

#include "core/db/local_database_schema.h"
#include "core/db/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace {

// Changes kept for caches that patch themselves; past this a cache reads everything again.
constexpr std::size_t kKeptChanges = 4096;

std::mutex g_mutex;
std::atomic<quint64> g_productVersion{0};
// (version, row id) of each change, oldest first; complete for versions above g_knownFrom.
std::deque<std::pair<quint64, std::int64_t>> g_changes;
quint64 g_knownFrom = 0;
// The product rows the transaction open on this worker's connection wrote (one
// connection per worker thread): a rollback takes them back, which is a change too.
thread_local std::vector<std::int64_t> t_productRows;
thread_local bool t_productWritten = false;

// Under g_mutex.
void noteChangeLocked(std::int64_t row)
{
    const quint64 version = g_productVersion.fetch_add(1) + 1;
    g_changes.emplace_back(version, row);
    if (g_changes.size() > kKeptChanges) {
        g_knownFrom = g_changes.front().first;
        g_changes.pop_front();
    }
}

// Under g_mutex: every earlier change is forgotten.
void forgetChangesLocked()
{
    g_knownFrom = g_productVersion.fetch_add(1) + 1;
    g_changes.clear();
}

void noteProductWrite(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    const std::lock_guard lock(g_mutex);
    t_productWritten = true;
    for (int i = 0; i < argc; ++i) {
        const std::int64_t row = sqlite3_value_int64(argv[i]);
        noteChangeLocked(row);
        if (t_productRows.size() < kKeptChanges)
            t_productRows.push_back(row);
    }
    sqlite3_result_null(context);
}

int noteCommit(void*)
{
    t_productWritten = false;
    t_productRows.clear();
    return 0;
}

// A cache built from product rows that a rollback then took back must read
// them again; a rollback that took back no product (a refused sale) keeps it.
void noteRollback(void*)
{
    if (t_productWritten) {
        const std::lock_guard lock(g_mutex);
        if (t_productRows.size() >= kKeptChanges) {
            forgetChangesLocked();
        } else {
            for (const std::int64_t row : t_productRows)
                noteChangeLocked(row);
        }
    }
    t_productWritten = false;
    t_productRows.clear();
}

constexpr const char* kProducts = "('products', 'product', 'produits')";

} // namespace

void ProductWriteWatch::install(SqliteConnection& connection)
{
    {
        const std::lock_guard lock(g_mutex);
        forgetChangesLocked();
    }
    if (!LocalDatabaseSchema::hasTable(connection, "local_entities"))
        return;
    sqlite3_commit_hook(connection.handle(), &noteCommit, nullptr);
    sqlite3_rollback_hook(connection.handle(), &noteRollback, nullptr);
    sqlite3_create_function_v2(connection.handle(), "tiravend_note_product_write", -1, SQLITE_UTF8, nullptr,
                               &noteProductWrite, nullptr, nullptr, nullptr);
    const std::string products = kProducts;
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS product_write_insert AFTER INSERT ON main.local_entities "
                       "WHEN NEW.resource IN " + products + " BEGIN SELECT tiravend_note_product_write(NEW.rowid); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS product_write_update AFTER UPDATE ON main.local_entities "
                       "WHEN OLD.resource IN " + products + " OR NEW.resource IN " + products
                       + " BEGIN SELECT tiravend_note_product_write(OLD.rowid, NEW.rowid); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS product_write_delete AFTER DELETE ON main.local_entities "
                       "WHEN OLD.resource IN " + products + " BEGIN SELECT tiravend_note_product_write(OLD.rowid); END");
}

quint64 ProductWriteWatch::version()
{
    return g_productVersion.load();
}

std::optional<std::vector<std::int64_t>> ProductWriteWatch::rowsChangedSince(quint64 version)
{
    const std::lock_guard lock(g_mutex);
    if (version < g_knownFrom)
        return std::nullopt;
    std::vector<std::int64_t> rows;
    for (auto it = g_changes.rbegin(); it != g_changes.rend() && it->first > version; ++it)
        rows.push_back(it->second);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}
