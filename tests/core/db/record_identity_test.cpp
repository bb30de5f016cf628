#include "core/db/record_identity.h"

#include "core/db/local_database.h"

#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace {

using testsupport::awaitTask;

constexpr const char* kProductUuid = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSecondUuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class RecordIdentity : public EntityStoreTest {
public:
    static Json ensure(Json payload, const char* type)
    {
        return awaitTask(record_identity::_ensureEntityUuidForSyncPayload(std::move(payload), type));
    }

    static std::string failureOf(Json payload, const char* type)
    {
        try {
            ensure(std::move(payload), type);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no failure";
    }

    static bool isNewUuid(const Json& value)
    {
        const std::string text = value.get<std::string>();
        return text.size() == 36 && text[14] == '4' && text == QString::fromStdString(text).toLower().toStdString();
    }
};

// A valid UUID already present is written trimmed and lower-case under the kind's keys.
TEST_F(RecordIdentity, ValidUuidIsMadeCanonicalUnderTheKindKeys)
{
    const Json product = ensure({{"produit_uuid", "  11111111-2222-4333-8444-55555555555A "}, {"nom", "Pain"}}, "Product");
    EXPECT_EQ(product.dump(), R"({"produit_uuid":"11111111-2222-4333-8444-55555555555a","nom":"Pain",)"
                              R"("entity_uuid":"11111111-2222-4333-8444-55555555555a"})");

    const Json fallback = ensure({{"produit_uuid", "pas-un-uuid"}, {"entity_uuid", kProductUuid}}, "product");
    EXPECT_EQ(fallback.at("produit_uuid"), kProductUuid);
    EXPECT_EQ(fallback.at("entity_uuid"), kProductUuid);

    const Json movement = ensure({{"uuid", kSecondUuid}}, "caisse_movement");
    EXPECT_EQ(movement.at("mouvement_uuid"), kSecondUuid);
    EXPECT_EQ(movement.at("entity_uuid"), kSecondUuid);

    // Values that are not texts are never taken.
    const Json client = ensure({{"uuid", 5}, {"entityUuid", kProductUuid}}, "client");
    EXPECT_EQ(client.at("entity_uuid"), kProductUuid);
    EXPECT_FALSE(client.contains("client_uuid"));
}

// A record of a known kind that carries its UUID only under its own key keeps
// it: its payload must not be sent under another UUID than its row's.
TEST_F(RecordIdentity, OwnKindKeyGivesTheEntityUuidOfOtherTypes)
{
    const Json client = ensure({{"client_uuid", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}, {"nom", "A"}}, "client");
    EXPECT_EQ(client.at("entity_uuid"), kSecondUuid);
    EXPECT_EQ(ensure({{"client_uuid", kSecondUuid}}, "clients").at("entity_uuid"), kSecondUuid);
    EXPECT_EQ(ensure({{"facture_uuid", kProductUuid}}, "sale").at("entity_uuid"), kProductUuid);
    EXPECT_EQ(ensure({{"caisseUuid", kProductUuid}, {"client_uuid", kSecondUuid}}, "caisse").at("entity_uuid"),
              kProductUuid);
    EXPECT_EQ(ensure({{"entity_uuid", kSecondUuid}, {"sale_uuid", kProductUuid}}, "sale").at("entity_uuid"),
              kSecondUuid);
    // Another kind's key is no identity of this record.
    EXPECT_NE(ensure({{"client_uuid", kSecondUuid}}, "sale").at("entity_uuid"), kSecondUuid);
}

// A product named by its server id takes the local row's UUID; others are refused.
TEST_F(RecordIdentity, ProductServerIdResolvesOrIsRefused)
{
    putRow({.id = "p", .resource = "products", .entityUuid = kProductUuid, .serverId = "12"});
    putRow({.id = "q", .resource = "products", .entityUuid = "not-a-uuid", .serverId = "14"});
    putRow({.id = "r", .resource = "clients", .entityUuid = kSecondUuid, .serverId = "15"});

    const Json resolved = ensure({{"id", 12}, {"nom", "Pain"}}, "product");
    EXPECT_EQ(resolved.at("produit_uuid"), kProductUuid);
    EXPECT_EQ(resolved.at("entity_uuid"), kProductUuid);
    EXPECT_EQ(ensure({{"id", nullptr}, {"server_id", "12"}, {"produit_uuid", "bad"}}, "product").at("entity_uuid"),
              kProductUuid);

    EXPECT_EQ(failureOf({{"id", 13}}, "product"), "unresolved_product_key");
    EXPECT_EQ(failureOf({{"id", 14}}, "product"), "unresolved_product_key");
    EXPECT_EQ(failureOf({{"id", 15}}, "product"), "unresolved_product_key");
    EXPECT_EQ(failureOf({{"nom", "Pain"}}, "product"), "unresolved_product_key_no_canonical_uuid");
    EXPECT_EQ(failureOf({{"id", nullptr}, {"produit_uuid", "bad"}}, "product"),
              "unresolved_product_key_no_canonical_uuid");
}

// A stock movement's product id resolves to the product's UUID; the movement itself stays unnamed.
TEST_F(RecordIdentity, StockMovementResolvesItsProduct)
{
    putRow({.id = "p", .resource = "products", .entityUuid = kProductUuid, .serverId = "7"});
    const Json embedded = ensure({{"produit", {{"id", 7}}}, {"quantite", 2}}, "stock_movement");
    EXPECT_EQ(embedded.at("product_uuid_resolved"), kProductUuid);
    EXPECT_FALSE(embedded.contains("mouvement_uuid"));
    EXPECT_FALSE(embedded.contains("entity_uuid"));

    EXPECT_EQ(ensure({{"produit", {{"id", nullptr}}}, {"produitId", "7"}}, "stock_movement").at("product_uuid_resolved"),
              kProductUuid);
    EXPECT_EQ(ensure({{"produit", "Pain"}, {"produit_id", 7}}, "stock_movement").at("product_uuid_resolved"),
              kProductUuid);
    EXPECT_EQ(failureOf({{"produit_id", 8}}, "stock_movement"), "unresolved_product_key");
}

// A movement without UUID nor product gets a new UUID under both keys; a stored one is kept.
TEST_F(RecordIdentity, MovementWithoutUuidGetsItsOwn)
{
    const Json fresh = ensure({{"quantite", 2}, {"mouvement_uuid", nullptr}}, "stock_movement");
    EXPECT_TRUE(isNewUuid(fresh.at("mouvement_uuid")));
    EXPECT_EQ(fresh.at("entity_uuid"), fresh.at("mouvement_uuid"));

    const Json kept = ensure({{"mouvement_uuid", "mv-local-1"}, {"entity_uuid", "other"}}, "caisse_movement");
    EXPECT_EQ(kept.at("mouvement_uuid"), "mv-local-1");
    EXPECT_EQ(kept.at("entity_uuid"), "mv-local-1");
}

// A cash movement named by its register's server id takes the register's UUID
// under `caisse_uuid` and keeps an identity of its own, under either queue type
// (the cash-movement repository writes "cash_movement").
TEST_F(RecordIdentity, CashMovementResolvesItsRegisterAndKeepsItsOwnUuid)
{
    putRow({.id = "reg", .resource = "caisses", .entityUuid = kSecondUuid, .serverId = "9"});
    for (const char* type : {"caisse_movement", "cash_movement"}) {
        SCOPED_TRACE(type);
        const Json first = ensure({{"caisse", {{"id", 9}}}, {"montant", "10"}}, type);
        const Json second = ensure({{"caisse_id", "9"}, {"mouvement_uuid", "mv-2"}}, type);
        EXPECT_EQ(first.at("caisse_uuid"), kSecondUuid);
        EXPECT_EQ(second.at("caisse_uuid"), kSecondUuid);
        EXPECT_TRUE(isNewUuid(first.at("mouvement_uuid")));
        EXPECT_EQ(first.at("entity_uuid"), first.at("mouvement_uuid"));
        EXPECT_EQ(second.at("entity_uuid"), "mv-2");
        EXPECT_EQ(failureOf({{"caisseId", 10}}, type), "unresolved_product_key");
        // A register made offline has a temporary id that no server record has.
        const Json offline = ensure({{"caisse_id", -2}, {"mouvement_uuid", "caisse:sale:s1"}}, type);
        EXPECT_EQ(offline.at("entity_uuid"), "caisse:sale:s1");
    }
}

// Other kinds: an unusable `entity_uuid` stays as stored; a server id is looked up
// under the type's resource.
TEST_F(RecordIdentity, OtherKindsResolveUnderTheirResource)
{
    EXPECT_EQ(ensure({{"entity_uuid", "pas-valide"}}, "client").dump(), R"({"entity_uuid":"pas-valide"})");
    EXPECT_TRUE(isNewUuid(ensure({{"nom", "A"}}, "client").at("entity_uuid")));
    EXPECT_EQ(failureOf({{"id", 5}}, "client"), "unresolved_product_key");

    putRow({.id = "c", .resource = "depense_categories", .entityUuid = kProductUuid, .serverId = "4"});
    EXPECT_EQ(ensure({{"id", 4}}, "depense_category").at("entity_uuid"), kProductUuid);
}

// Inside a transaction the lookup sees the rows that transaction wrote.
TEST_F(RecordIdentity, LookupRunsThroughTheCallersTransaction)
{
    const Json resolved = awaitTask(db().transaction([](DbTxn& txn) -> QCoro::Task<Json> {
        co_await txn.execute("INSERT INTO local_entities (id, resource, payload, server_id, entity_uuid, "
                             "sync_status, created_at, updated_at) VALUES ('p', 'products', '{}', '12', ?, "
                             "'synced', 'c', 'u')",
                             sqlArgs(kProductUuid));
        Json payload = {{"id", 12}};
        co_return co_await record_identity::_ensureEntityUuidForSyncPayload(std::move(payload), "product",
                                                                                     &txn);
    }));
    EXPECT_EQ(resolved.at("produit_uuid"), kProductUuid);
}

// The UUID stored in the entity_uuid columns, by record kind.
TEST_F(RecordIdentity, DerivedUuidFollowsTheKindTable)
{
    struct Case {
        const char* resource;
        const char* type;
        Json payload;
        const char* expected;
    };
    const std::array cases = {
        Case{"sales", "sale", {{"client_uuid", "c"}, {"facture_uuid", " f "}}, "f"},
        Case{"stock_movements", "stock_movement", {{"produit_uuid", "p"}}, "local"},
        Case{"fournisseurs", "fournisseur", {{"nom", "x"}, {"fournisseur_uuid", "fo"}}, "fo"},
        Case{"fournisseurs", "", {{"fournisseur_uuid", "fo"}, {"entityUuid", "e"}}, "e"},
        Case{"x", "cash_movement", {{"entity_uuid", "e"}, {"movementUuid", "m"}}, "m"},
        Case{"Products", "", {{"entity_uuid", "e"}, {"productUuid", "p"}}, "p"},
        Case{"items", "product", {{"uuid", "u"}, {"produit_uuid", "  "}}, "u"},
        Case{"clients", "client", {{"caisse_uuid", "r"}}, "local"},
        Case{"caisses", "caisse", {{"caisseUuid", 3}}, "3"},
        Case{"depenses", "depense", {{"depense_uuid", nullptr}, {"depenseUuid", "d"}}, "d"},
        Case{"depense_categories", "depense_category", {{"depense_categorie_uuid", "dc"}}, "dc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(record_identity::_deriveEntityUuidForWrite("local", c.payload, c.resource, c.type), c.expected)
            << c.resource << " " << c.payload.dump();
}

TEST_F(RecordIdentity, MovementWritesAreKnownByResourceOrType)
{
    for (const char* resource : {"stock_movements", "Stock_Movement", "caisse_movements", "cash_movements",
                                 "caisse_mouvements"})
        EXPECT_TRUE(record_identity::_isMovementWrite(resource, "")) << resource;
    for (const char* type : {"stock_movement", "CAISSE_MOVEMENT", "cash_movement"})
        EXPECT_TRUE(record_identity::_isMovementWrite("x", type)) << type;
    EXPECT_FALSE(record_identity::_isMovementWrite("movements", "caisse"));
}

} // namespace
