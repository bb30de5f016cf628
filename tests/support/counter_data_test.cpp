#include "support/counter_data.h"

#include "core/db/sqlite_connection.h"
#include "support/local_database_fixture.h"

#include <gtest/gtest.h>

namespace {

using benchdata::CounterFileCounts;
using benchdata::CounterSize;

class CounterDataTest : public LocalDatabaseTest {
public:
    static qint64 stockRows(const char* where)
    {
        return integer(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE resource = 'stock_movements' AND ") +
                       QLatin1String(where));
    }
};

// The small counter file: every kind of row in its number, each sale with its
// movements and receipt, the server's echoes and copies beside the local rows,
// and about one row in ten waiting for the server with its queue row.
TEST_F(CounterDataTest, SmallFileHoldsItsRowsEchoesAndCopies)
{
    testsupport::awaitTask(db().init(QStringLiteral("counter-s@example.com")));
    const benchdata::CounterScale& scale = benchdata::counterScale(CounterSize::S);
    const CounterFileCounts counts = testsupport::awaitTask(
        db().run([&scale](SqliteConnection& connection) { return benchdata::writeCounterFile(connection, scale); }),
        std::chrono::seconds(60)); // tens of thousands of rows, each kept in its indexes

    const auto resourceCount = [](const char* resource) {
        return integer(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE resource = ?"), sqlArgs(resource));
    };
    EXPECT_EQ(resourceCount("products"), 1000);
    EXPECT_EQ(resourceCount("clients"), 200);
    EXPECT_EQ(resourceCount("caisses"), 20);
    EXPECT_EQ(resourceCount("sales"), 5000);
    // The history, then one movement per sale line and one receipt per sale.
    const qint64 lines = integer(QStringLiteral(
        "SELECT SUM(json_array_length(payload, '$.lignes')) FROM local_entities WHERE resource = 'sales'"));
    EXPECT_GE(lines, 5000);
    EXPECT_LE(lines, 25000);
    EXPECT_EQ(resourceCount("stock_movements"), 10000 + lines);
    EXPECT_EQ(resourceCount("caisse_movements"), 10000 + 5000);
    EXPECT_EQ(static_cast<qint64>(counts.stockMovements), 10000 + lines);
    EXPECT_EQ(static_cast<qint64>(counts.saleMovements), lines);

    // Each sale line has its movement under the sale's key, each sale its receipt.
    EXPECT_EQ(integer(QStringLiteral(
                  "SELECT COUNT(*) FROM local_entities WHERE resource = 'stock_movements' AND entity_uuid GLOB 'pos:sale:*' "
                  "AND json_extract(payload, '$.sale_uuid') IN (SELECT entity_uuid FROM local_entities WHERE resource = 'sales')")),
              lines);
    EXPECT_EQ(integer(QStringLiteral(
                  "SELECT COUNT(*) FROM local_entities WHERE resource = 'caisse_movements' "
                  "AND json_extract(payload, '$.type') = 'ENCAISSEMENT_VENTE' AND entity_uuid IN "
                  "(SELECT 'caisse:sale:' || entity_uuid FROM local_entities WHERE resource = 'sales')")),
              5000);

    // Echoes: the server's own movement of a local sale, naming the sale in its
    // reason or carrying its number.
    const qint64 echoes = stockRows("json_extract(payload, '$.type') = 'VENTE' AND entity_uuid NOT GLOB 'pos:sale:*' "
                                    "AND entity_uuid NOT GLOB 'POS:SALE:*'");
    EXPECT_GT(echoes, 0);
    EXPECT_EQ(echoes, static_cast<qint64>(counts.echoes));
    EXPECT_GT(stockRows("json_extract(payload, '$.motif') GLOB 'Vente pos:sale:*'"), 0);
    // Server copies: a local movement again with its uuid in capitals.
    const qint64 copies = stockRows("entity_uuid GLOB 'POS:SALE:*' AND lower(entity_uuid) IN "
                                    "(SELECT entity_uuid FROM local_entities WHERE resource = 'stock_movements')");
    EXPECT_GT(copies, 0);
    EXPECT_EQ(copies, static_cast<qint64>(counts.serverCopies));
    // Business copies: a count sent twice without a uuid.
    const qint64 doubled = integer(QStringLiteral(
        "SELECT COUNT(*) FROM (SELECT json_extract(payload, '$.reference') AS r FROM local_entities "
        "WHERE resource = 'stock_movements' AND json_extract(payload, '$.mouvement_uuid') IS NULL "
        "GROUP BY r HAVING COUNT(*) > 1)"));
    EXPECT_GT(doubled, 0);
    EXPECT_EQ(doubled, static_cast<qint64>(counts.businessCopies));

    // About one row in ten unsynced, each with its queue row and pending acknowledgement.
    const qint64 rows = integer(QStringLiteral("SELECT COUNT(*) FROM local_entities"));
    const qint64 pending = integer(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE sync_status = 'pending'"));
    EXPECT_GT(pending, rows / 20);
    EXPECT_LT(pending, rows / 7);
    EXPECT_EQ(integer(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE sync_status = 'pending' AND id IN "
                                     "(SELECT q.local_id FROM sync_queue q JOIN sync_ack a ON a.sync_id = q.id "
                                     "WHERE q.status = 'pending' AND a.status = 'pending')")),
              pending);
    EXPECT_EQ(integer(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), pending);
    EXPECT_EQ(static_cast<qint64>(counts.queued), pending);
}

// The same size and seed always give the same rows.
TEST_F(CounterDataTest, SameSeedSameRows)
{
    const auto movements = benchdata::generateCounterData({50, 500, 7}).mouvements;
    const auto again = benchdata::generateCounterData({50, 500, 7}).mouvements;
    ASSERT_EQ(movements.size(), again.size());
    for (std::size_t i = 0; i < movements.size(); ++i)
        EXPECT_EQ(movements[i].toJson(), again[i].toJson()) << i;
}

} // namespace
