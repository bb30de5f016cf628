/*
 * Creates the snapshot table and its supporting indexes, and turns column values into plain text
 * so that fingerprints can be compared as strings.
 */
#include "core/cache/trc_page_snapshot_table.h"

#include "core/db/db_executor.h"

namespace {

// Order matters: the table precedes its indexes. The last two need local_entities to exist
// already, as IF NOT EXISTS covers only the index name.
constexpr const char* kStatements[] = {
    "CREATE TABLE IF NOT EXISTS trc_page_snapshots ("
    "snapshot_key TEXT PRIMARY KEY, "
    "fingerprint TEXT NOT NULL, "
    "payload TEXT NOT NULL, "
    "source TEXT, "
    "generated_at TEXT NOT NULL, "
    "remote_verified_at TEXT, "
    "version INTEGER NOT NULL DEFAULT 1)",
    "CREATE INDEX IF NOT EXISTS idx_trc_page_snapshots_fingerprint ON trc_page_snapshots(fingerprint)",
    "CREATE INDEX IF NOT EXISTS idx_trc_page_snapshots_generated_at ON trc_page_snapshots(generated_at)",
    // The fingerprints group the entity table by resource; these let them read
    // an index instead of every payload.
    "CREATE INDEX IF NOT EXISTS idx_local_entities_fp_lower_resource ON local_entities("
    "lower(resource), resource, updated_at, sync_status, sync_version)",
    "CREATE INDEX IF NOT EXISTS idx_local_entities_fp_resource ON local_entities("
    "resource, updated_at, synced_at, sync_version)",
};

} // namespace

QCoro::Task<> TrcPageSnapshotTable::prepare(const DbExecutor& db)
{
    // The first failure stops the loop and no transaction is opened here; a repeated call passes
    // over whatever already exists.
    for (const char* statement : kStatements)
        co_await db.execute(QString::fromLatin1(statement));
}

QString TrcPageSnapshotTable::columnText(const Json& value)
{
    if (value.is_null())
        return {};
    // Must precede the dump, which would put quotes around a text; a number such as 42 simply
    // becomes "42".
    if (value.is_string())
        return toQt(value.get<std::string>());
    return toQt(value.dump());
}
