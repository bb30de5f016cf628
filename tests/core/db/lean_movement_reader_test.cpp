#include "core/db/lean_movement_reader.h"

#include "core/db/sqlite_connection.h"
#include "core/platform/preferences_store.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class LeanMovementReaderTest : public EntityStoreTest {
public:
    // Rows of several pages in one transaction: creation times with many ties,
    // demo rows, a payload that is not JSON, another resource.
    static void putManyRows(int count)
    {
        auto write = [count](SqliteConnection& connection) {
            connection.execute("BEGIN");
            for (int i = 0; i < count; ++i) {
                const std::string id = "row-" + std::to_string(i);
                std::string payload = R"({"mouvement_uuid":"m-)" + std::to_string(i) + R"("})";
                std::string status = "pending";
                if (i % 7 == 0)
                    status = "sandbox_only";
                if (i % 11 == 0)
                    payload = R"({"mouvement_uuid":"d-)" + std::to_string(i) + R"(","is_demo":true})";
                if (i % 13 == 0)
                    payload = "not json";
                const std::string resource = i % 17 == 0 ? "caisse_movements" : "stock_movements";
                // Creation times go backwards in blocks of ties.
                const std::string createdAt = "2024-01-01T00:" + std::to_string(10 + (count - i) / 40) + ":00.000Z";
                connection.execute(
                    "INSERT INTO local_entities (id, resource, payload, entity_uuid, tenant_id, device_id, "
                    "sync_version, sync_status, created_at, updated_at) VALUES (?, ?, ?, ?, '', '', 1, ?, ?, ?)",
                    sqlArgs(id, resource, payload, "e-" + std::to_string((i * 7919) % count), status, createdAt,
                            createdAt));
            }
            connection.execute("COMMIT");
        };
        testsupport::awaitTask(db().run(std::move(write)));
    }

    static std::vector<Json> leanPayloads()
    {
        return testsupport::awaitTask(LeanMovementReader::read<Json>(
            db(), "stock_movements", [](const Json& payload) { return std::optional<Json>(payload); }));
    }

    static std::vector<Json> wholePayloads()
    {
        std::vector<Json> payloads;
        for (const Json& row : testsupport::awaitTask(entities().getEntitiesByResource("stock_movements")))
            payloads.push_back(row.at("payload"));
        return payloads;
    }
};

// Same rows, same order and same demo filter as the whole-row reader, across pages.
TEST_F(LeanMovementReaderTest, MatchesWholeRowReader)
{
    putManyRows(static_cast<int>(LeanMovementReader::kPageSize) * 2 + 300);

    const std::vector<Json> lean = leanPayloads();
    EXPECT_GT(lean.size(), LeanMovementReader::kPageSize);
    EXPECT_EQ(lean, wholePayloads());

    PreferencesStore::instance().setBool("tiravend_sandbox_active", true);
    const std::vector<Json> demo = leanPayloads();
    EXPECT_FALSE(demo.empty());
    EXPECT_EQ(demo, wholePayloads());
}

// Rows read by id over more pages than are decoded at once come back in the
// order of the ids given (not the file's), the hidden workspace's rows and
// ids of no row left out, as one read of all those rows gives them.
TEST_F(LeanMovementReaderTest, ReadIdsKeepsTheGivenOrderAcrossPages)
{
    putManyRows(static_cast<int>(LeanMovementReader::kPageSize * (LeanMovementReader::kPagesInFlight + 1)) + 5);
    std::vector<std::int64_t> ids =
        testsupport::awaitTask(LeanMovementReader::rowIds(db(), QStringLiteral("stock_movements")));
    std::reverse(ids.begin(), ids.end());
    std::rotate(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 3), ids.end());
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2), 9999999);

    std::vector<std::int64_t> expected;
    for (const LeanMovementReader::RawRow& row : testsupport::awaitTask(LeanMovementReader::rawRows(db(), ids))) {
        if (LeanMovementReader::visiblePayload(row, false))
            expected.push_back(row.rowId);
    }
    std::function<std::optional<std::int64_t>(const LeanMovementReader::RawRow&, const Json&)> rowIdOf =
        [](const LeanMovementReader::RawRow& row, const Json&) { return std::optional<std::int64_t>(row.rowId); };
    const std::vector<std::int64_t> read =
        testsupport::awaitTask(LeanMovementReader::readIds<std::int64_t>(db(), ids, std::move(rowIdOf)));
    ASSERT_GT(ids.size(), LeanMovementReader::kPageSize * LeanMovementReader::kPagesInFlight);
    EXPECT_GT(read.size(), LeanMovementReader::kPageSize);
    EXPECT_EQ(read, expected);
}

// Rows the reducer gives nothing for are left out; no rows give an empty list.
TEST_F(LeanMovementReaderTest, ReducerKeepsWhatItReturns)
{
    EXPECT_TRUE(leanPayloads().empty());
    putRow({.id = "a", .resource = "stock_movements", .payload = R"({"mouvement_uuid":"m-1"})"});
    putRow({.id = "b", .resource = "stock_movements", .payload = R"({"other":1})"});
    const auto uuids = testsupport::awaitTask(LeanMovementReader::read<std::string>(
        db(), "stock_movements", [](const Json& payload) -> std::optional<std::string> {
            if (!payload.contains("mouvement_uuid"))
                return std::nullopt;
            return payload.at("mouvement_uuid").get<std::string>();
        }));
    EXPECT_EQ(uuids, std::vector<std::string>{"m-1"});
}

// Rows holding a word, in any case of its letters; LIKE's own wildcards in the
// word are plain characters; other resources are not read.
TEST_F(LeanMovementReaderTest, RowIdsHoldingAWord)
{
    putRow({.id = "a", .resource = "caisse_movements", .payload = R"({"source_type":"Depense"})"});
    putRow({.id = "b", .resource = "caisse_movements", .payload = R"({"source_type":"facture"})"});
    putRow({.id = "c", .resource = "caisse_movements", .payload = R"({"motif":"DEPENSE 50%"})"});
    putRow({.id = "d", .resource = "cash_movements", .payload = R"({"source_type":"depense"})"});
    putRow({.id = "e", .resource = "caisse_movements", .payload = R"({"motif":"50 pct"})"});
    const auto holding = [](const char* text) {
        std::vector<std::string> ids;
        for (const std::int64_t rowId : testsupport::awaitTask(
                 LeanMovementReader::rowIdsHolding(db(), QStringLiteral("caisse_movements"), text)))
            ids.push_back(texts("SELECT id FROM local_entities WHERE rowid = ?", sqlArgs(rowId)).at(0));
        std::sort(ids.begin(), ids.end()); // equal creation times come in no set order
        return ids;
    };
    EXPECT_EQ(holding("depense"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(holding("50%"), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(holding("5_ pct").empty());
}

} // namespace
