#include "services/operations_report_row_fields.h"

#include "core/db/sqlite_connection.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

class OperationsReportRowFieldsTest : public EntityStoreTest {
public:
    static std::int64_t rowIdOf(const std::string& id)
    {
        auto find = [id](SqliteConnection& connection) {
            return connection.queryFirst("SELECT rowid FROM local_entities WHERE id = ?", Json::array({id}))
                ->front()
                .get<std::int64_t>();
        };
        return awaitTask(db().run(std::move(find)));
    }
};

// SQLite hands over the keys' values of a payload it reads as a map holding
// one of them; any other payload comes whole, for the JSON reader to judge (an
// empty map is left out, a map of other keys is read). Rows come in the order
// asked, a row gone is left out, and the read leaves no transaction open.
TEST_F(OperationsReportRowFieldsTest, KeysOfReadableMapsElseTheWholePayload)
{
    struct Case {
        const char* id;
        const char* payload;
        // The JSON list handed over; none when the payload comes whole.
        std::optional<std::string> fields;
        // What the row readers see: the map of the keys, or the payload decoded.
        Json seen;
    };
    const std::vector<Case> cases{
        {"a", R"({"montant":"100,5","type":null,"autre":[1]})", R"(["100,5",null,null])", {{"montant", "100,5"}}},
        {"b", R"({"type":"SORTIE","montant":12.345678901234567})", R"([12.345678901234567,"SORTIE",null])",
         {{"montant", 12.345678901234567}, {"type", "SORTIE"}}},
        {"c", R"({"montant":"R\u00e9gl\u00e9","sync_status":"demo_only"})", std::nullopt, Json()},
        {"d", "{}", std::nullopt, Json::object()},
        {"e", R"({"autre":1})", std::nullopt, {{"autre", 1}}},
        {"f", "[1,2]", std::nullopt, Json::object()},
        {"g", "not json", std::nullopt, Json::object()},
        {"h", R"({"produit":{"nom":"Riz"},"montant":1})", R"([1,null,{"nom":"Riz"}])",
         {{"montant", 1}, {"produit", {{"nom", "Riz"}}}}},
    };
    std::vector<std::int64_t> ids;
    for (const Case& c : cases) {
        putRow({c.id, "caisse_movements", c.payload, "synced", std::nullopt, std::nullopt, "2026-03-01"});
        ids.push_back(rowIdOf(c.id));
    }
    std::reverse(ids.begin(), ids.end());
    ids.insert(ids.begin() + 2, 999999);

    const std::vector<std::string> keys{"montant", "type", "produit"};
    const std::vector<OperationsReportRowFields> rows = awaitTask(OperationsReportRowFields::read(db(), ids, keys));
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Case& c = cases[cases.size() - 1 - i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(rows[i].row.localId, std::optional<std::string>(c.id));
        EXPECT_EQ(rows[i].row.syncStatus, std::optional<std::string>("synced"));
        EXPECT_EQ(rows[i].row.createdAt, std::optional<std::string>("2026-03-01"));
        if (std::string(c.id) == "c") {
            // Holds a key: handed over, its escapes kept; its status column decides the workspace.
            EXPECT_EQ(rows[i].fields, std::optional<std::string>(R"(["R\u00e9gl\u00e9",null,null])"));
            const std::optional<Json> seen = OperationsReportRowFields::visiblePayload(rows[i], keys, false);
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->at("montant"), "R\u00e9gl\u00e9");
            continue;
        }
        EXPECT_EQ(rows[i].fields, c.fields);
        EXPECT_EQ(rows[i].row.payloadText.empty(), c.fields.has_value());
        const std::optional<Json> seen = OperationsReportRowFields::visiblePayload(rows[i], keys, false);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, c.seen);
    }
    auto open = [](SqliteConnection& connection) { return connection.inTransaction(); };
    EXPECT_FALSE(awaitTask(db().run(std::move(open))));
}

// A demo mark among the keys of the workspace test hides the row outside the
// demo workspace and shows it inside, as for a payload decoded whole.
TEST_F(OperationsReportRowFieldsTest, DemoMarksAreHandedOverWithTheKeys)
{
    const std::vector<std::string> keys = OperationsReportRowFields::withWorkspaceKeys({"montant", "type"});
    const std::vector<const char*> payloads{R"({"montant":1,"is_demo":"oui"})", R"({"montant":1,"demo_sector":"x"})",
                                            R"({"montant":1,"sandbox":true})", R"({"montant":1,"is_sandbox":0})",
                                            R"({"montant":1,"demo_session_id":" "})"};
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const std::string id = "p" + std::to_string(i);
        putRow({id, "caisse_movements", payloads[i], "synced", std::nullopt, std::nullopt, "2026-03-01"});
        ids.push_back(rowIdOf(id));
    }
    const std::vector<OperationsReportRowFields> rows = awaitTask(OperationsReportRowFields::read(db(), ids, keys));
    ASSERT_EQ(rows.size(), payloads.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(payloads[i]);
        ASSERT_TRUE(rows[i].fields.has_value());
        LeanMovementReader::RawRow whole = rows[i].row;
        whole.payloadText = payloads[i];
        for (const bool demo : {false, true}) {
            EXPECT_EQ(OperationsReportRowFields::visiblePayload(rows[i], keys, demo).has_value(),
                      LeanMovementReader::visiblePayload(whole, demo).has_value());
        }
    }
}

} // namespace
