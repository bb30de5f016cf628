#include "core/cache/trc_resource_stats.h"

#include "core/db/local_database.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

QCoro::Task<std::vector<Json>> keptFigures()
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    std::vector<std::string> all;
    co_return co_await TrcResourceStats::read(db, std::move(all));
}

QCoro::Task<std::vector<Json>> countedFigures()
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    std::vector<std::string> all;
    co_return co_await TrcResourceStats::count(db, std::move(all));
}

class TrcResourceStatsTest : public EntityStoreTest {
public:
    static std::vector<Json> kept() { return awaitTask(keptFigures()); }
    static std::vector<Json> counted() { return awaitTask(countedFigures()); }
};

} // namespace

// The figures kept by the triggers equal a count of the rows after each kind of
// write that leaves the latest values where a count puts them.
TEST_F(TrcResourceStatsTest, KeptFiguresEqualACountAfterEachWrite)
{
    // Rows before the first read: the table starts from one count.
    putRow({"s1", "sales", "{}", "synced", "u1", std::nullopt, "2024-01-02T00:00:00.000Z"});
    putRow({"m1", "stock_movements", "{}", "pending", "m1"});
    EXPECT_EQ(kept(), counted());

    const char* const writes[] = {
        "INSERT INTO local_entities (id, resource, payload, sync_status, sync_version, created_at, updated_at) "
        "VALUES ('s2', 'sales', '{}', 'pending', 1, '2024-01-03', '2024-01-03')",
        "INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
        "VALUES ('c1', 'clients', '{}', 'pending', '2024-01-01', '2024-01-01')",
        "UPDATE local_entities SET updated_at = '2030-01-01' WHERE id = 's1'",
        "UPDATE local_entities SET synced_at = '2030-01-02', sync_version = 4 WHERE id = 's2'",
        "UPDATE local_entities SET sync_status = 'synced' WHERE id = 'm1'",
        // A value below the latest one leaves the figure as a count gives it.
        "UPDATE local_entities SET updated_at = '2024-06-01' WHERE id = 's2'",
        // Moved to another resource: leaves one, joins the other.
        "UPDATE local_entities SET resource = 'stock_movements' WHERE id = 'c1'",
        // A replaced row (the backup restore) counts once.
        "INSERT OR REPLACE INTO local_entities (id, resource, payload, sync_status, sync_version, synced_at, "
        "created_at, updated_at) VALUES ('s2', 'sales', '{}', 'synced', 5, '2030-01-02', '2024-01-03', '2031-01-01')",
        // A row that holds none of the latest values leaves.
        "DELETE FROM local_entities WHERE id = 'c1'",
    };
    for (const char* write : writes) {
        exec(QString::fromLatin1(write));
        EXPECT_EQ(kept(), counted()) << write;
    }

    // The last row of a resource gone: the resource is no longer listed.
    exec("DELETE FROM local_entities WHERE resource = 'stock_movements'");
    for (const Json& figure : kept())
        EXPECT_NE(figure.at("resource"), "stock_movements");
    EXPECT_EQ(kept().size(), 1u);
}

// Figures that cannot be trusted are counted again at the next connection: a
// trigger missing, or counts that disagree with the rows.
TEST_F(TrcResourceStatsTest, MadeAgainWhenATriggerIsMissingOrCountsDisagree)
{
    putRow({"s1", "sales"});
    kept();
    for (const char* damage : {"DROP TRIGGER trc_resource_stats_insert", "UPDATE trc_resource_stats SET c = 7"}) {
        exec(QString::fromLatin1(damage));
        putRow({std::string("after-") + damage, "sales"});
        awaitTask(LocalDatabase::instance().close());
        EXPECT_EQ(kept(), counted()) << damage;
        EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trc_resource_stats_%'"), 4);
    }
}

// The first read on a file makes the index the fingerprint reads the queue's
// latest update from, so that figure never passes over every queued item.
TEST_F(TrcResourceStatsTest, QueueUpdateTimeIsReadFromAnIndex)
{
    kept();
    std::string plan;
    for (const Json& row : rows(QStringLiteral("EXPLAIN QUERY PLAN SELECT MAX(updated_at) AS u FROM sync_queue")))
        plan += row.at("detail").get<std::string>() + "\n";
    EXPECT_NE(plan.find("idx_sync_queue_updated_at"), std::string::npos) << plan;
}
