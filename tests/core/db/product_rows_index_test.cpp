/*
 * Runs ProductRowsIndex against the fixture's local_entities table. One test reads SQLite's query
 * plans, so it fails when an index stops serving a statement even if the rows returned would still
 * be right; the other checks the pages handed to a callback. Both take an executor from
 * databaseSafely() and await ensure() before they query.
 */
#include "core/db/product_rows_index.h"

#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

class ProductRowsIndexTest : public EntityStoreTest {
public:
    // Joins the detail text of each plan step, one per line. EXPLAIN QUERY PLAN only describes the
    // statement, so the table can stay empty.
    static std::string planOf(const std::string& sql)
    {
        std::string plan;
        for (const Json& step : rows(QString::fromStdString("EXPLAIN QUERY PLAN " + sql)))
            plan += step.at("detail").get<std::string>() + "\n";
        return plan;
    }
};

// Once made, the product statements of the identity passes read the server
// ids from their index alone, and the list reads the rows in order without a
// sort: each names the product resources exactly as the indexes do.
TEST_F(ProductRowsIndexTest, ProductStatementsUseTheirIndexes)
{
    const DbExecutor connection = awaitTask(db().databaseSafely());
    awaitTask(ProductRowsIndex::ensure(connection));
    // A repeated call must neither fail nor add to the two indexes counted below.
    awaitTask(ProductRowsIndex::ensure(connection));
    ASSERT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_local_entities_product_%'"), 2);

    const std::vector<std::string> serverIdStatements = {
        "SELECT server_id FROM local_entities WHERE resource IN ('products','product','produits') AND server_id IS "
        "NOT NULL AND server_id <> '' GROUP BY server_id HAVING COUNT(DISTINCT entity_uuid) > 1 ORDER BY MIN(rowid)",
        "SELECT server_id, entity_uuid FROM local_entities WHERE resource IN ('products','product','produits') AND "
        "server_id IS NOT NULL AND server_id <> '' ORDER BY rowid"};
    for (const std::string& sql : serverIdStatements) {
        // SQLite prints COVERING only when the index holds each column used, so the second
        // statement needs entity_uuid in it beside server_id.
        EXPECT_NE(planOf(sql).find("COVERING INDEX idx_local_entities_product_server_id"), std::string::npos)
            << sql << "\n" << planOf(sql);
    }
    // The whole plan is compared because a sort would show up as an extra step.
    EXPECT_EQ(planOf(std::string("SELECT payload, rowid FROM local_entities WHERE ") + ProductRowsIndex::kProductResources
                     + " AND resource = 'products' ORDER BY created_at ASC, rowid ASC"),
              "SEARCH local_entities USING INDEX idx_local_entities_product_order (resource=?)\n");
}

// Rows come in creation order, equal times in row id order, in pages of the
// size asked (the last one short), and only those of the resource named.
TEST_F(ProductRowsIndexTest, PagesFollowTheReadingOrder)
{
    // With pages of two, the three equal times straddle a page boundary: tie-a ends the first page
    // and tie-b opens the second. Resuming by time alone would skip or repeat rows there.
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"late", "2024-03-01T00:00:00.000Z"}, {"first", "2024-01-01T00:00:00.000Z"},
        {"tie-a", "2024-02-01T00:00:00.000Z"}, {"tie-b", "2024-02-01T00:00:00.000Z"},
        {"tie-c", "2024-02-01T00:00:00.000Z"}};
    for (const auto& [id, createdAt] : stored)
        putRow({.id = id, .resource = "products", .payload = "{\"nom\":\"" + id + "\"}", .createdAt = createdAt});
    // The oldest row of all, so it would lead the first page if the resource were not filtered.
    putRow({.id = "other", .resource = "produits", .createdAt = "2023-01-01T00:00:00.000Z"});
    const DbExecutor connection = awaitTask(db().databaseSafely());
    awaitTask(ProductRowsIndex::ensure(connection));

    auto read = [](SqliteConnection& sqlite) {
        std::vector<std::vector<std::string>> pages;
        ProductRowsIndex::readPages(sqlite, "products", 2, [&pages](std::vector<LeanMovementReader::RawRow>&& page) {
            std::vector<std::string> ids;
            for (const LeanMovementReader::RawRow& row : page)
                ids.push_back(row.localId.value_or("") + "|" + row.payloadText);
            pages.push_back(ids);
        });
        return pages;
    };
    const auto pages = awaitTask(connection.run(std::move(read)));

    EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{R"(first|{"nom":"first"})", R"(tie-a|{"nom":"tie-a"})"},
                                                           {R"(tie-b|{"nom":"tie-b"})", R"(tie-c|{"nom":"tie-c"})"},
                                                           {R"(late|{"nom":"late"})"}}));
}

} // namespace
