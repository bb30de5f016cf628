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

QCoro::Task<std::vector<Json>> exactFigures(std::vector<std::string> lowerNames)
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    co_return co_await TrcResourceStats::readExact(db, std::move(lowerNames));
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
    static std::vector<Json> exact(std::vector<std::string> lowerNames)
    {
        return awaitTask(exactFigures(std::move(lowerNames)));
    }
    // The figures as one grouped count of the rows gives them, the names
    // compared lower-cased.
    static std::vector<Json> groupedCount(const std::string& inList)
    {
        return rows(QString::fromStdString(
            "SELECT resource, COUNT(*) AS c, MAX(updated_at) AS u, SUM(CASE WHEN sync_status IS NULL OR sync_status "
            "NOT IN ('synced', 'sandbox_only') THEN 1 ELSE 0 END) AS p, SUM(COALESCE(sync_version, 0)) AS w "
            "FROM local_entities WHERE lower(resource) IN (" + inList + ") GROUP BY resource ORDER BY resource ASC"));
    }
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
        "UPDATE local_entities SET sync_status = 'sandbox_only', sync_version = NULL WHERE id = 's1'",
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

// The exact figures follow the rows where the kept latest update cannot: the
// newest row deleted, a date moved back, a row replaced; and names differing
// only by letter case stay apart, as a grouped count keeps them.
TEST_F(TrcResourceStatsTest, ExactFiguresEqualAGroupedCountAfterEveryKindOfWrite)
{
    putRow({"s1", "sales", "{}", "synced", "u1", std::nullopt, "2024-01-02T00:00:00.000Z"});
    putRow({"s2", "sales", "{}", "pending", "u2", std::nullopt, "2024-03-01T00:00:00.000Z"});
    putRow({"S3", "Sales", "{}", "pending", "u3", std::nullopt, "2024-02-01T00:00:00.000Z"});
    putRow({"m1", "stock_movements", "{}", "sandbox_only", "m1"});
    putRow({"c1", "clients", "{}", "pending", "c1"});
    const std::vector<std::string> names{"sales", "stock_movements"};
    const std::string inList = "'sales', 'stock_movements'";
    EXPECT_EQ(exact(names), groupedCount(inList));

    const char* const writes[] = {
        "DELETE FROM local_entities WHERE id = 's2'",
        "UPDATE local_entities SET updated_at = '2023-01-01' WHERE id = 's1'",
        "UPDATE local_entities SET sync_version = NULL, sync_status = 'synced' WHERE id = 'S3'",
        "INSERT OR REPLACE INTO local_entities (id, resource, payload, sync_status, sync_version, created_at, "
        "updated_at) VALUES ('s1', 'sales', '{}', 'pending', 7, '2024-01-02', '2022-05-05')",
        "UPDATE local_entities SET resource = 'sales' WHERE id = 'c1'",
        "UPDATE local_entities SET resource = 'clients' WHERE id = 'c1'",
        "DELETE FROM local_entities WHERE resource = 'stock_movements'",
    };
    for (const char* write : writes) {
        exec(QString::fromLatin1(write));
        EXPECT_EQ(exact(names), groupedCount(inList)) << write;
    }
    EXPECT_TRUE(exact({}).empty());

    // The latest update comes from the end of the resource's rows in an index.
    std::string plan;
    for (const Json& row : rows(QStringLiteral("EXPLAIN QUERY PLAN SELECT MAX(updated_at) FROM local_entities "
                                               "WHERE resource = 'sales'")))
        plan += row.at("detail").get<std::string>() + "\n";
    EXPECT_NE(plan.find("idx_local_entities_resource_updated_at"), std::string::npos) << plan;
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

// A file whose table was made before the pending count and the version sum
// were kept (its triggers whole, its counts right) gets the table again.
TEST_F(TrcResourceStatsTest, OlderTableWithoutTheSumsIsMadeAgain)
{
    putRow({"s1", "sales"});
    kept();
    for (const char* name : {"insert", "delete", "update", "move"})
        exec(QStringLiteral("DROP TRIGGER trc_resource_stats_%1").arg(QLatin1String(name)));
    exec("DROP TABLE trc_resource_stats");
    exec("CREATE TABLE trc_resource_stats (resource TEXT PRIMARY KEY, c INTEGER NOT NULL DEFAULT 0, u, s, v)");
    exec("INSERT INTO trc_resource_stats (resource, c) VALUES ('sales', 1)");
    exec("CREATE TRIGGER trc_resource_stats_insert AFTER INSERT ON local_entities BEGIN "
         "UPDATE trc_resource_stats SET c = c + 1 WHERE resource = new.resource; END");
    for (const char* name : {"delete", "update", "move"})
        exec(QStringLiteral("CREATE TRIGGER trc_resource_stats_%1 AFTER DELETE ON local_entities BEGIN "
                            "SELECT 1; END").arg(QLatin1String(name)));
    putRow({"s2", "sales", "{}", "synced"});
    awaitTask(LocalDatabase::instance().close());
    EXPECT_EQ(kept(), counted());
    EXPECT_EQ(kept().front().at("p"), 1);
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
