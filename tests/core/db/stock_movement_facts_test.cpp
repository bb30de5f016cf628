#include "core/db/stock_movement_facts.h"

#include "core/db/database_factory_service.h"
#include "core/db/sqlite_connection.h"
#include "core/db/local_database_schema.h"
#include "core/platform/preferences_store.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

constexpr const char* kProduct = "aaaaaaaa-0000-4000-8000-000000000001";

Json factJson(const StockMovementFact& fact)
{
    return Json{{"row_id", fact.rowId},
                {"demo", fact.demo},
                {"local_id", fact.localId},
                {"movement_uuid", fact.movementUuid},
                {"sale_movement_uuid", fact.saleMovementUuid},
                {"sale_local_id", fact.saleLocalId},
                {"sale_uuid", fact.saleUuid},
                {"reference", fact.reference ? Json(*fact.reference) : Json(nullptr)},
                {"motif", fact.motif ? Json(*fact.motif) : Json(nullptr)},
                {"quantity", fact.quantity},
                {"type", fact.type},
                {"date", fact.date},
                {"stock_avant", fact.stockAvant},
                {"stock_apres", fact.stockApres},
                {"stored_product", fact.storedProduct}};
}

class StockMovementFactsTest : public EntityStoreTest {
public:
    static void putMovement(const std::string& id, const Json& payload, const std::string& createdAt = "2024-01-01T00:00:00.000Z",
                            const std::string& status = "pending")
    {
        putRow({.id = id, .resource = "stock_movements", .payload = payload.dump(), .status = status,
                .entityUuid = "ent-" + id, .createdAt = createdAt});
    }

    // The facts as computed now from every movement row, both workspaces, in row id order.
    static std::vector<Json> expectedFacts()
    {
        std::vector<Json> out;
        for (const Json& row : rows("SELECT rowid AS r, payload, sync_status, id, entity_uuid FROM local_entities "
                                    "WHERE resource = 'stock_movements' ORDER BY rowid")) {
            const auto text = [&row](const char* key) {
                return row.at(key).is_null() ? std::nullopt : std::optional<std::string>(row.at(key).get<std::string>());
            };
            const Json payload = parseJsonLenient(row.at("payload").get<std::string>());
            out.push_back(factJson(StockMovementFacts::factOf(row.at("r").get<std::int64_t>(),
                                                              payload.is_object() ? payload : Json::object(),
                                                              text("sync_status"), text("id"), text("entity_uuid"))));
        }
        return out;
    }

    // The facts stored, both workspaces, in row id order.
    static std::vector<Json> storedFacts()
    {
        std::vector<Json> out;
        for (const bool demo : {false, true}) {
            PreferencesStore::instance().setBool(QStringLiteral("tiravend_sandbox_active"), demo);
            const auto facts = awaitTask(StockMovementFacts::read(db()));
            EXPECT_TRUE(facts.has_value());
            for (const StockMovementFact& fact : facts.value_or(std::vector<StockMovementFact>()))
                out.push_back(factJson(fact));
        }
        PreferencesStore::instance().setBool(QStringLiteral("tiravend_sandbox_active"), false);
        std::sort(out.begin(), out.end(),
                  [](const Json& a, const Json& b) { return a.at("row_id").get<std::int64_t>() < b.at("row_id").get<std::int64_t>(); });
        return out;
    }

    static void expectFactsMatchRows()
    {
        EXPECT_EQ(storedFacts(), expectedFacts());
        // The list of references holds every reference a fact holds.
        EXPECT_EQ(integer("SELECT COUNT(*) FROM stock_movement_packed_facts WHERE resolved_reference IS NOT NULL AND "
                          "resolved_reference NOT IN (SELECT reference FROM stock_movement_fact_references)"),
                  0);
    }
};

// Every payload shape a movement row has been written with reads into the same
// typed fields as the rebuild's decoding of the payload gives.
TEST_F(StockMovementFactsTest, ReadsEachPayloadShape)
{
    struct Case {
        Json payload;
        Json expected; // the fields checked
    };
    const std::vector<Case> cases = {
        // Texts and numbers as written; the first movement uuid key wins, trimmed and lower-cased.
        {{{"mouvement_uuid", " POS:SALE:ABC "}, {"uuid", "other"}, {"quantite", "3.5"}, {"type", "vente"},
          {"date_mouvement", "2024-02-03T04:05:06"}, {"reference", 12}, {"motif", nullptr},
          {"stock_avant", "4"}, {"produit_uuid", std::string(" ") + kProduct + " "}},
         {{"movement_uuid", "pos:sale:abc"}, {"sale_movement_uuid", "POS:SALE:ABC"}, {"quantity", 3.5},
          {"type", "vente"}, {"date", "2024-02-03T04:05:06"}, {"reference", "12"}, {"motif", nullptr},
          {"stock_avant", 4.0}, {"stock_apres", 0.0}, {"stored_product", kProduct}}},
        // Fallback keys: qte, movement_type, date; the resolved product uuid before the plain one.
        {{{"movementUuid", "m-2"}, {"qte", 2}, {"movement_type", "ENTREE"}, {"date", 1700000000},
          {"product_uuid_resolved", "r"}, {"produit_uuid", "p"}, {"sale_id", " s-9 "}, {"invoice_uuid", "inv"}},
         {{"movement_uuid", "m-2"}, {"sale_movement_uuid", "ent-r"}, {"quantity", 2.0}, {"type", "ENTREE"},
          {"date", 1700000000}, {"stored_product", "r"}, {"sale_local_id", "s-9"}, {"sale_uuid", "inv"},
          {"reference", nullptr}}},
        // Nothing usable: type SORTIE, no date, no uuid; an odd date kind is kept as it is.
        {{{"date_mouvement", Json{{"odd", true}}}},
         {{"movement_uuid", ""}, {"quantity", 0.0}, {"type", "SORTIE"}, {"date", Json{{"odd", true}}},
          {"stored_product", ""}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        putMovement(i == 1 ? "r" : "row-" + std::to_string(i), cases[i].payload, "2024-01-0" + std::to_string(i + 1) + "T00:00:00Z");
    const std::vector<Json> stored = storedFacts();
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const auto& item : cases[i].expected.items())
            EXPECT_EQ(stored[i].at(item.key()), item.value()) << "case " << i << " field " << item.key();
    }
    expectFactsMatchRows();
}

// The facts follow every kind of write of a movement row, in its transaction:
// insert, payload change, status change into the demo workspace, a row moved
// to another resource and back, and deletion. Other resources get no fact.
TEST_F(StockMovementFactsTest, FollowEveryWriteOfAMovementRow)
{
    putMovement("m1", Json{{"mouvement_uuid", "u1"}, {"quantite", 1}, {"produit_uuid", kProduct}});
    putMovement("m2", Json{{"mouvement_uuid", "u2"}, {"quantite", 2}, {"produit_uuid", kProduct}});
    putRow({.id = "p1", .resource = "products", .payload = Json{{"produit_uuid", kProduct}}.dump()});
    expectFactsMatchRows();
    EXPECT_EQ(count("stock_movement_packed_facts"), 2);

    awaitTask(entities().updateEntityPayload("ent-m1", Json{{"mouvement_uuid", "u1"}, {"quantite", 7}, {"type", "ENTREE"}}));
    exec("UPDATE local_entities SET sync_status = 'sandbox_only' WHERE id = 'm2'");
    expectFactsMatchRows();
    EXPECT_EQ(storedFacts().at(0).at("quantity"), 7.0);
    EXPECT_EQ(storedFacts().at(1).at("demo"), true);

    exec("UPDATE local_entities SET resource = 'stock_movements_old' WHERE id = 'm1'");
    EXPECT_EQ(count("stock_movement_packed_facts"), 1);
    exec("UPDATE local_entities SET resource = 'stock_movements' WHERE id = 'm1'");
    expectFactsMatchRows();

    exec("DELETE FROM local_entities WHERE id = 'm2'");
    expectFactsMatchRows();
    EXPECT_EQ(count("stock_movement_packed_facts"), 1);
}

// The facts come in the order the row reader gives (creation time, ties as
// the reader breaks them) and only for the workspace shown.
TEST_F(StockMovementFactsTest, ComeInReaderOrderForTheWorkspaceShown)
{
    putMovement("late", Json{{"mouvement_uuid", "a"}}, "2024-03-01T00:00:00Z");
    putMovement("tie-b", Json{{"mouvement_uuid", "b"}}, "2024-02-01T00:00:00Z");
    putMovement("early", Json{{"mouvement_uuid", "c"}}, "2024-01-01T00:00:00Z");
    putMovement("tie-a", Json{{"mouvement_uuid", "d"}}, "2024-02-01T00:00:00Z");
    putMovement("demo", Json{{"mouvement_uuid", "e"}, {"is_demo", true}}, "2024-01-15T00:00:00Z");
    for (const bool demo : {false, true}) {
        PreferencesStore::instance().setBool(QStringLiteral("tiravend_sandbox_active"), demo);
        std::vector<std::string> expected;
        for (const Json& row : awaitTask(entities().getEntitiesByResource(QStringLiteral("stock_movements"))))
            expected.push_back(row.at("id").get<std::string>());
        const auto facts = awaitTask(StockMovementFacts::read(db()));
        ASSERT_TRUE(facts.has_value());
        std::vector<std::string> read;
        for (const StockMovementFact& fact : *facts)
            read.push_back(fact.localId);
        EXPECT_EQ(read, expected) << "demo " << demo;
    }
    PreferencesStore::instance().setBool(QStringLiteral("tiravend_sandbox_active"), false);
}

// Facts that stop agreeing with the rows on the open file are not read, the
// caller then decoding the rows: a fact missing or one too many, whichever
// workspace it belongs to.
TEST_F(StockMovementFactsTest, AreNotReadOnceTheyDisagreeWithTheRows)
{
    putMovement("shown", Json{{"mouvement_uuid", "s"}, {"quantite", 1}});
    putMovement("demo", Json{{"mouvement_uuid", "d"}, {"is_demo", true}});
    ASSERT_TRUE(awaitTask(StockMovementFacts::read(db())).has_value());

    exec("DELETE FROM stock_movement_packed_facts WHERE row_id = (SELECT rowid FROM local_entities WHERE id = 'demo')");
    EXPECT_FALSE(awaitTask(StockMovementFacts::read(db())).has_value());
    // As many facts as rows again, one of them for no row.
    exec("INSERT INTO stock_movement_packed_facts (row_id, demo) VALUES (999999, 1)");
    EXPECT_FALSE(awaitTask(StockMovementFacts::read(db())).has_value());
}

// Facts whose packed fields cannot be read (written by something else than
// this program's triggers) are not read either: the caller decodes the rows.
TEST_F(StockMovementFactsTest, AreNotReadWhenTheirFieldsCannotBeRead)
{
    putMovement("a", Json{{"mouvement_uuid", "m-a"}, {"quantite", 1}});
    putMovement("b", Json{{"mouvement_uuid", "m-b"}, {"quantite", 2}});
    exec("CREATE TEMP TABLE intact AS SELECT row_id, fields FROM stock_movement_packed_facts");
    const std::vector<const char*> spoilt = {"NULL", "x''", "x'00'", "substr(fields, 1, length(fields) - 1)",
                                             "fields || x'00'"};
    for (const char* value : spoilt) {
        SCOPED_TRACE(value);
        exec(QStringLiteral("UPDATE stock_movement_packed_facts SET fields = %1 "
                            "WHERE row_id = (SELECT MAX(row_id) FROM stock_movement_packed_facts)")
                 .arg(QLatin1String(value)));
        EXPECT_FALSE(awaitTask(StockMovementFacts::read(db())).has_value());
        EXPECT_FALSE(awaitTask(StockMovementFacts::visibleMovementUuids(db())).has_value());
        exec("UPDATE stock_movement_packed_facts SET fields = (SELECT fields FROM intact "
             "WHERE intact.row_id = stock_movement_packed_facts.row_id)");
        expectFactsMatchRows();
    }
    auto uuids = awaitTask(StockMovementFacts::visibleMovementUuids(db())).value_or(std::vector<std::string>());
    std::sort(uuids.begin(), uuids.end());
    EXPECT_EQ(uuids, (std::vector<std::string>{"m-a", "m-b"}));
}

// Rows written by a program without the triggers (an older release, a shell)
// are caught at the next opening by the count and row id check, which rebuilds
// the facts; a file upgraded from version 10 gets its facts the same way.
TEST_F(StockMovementFactsTest, OpeningRebuildsFactsThatDisagreeWithTheRows)
{
    awaitTask(db().init("facts@example.com"));
    putMovement("kept", Json{{"mouvement_uuid", "k"}, {"quantite", 1}});
    putMovement("gone", Json{{"mouvement_uuid", "g"}, {"quantite", 2}});
    awaitTask(db().close());
    {
        SqliteConnection plain;
        plain.open(DatabaseFactoryService::getDatabaseFilePath("facts@example.com").toStdString());
        plain.execute("DELETE FROM local_entities WHERE id = 'gone'");
        plain.execute("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
                      "VALUES ('new', 'stock_movements', '{\"mouvement_uuid\":\"n\",\"quantite\":3}', 'synced', 't', 't')");
        plain.execute("DROP TABLE stock_movement_packed_facts");
        plain.execute("PRAGMA user_version = 10");
    }
    awaitTask(db().init("facts@example.com"));
    expectFactsMatchRows();
    EXPECT_EQ(count("stock_movement_packed_facts"), 2);
    EXPECT_EQ(integer("PRAGMA user_version"), LocalDatabaseSchema::kVersion);

    awaitTask(db().close());
    {
        SqliteConnection plain;
        plain.open(DatabaseFactoryService::getDatabaseFilePath("facts@example.com").toStdString());
        plain.execute("DELETE FROM stock_movement_packed_facts "
                      "WHERE row_id IN (SELECT rowid FROM local_entities WHERE id = 'new')");
    }
    awaitTask(db().init("facts@example.com"));
    expectFactsMatchRows();
}

// What the movement repairs decide from a row is kept beside its fact. The
// facts are made again at opening when an older version had the file (its own
// table, a column per field, is then dropped), when their table lacks a
// column or when their flags were left null.
TEST_F(StockMovementFactsTest, OpeningRemakesTheRepairColumnsOfAnOlderTable)
{
    awaitTask(db().init("facts@example.com"));
    putMovement("a", Json{{"mouvement_uuid", "ent-a"}, {"produit_uuid", kProduct},
                          {"product_uuid_resolved", std::string(" ") + kProduct}, {"quantite", 1}});
    putMovement("b", Json{{"mouvement_uuid", "other"}, {"quantite", 2}});
    const auto flags = [] {
        return rows("SELECT uuid_settled, reference_settled, resolved_reference FROM stock_movement_packed_facts "
                    "ORDER BY row_id");
    };
    const std::vector<Json> expected = {
        Json{{"uuid_settled", 1}, {"reference_settled", 1}, {"resolved_reference", kProduct}},
        Json{{"uuid_settled", 0}, {"reference_settled", 0}, {"resolved_reference", nullptr}}};
    EXPECT_EQ(flags(), expected);

    // An older version's table (a column per field, under the name it
    // looks for) beside facts it left stale; a table without the newest
    // column; flags left null; a fact written by a version that does not
    // list references, nor did it list this one; no list of references.
    const std::vector<std::vector<const char*>> olderStates = {
        {"CREATE TABLE stock_movement_facts (row_id INTEGER PRIMARY KEY, demo INTEGER NOT NULL, local_id TEXT, "
         "movement_uuid TEXT, sale_movement_uuid TEXT, sale_local_id TEXT, sale_uuid TEXT, reference TEXT, motif TEXT, "
         "quantity REAL, type TEXT, date, stock_avant REAL, stock_apres REAL, stored_product TEXT, "
         "uuid_settled INTEGER, reference_settled INTEGER, resolved_reference TEXT)",
         "INSERT INTO stock_movement_facts (row_id, demo) SELECT row_id, demo FROM stock_movement_packed_facts",
         "UPDATE stock_movement_packed_facts SET uuid_settled = 0, resolved_reference = NULL"},
        {"ALTER TABLE stock_movement_packed_facts DROP COLUMN reference_listed"},
        {"UPDATE stock_movement_packed_facts SET uuid_settled = NULL, reference_settled = NULL WHERE row_id = "
         "(SELECT MAX(row_id) FROM stock_movement_packed_facts)"},
        {"UPDATE stock_movement_packed_facts SET reference_listed = NULL WHERE row_id = "
         "(SELECT MIN(row_id) FROM stock_movement_packed_facts)",
         "DELETE FROM stock_movement_fact_references"},
        {"DROP TABLE stock_movement_fact_references"}};
    for (const auto& older : olderStates) {
        SCOPED_TRACE(older.front());
        awaitTask(db().close());
        {
            SqliteConnection plain;
            plain.open(DatabaseFactoryService::getDatabaseFilePath("facts@example.com").toStdString());
            for (const char* statement : older)
                plain.execute(statement);
        }
        awaitTask(db().init("facts@example.com"));
        EXPECT_EQ(flags(), expected);
        expectFactsMatchRows();
        EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'stock_movement_facts'"), 0);
        EXPECT_EQ(rows("SELECT reference FROM stock_movement_fact_references"),
                  (std::vector<Json>{Json{{"reference", kProduct}}}));
    }
}

// A backup restore writes the rows through the connection: the facts follow.
TEST_F(StockMovementFactsTest, RestoreLeavesFactsOfTheRestoredRows)
{
    putMovement("before", Json{{"mouvement_uuid", "b"}, {"quantite", 1}});
    const Json backup = awaitTask(backupDocument().exportLocalBackup());
    putMovement("after", Json{{"mouvement_uuid", "a"}, {"quantite", 2}});
    awaitTask(backupDocument().restoreLocalBackup(backup));
    expectFactsMatchRows();
    EXPECT_EQ(count("stock_movement_packed_facts"), 1);
}

// A fact decoded from a payload (what a rebuild reads of a file without
// facts) reads the same through the rebuild's view of it, the JSON kind of
// its date included: a whole number decoded as unsigned stays one.
TEST(StockMovementFactView, KeepsEveryFieldAndTheKindOfTheDate)
{
    const std::vector<Json> dates = {"2024-02-03T04:05:06.000Z", parseJsonLenient("1700000000"), Json(-5), Json(1.5),
                                     Json{{"odd", true}}, Json(true), Json(nullptr)};
    TextArena texts;
    for (const Json& date : dates) {
        const Json payload{{"mouvement_uuid", " POS:SALE:ABC-long-enough-for-the-heap "}, {"quantite", "3.5"},
                           {"type", "vente"}, {"date_mouvement", date}, {"reference", 12}, {"motif", "casse"},
                           {"stock_avant", 4}, {"stock_apres", 1}, {"sale_local_id", "local-1"},
                           {"sale_uuid", "sale-uuid"}, {"produit_uuid", kProduct}};
        const StockMovementFact fact = StockMovementFacts::factOf(7, payload, std::string("pending"),
                                                                  std::string("row-7"), std::string("ent-7"));
        const StockMovementFact back = StockMovementFactView::kept(fact, texts).owned();
        EXPECT_EQ(factJson(back), factJson(fact)) << date.dump();
        EXPECT_EQ(back.date.type(), fact.date.type()) << date.dump();
    }
}

} // namespace
