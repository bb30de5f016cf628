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
    static std::string planOf(const std::string& sql)
    {
        std::string plan;
        for (const Json& step : rows(QString::fromStdString("EXPLAIN QUERY PLAN " + sql)))
            plan += step.at("detail").get<std::string>() + "\n";
        return plan;
    }
};

// Once made, the product statements of the identity passes and of the list
// read the index alone: their condition names the product resources exactly
// as the index does.
TEST_F(ProductRowsIndexTest, ProductStatementsReadTheIndexAlone)
{
    const DbExecutor connection = awaitTask(db().databaseSafely());
    awaitTask(ProductRowsIndex::ensure(connection));
    awaitTask(ProductRowsIndex::ensure(connection));
    ASSERT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_local_entities_product_rows'"), 1);

    const std::vector<std::string> statements = {
        "SELECT server_id FROM local_entities WHERE resource IN ('products','product','produits') AND server_id IS NOT "
        "NULL AND server_id <> '' GROUP BY server_id HAVING COUNT(DISTINCT entity_uuid) > 1 ORDER BY MIN(rowid)",
        "SELECT server_id, entity_uuid FROM local_entities WHERE resource IN ('products','product','produits') AND "
        "server_id IS NOT NULL AND server_id <> '' ORDER BY rowid",
        std::string("SELECT rowid FROM local_entities WHERE ") + ProductRowsIndex::kProductResources
            + " AND resource = 'products' ORDER BY created_at ASC, rowid ASC"};
    for (const std::string& sql : statements)
        EXPECT_NE(planOf(sql).find("COVERING INDEX idx_local_entities_product_rows"), std::string::npos) << sql;
}

// Rows come in creation order, equal times in row id order, in pages of the
// size asked (the last one short), and only those of the resource named.
TEST_F(ProductRowsIndexTest, PagesFollowTheReadingOrder)
{
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"late", "2024-03-01T00:00:00.000Z"}, {"first", "2024-01-01T00:00:00.000Z"},
        {"tie-a", "2024-02-01T00:00:00.000Z"}, {"tie-b", "2024-02-01T00:00:00.000Z"},
        {"tie-c", "2024-02-01T00:00:00.000Z"}};
    for (const auto& [id, createdAt] : stored)
        putRow({.id = id, .resource = "products", .payload = "{\"nom\":\"" + id + "\"}", .createdAt = createdAt});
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
