#include "core/sync/sync_push_fixture.h"
#include "core/utils/async_task.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using testsupport::awaitTask;

namespace {

const char* const kProduct = "11111111-1111-4111-8111-111111111111";
const char* const kMovement = "bbbbbbbb-0000-4000-8000-000000000001";

class SyncMergeTest : public SyncPushTest {
protected:
    Json apply(Json answer) { return drive(engine().applyPulledChanges(std::move(answer))); }
    static Json payloadOf(const std::string& id) { return storedPayload(id); }

    // A synced stock movement of 50 known to the server as 8.
    static void putMovement()
    {
        putRow({"m1", "stock_movements",
                Json{{"mouvement_uuid", kMovement},
                     {"produit_uuid", kProduct},
                     {"type", "ENTREE"},
                     {"quantite", 50.0},
                     {"motif", "Local"},
                     {"updated_at", "2026-02-01T00:00:00.000Z"}}
                    .dump(),
                "synced", std::string(kMovement), std::string("8")});
    }
};

// Whichever way a server copy finds the local movement (its movement UUID, its
// server id, its entity UUID), an older copy changes nothing and a newer one
// never replaces the quantity by 0, "" or nothing; the newer one's other
// values are still taken.
TEST_F(SyncMergeTest, ServerCopyNeverZeroesAMovementOnAnyMatchPath)
{
    enum class Path { MovementUuid, ServerId, EntityUuid };
    struct Quantity {
        const char* name;
        std::optional<Json> value;
    };
    const std::vector<Quantity> quantities{{"0", Json(0)}, {"\"\"", Json("")}, {"missing", std::nullopt}};
    for (const Path path : {Path::MovementUuid, Path::ServerId, Path::EntityUuid}) {
        for (const bool newer : {false, true}) {
            for (const Quantity& quantity : quantities) {
                exec("DELETE FROM local_entities");
                exec("DELETE FROM applied_movements");
                putMovement();
                Json record{{"motif", "Serveur"},
                            {"updated_at", newer ? "2026-03-01T00:00:00.000Z" : "2026-01-01T00:00:00.000Z"},
                            {"sync_version", newer ? 2 : 0}};
                if (quantity.value)
                    record["quantite"] = *quantity.value;
                if (path == Path::MovementUuid) {
                    record["mouvement_uuid"] = kMovement;
                    record["produit_uuid"] = kProduct;
                    record["type"] = "ENTREE";
                } else if (path == Path::ServerId) {
                    record["id"] = 8;
                } else {
                    record["entity_uuid"] = kMovement;
                }
                apply({{"changes", {{{"type", "stock_movement"}, {"action", "upsert"}, {"data", record}}}}});

                const std::string label = std::to_string(int(path)) + (newer ? " newer " : " stale ") + quantity.name;
                const Json payload = payloadOf("m1");
                EXPECT_EQ(payload.at("quantite"), 50.0) << label;
                EXPECT_EQ(payload.at("motif"), newer ? "Serveur" : "Local") << label;
                EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'stock_movements'"), 1) << label;
            }
        }
    }
}

// A quantity that is no finite number other than zero never replaces a
// movement's, even on a newer copy; a real new quantity does.
TEST_F(SyncMergeTest, MovementQuantityTakesOnlyAUsableNumber)
{
    struct Case {
        Json incoming;
        Json stored;
    };
    for (const Case& c : {Case{"Infinity", 50.0}, Case{"abc", 50.0}, Case{Json::array(), 50.0}, Case{nullptr, 50.0},
                          Case{"0.0", 50.0}, Case{7, 7}, Case{"12.5", "12.5"}}) {
        exec("DELETE FROM local_entities");
        putMovement();
        apply({{"changes",
                {{{"type", "stock_movement"},
                  {"data", {{"id", 8}, {"quantite", c.incoming}, {"updated_at", "2026-03-01T00:00:00.000Z"}, {"sync_version", 2}}}}}}});
        EXPECT_EQ(payloadOf("m1").at("quantite"), c.stored) << c.incoming.dump();
    }
}

// An acknowledgement lands on the record of its own type only: a register's
// server id never reaches a cash movement that shares its UUID, nor does it
// mark that movement's queue row synced.
TEST_F(SyncMergeTest, AcknowledgementMatchesResourceAndUuid)
{
    const std::string uuid = "cccccccc-0000-4000-8000-000000000001";
    putRow({"k1", "caisses", Json{{"caisse_uuid", uuid}, {"nom", "Comptoir"}}.dump(), "pending", uuid});
    putRow({"cm1", "caisse_movements", Json{{"mouvement_uuid", uuid}, {"montant", 1000}}.dump(), "pending", uuid});
    queue("qk", "caisse", Json{{"caisse_uuid", uuid}}, uuid);
    queue("qcm", "caisse_movement", Json{{"mouvement_uuid", uuid}}, uuid);

    awaitTask(syncQueue().markEntitiesAndSyncItemsSynced(
        {Json{{"client_uuid", uuid}, {"server_id", "31"}, {"sync_id", "qk"}, {"type", "caisse"}}}));

    EXPECT_EQ(storedRow("k1").at("server_id"), "31");
    EXPECT_EQ(storedRow("k1").at("sync_status"), "synced");
    EXPECT_TRUE(storedRow("cm1").at("server_id").is_null());
    EXPECT_EQ(storedRow("cm1").at("sync_status"), "pending");
    EXPECT_EQ(status("qk"), "synced");
    EXPECT_EQ(status("qcm"), "pending");
}

// A pulled copy found by a row's UUID confirms that row only while the server
// has not confirmed it yet (the acknowledgement was lost; the pending local
// values stay) or under the same id: a synced row keeps its server id, its
// values and its queue row's verdict.
TEST_F(SyncMergeTest, PulledCopyConfirmsARowUnderOneServerIdOnly)
{
    struct Case {
        const char* name;
        std::optional<std::string> heldServerId;
        std::string rowStatus;
        std::string expectedServerId;
        std::string expectedName;
        std::string expectedQueue;
    };
    for (const Case& c : {Case{"lost ack", std::nullopt, "pending", "77", "Local", "synced"},
                          Case{"other id", std::string("12"), "synced", "12", "Local", "pending"}}) {
        exec("DELETE FROM local_entities");
        exec("DELETE FROM sync_queue");
        putRow({"c1", "clients", Json{{"client_uuid", "cu-1"}, {"nom", "Local"}, {"updated_at", "2026-02-01T00:00:00.000Z"}}.dump(),
                c.rowStatus, std::string("cu-1"), c.heldServerId});
        queue("q1", "client", Json{{"client_uuid", "cu-1"}, {"nom", "Local"}}, "cu-1");
        apply({{"changes",
                {{{"type", "client"},
                  {"action", "upsert"},
                  {"data", {{"id", 77}, {"client_uuid", "cu-1"}, {"nom", "Serveur"}, {"updated_at", "2026-03-01T00:00:00.000Z"}}}}}}});
        EXPECT_EQ(storedRow("c1").at("server_id"), c.expectedServerId) << c.name;
        EXPECT_EQ(payloadOf("c1").at("nom"), c.expectedName) << c.name;
        EXPECT_EQ(status("q1"), c.expectedQueue) << c.name;
        EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'clients'"), 1) << c.name;
    }
}

// A thousand malformed server changes (wrong types, empty and stale copies of
// good rows, lists, junk identities) leave every good row as it was, every
// good record listed, and nothing new for the next push to send.
TEST_F(SyncMergeTest, MalformedChangesStayContained)
{
    struct Good {
        std::string id;
        std::string resource;
        std::string uuid;
        std::string serverId;
        Json payload;
    };
    std::vector<Good> good;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        good.push_back({"p" + n, "products", "1111111" + n + "-1111-4111-8111-111111111111", "10" + n,
                        {{"produit_uuid", "1111111" + n + "-1111-4111-8111-111111111111"}, {"nom", "Produit " + n},
                         {"prix", "1500"}, {"updated_at", "2026-02-01T00:00:00.000Z"}}});
        good.push_back({"c" + n, "clients", "cu-good-" + n, "20" + n,
                        {{"client_uuid", "cu-good-" + n}, {"nom", "Client " + n}, {"updated_at", "2026-02-01T00:00:00.000Z"}}});
        good.push_back({"k" + n, "caisses", "ku-good-" + n, "30" + n,
                        {{"caisse_uuid", "ku-good-" + n}, {"nom", "Caisse " + n}, {"updated_at", "2026-02-01T00:00:00.000Z"}}});
        good.push_back({"m" + n, "stock_movements", "mu-good-" + n, "40" + n,
                        {{"mouvement_uuid", "mu-good-" + n}, {"produit_uuid", "1111111" + n + "-1111-4111-8111-111111111111"},
                         {"type", "ENTREE"}, {"quantite", 50.0}, {"updated_at", "2026-02-01T00:00:00.000Z"}}});
    }
    for (const Good& row : good)
        putRow({row.id, row.resource, row.payload.dump(), "synced", row.uuid, row.serverId});

    const std::vector<std::string> types{"product", "client", "caisse", "stock_movement", "caisse_movement", "sale", "depense"};
    const std::vector<Json> junk{Json(123),  Json(Json::array({1, 2})), Json{{"a", 1}}, Json(nullptr), Json(""),
                                 Json(true), Json("Infinity"),          Json(-0.0),     Json("caisse:sale:x:")};
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    Json changes = Json::array();
    for (int i = 0; i < 1000; ++i) {
        const Good& target = good[next(std::uint32_t(good.size()))];
        const std::string type = types[next(std::uint32_t(types.size()))];
        const Json value = junk[next(std::uint32_t(junk.size()))];
        Json record = Json::object();
        switch (next(6)) {
        case 0: // an empty copy of a good row, by its server id
            record = {{"id", std::stoll(target.serverId)}};
            break;
        case 1: // a stale copy of a good row with junk everywhere
            record = {{"id", std::stoll(target.serverId)}, {"nom", value}, {"quantite", value}, {"qte", value},
                      {"stock", value}, {"updated_at", "2025-01-01T00:00:00.000Z"}, {"sync_version", 0}};
            break;
        case 2: // a newer copy whose values are all empty
            record = {{"id", std::stoll(target.serverId)}, {"nom", ""}, {"quantite", ""}, {"qte", nullptr},
                      {"updated_at", "2026-03-01T00:00:00.000Z"}, {"sync_version", 2}};
            break;
        case 3: // a new record of junk under a good row's UUID
            record = {{"id", 5000 + i}, {"entity_uuid", target.uuid}, {"nom", value}, {"quantite", value}};
            break;
        case 4: // a new record whose values have the wrong types
            record = {{"id", 6000 + i}, {"entity_uuid", "junk-" + std::to_string(i)}, {"nom", value}, {"prix", value}};
            break;
        default: // the record itself is no map
            record = value;
            break;
        }
        Json change{{"type", i % 50 == 0 ? Json(7) : Json(type == target.resource ? type : types[i % types.size()])},
                    {"action", "upsert"}, {"data", record}};
        if (i % 97 == 0)
            change["data"] = Json::array({record, value});
        changes.push_back(std::move(change));
    }
    changes.push_back({{"type", "client"}, {"action", "upsert"}, {"data", {{"id", 9999}, {"client_uuid", "cu-bad"}, {"nom", 42}}}});
    const Json result = apply({{"changes", changes}});
    EXPECT_TRUE(result.value("ok", false));

    for (const Good& row : good) {
        const Json stored = payloadOf(row.id);
        for (const auto& [key, value] : row.payload.items()) {
            if (key != "updated_at") {
                EXPECT_EQ(stored.value(key, Json()), value) << row.id << " " << key;
            }
        }
        EXPECT_EQ(storedRow(row.id).at("server_id"), row.serverId) << row.id;
    }

    std::set<std::string> listed;
    for (const Produit& product : awaitTask(ProduitRepository::instance().getLocalProduits()))
        listed.insert(product.produitUuid());
    for (const Client& client : awaitTask(ClientRepository::instance().getLocalClients()))
        listed.insert(client.clientUuid.value_or(""));
    for (const Caisse& caisse : awaitTask(CaisseRepository::instance().getLocalCaisses()))
        listed.insert(caisse.caisseUuid.value_or(""));
    for (const Good& row : good) {
        if (row.resource != "stock_movements") {
            EXPECT_TRUE(listed.count(row.uuid)) << row.id;
        }
    }

    const std::size_t before = server.pushedItems().size();
    drive(engine()._runPushCycles(QStringLiteral("after_malformed_pull")));
    EXPECT_EQ(server.pushedItems().size(), before);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status NOT IN ('synced')"), 0);
}

} // namespace

namespace {

// The ledgers are read once per batch and written at its end: a change met
// again later in the same batch is still applied once, and a change already
// in the ledger from an earlier pull is skipped even when its values differ.
TEST_F(SyncMergeTest, LedgersKeepAChangeAppliedOnceWithinAndAcrossBatches)
{
    struct Case {
        const char* name;
        const char* resource;
        const char* uuidKey;
        Json extra;             // what sends the change down the path that records it
        const char* ledgerSql;  // the ledger row of the change
    };
    const std::vector<Case> cases{
        {"operation", "clients", "client_uuid", {{"operation_uuid", "op-1"}},
         "SELECT COUNT(*) FROM applied_operations WHERE operation_uuid = 'op-1'"},
        {"movement", "stock_movements", "mouvement_uuid", {{"id", 77}},
         "SELECT COUNT(*) FROM applied_movements WHERE movement_uuid = 'cccccccc-0000-4000-8000-000000000001'"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM local_entities");
        exec("DELETE FROM applied_operations");
        exec("DELETE FROM applied_movements");
        const auto change = [&c](const char* nom) {
            Json record{{c.uuidKey, "cccccccc-0000-4000-8000-000000000001"}, {"nom", nom}, {"motif", nom},
                        {"produit_uuid", kProduct}, {"type", "ENTREE"}, {"quantite", 2},
                        {"updated_at", "2026-02-01T00:00:00.000Z"}};
            record.update(c.extra);
            return Json{{"type", c.resource}, {"action", "upsert"}, {"data", record}};
        };
        apply({{"changes", {change("Premier"), change("Doublon")}}});
        const std::string countSql = std::string("SELECT COUNT(*) FROM local_entities WHERE resource = '") + c.resource + "'";
        EXPECT_EQ(integer(QString::fromStdString(countSql)), 1) << c.name;
        EXPECT_EQ(integer(c.ledgerSql), 1) << c.name;

        apply({{"changes", {change("Plus tard")}}});
        const std::vector<Json> stored = rows(QString::fromStdString(
            std::string("SELECT payload FROM local_entities WHERE resource = '") + c.resource + "'"));
        ASSERT_EQ(stored.size(), 1u) << c.name;
        const Json payload = Json::parse(stored.front().at("payload").get<std::string>());
        EXPECT_EQ(payload.value("nom", ""), "Premier") << c.name;
    }
}

// Routine outcomes of a batch (rows inserted, updated, skipped, ledger
// entries) are counted on one line per batch instead of one line each.
TEST_F(SyncMergeTest, RoutineOutcomesAreOneLinePerBatch)
{
    Json changes = Json::array();
    for (int i = 0; i < SyncPullApplier::kBatchSize + 5; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "dddddddd-0000-4000-8000-%012d", i);
        changes.push_back({{"type", "client"},
                           {"data", {{"client_uuid", uuid}, {"nom", "Client"}, {"updated_at", "2026-02-01T00:00:00.000Z"}}}});
    }
    apply({{"changes", changes}});

    const std::vector<Json> summaries = testsupport::loggedEventsNamed("SYNC_PULL_BATCH_MERGED");
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].at("counts").value("SAFE_UPSERT_INSERTED", 0), SyncPullApplier::kBatchSize);
    EXPECT_EQ(summaries[1].at("counts").value("SAFE_UPSERT_INSERTED", 0), 5);
    for (const char* perRecord : {"SAFE_UPSERT_BEGIN", "SAFE_UPSERT_INSERTED", "STOCK_MOVEMENT_PERSISTED"})
        EXPECT_TRUE(testsupport::loggedEventsNamed(perRecord).empty()) << perRecord;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'clients'"), SyncPullApplier::kBatchSize + 5);
}

} // namespace

namespace {

// The rows index follows a pull's own writes instead of reading rows back: a
// record met again later in the same pull (by server id, by UUID, deleted and
// added again, a movement echo then a copy by server id) must end as it does
// when each change is pulled alone, whether the steps share a batch or each
// lands in its own.
TEST_F(SyncMergeTest, ARecordMetAgainInOnePullEndsAsOverSeparatePulls)
{
    const char* const kNewClient = "eeeeeeee-0000-4000-8000-000000000001";
    const char* const kOldClient = "eeeeeeee-0000-4000-8000-000000000002";
    const char* const kEcho = "eeeeeeee-0000-4000-8000-000000000003";
    const char* const kOffline = "eeeeeeee-0000-4000-8000-000000000004";
    const auto change = [](const char* type, Json record, const char* action = "upsert") {
        return Json{{"type", type}, {"action", action}, {"data", std::move(record)}};
    };
    const std::vector<Json> steps{
        change("client", {{"id", 901}, {"client_uuid", kNewClient}, {"nom", "Nouveau"}, {"sync_version", 1},
                          {"updated_at", "2026-02-01T00:00:00.000Z"}}),
        change("client", {{"id", 901}, {"nom", "Renomme"}, {"sync_version", 2}, {"updated_at", "2026-02-02T00:00:00.000Z"}}),
        change("client", {{"id", 901}, {"nom", "Perime"}, {"sync_version", 2}, {"updated_at", "2026-01-15T00:00:00.000Z"}}),
        change("client", {{"client_uuid", kNewClient}, {"telephone", "0102"}, {"sync_version", 3},
                          {"updated_at", "2026-02-03T00:00:00.000Z"}}),
        change("stock_movement", {{"id", 801}, {"mouvement_uuid", kEcho}, {"produit_uuid", kProduct}, {"type", "ENTREE"},
                                  {"quantite", 5}, {"device_id", "dev-1"}, {"updated_at", "2026-02-05T00:00:00.000Z"}}),
        change("stock_movement", {{"id", 801}, {"motif", "Serveur"}, {"quantite", 0}, {"sync_version", 4},
                                  {"updated_at", "2026-02-06T00:00:00.000Z"}}),
        Json{{"type", "client"}, {"action", "delete"}, {"server_id", 901}},
        change("client", {{"id", 902}, {"client_uuid", kNewClient}, {"nom", "Revenu"}, {"sync_version", 1},
                          {"updated_at", "2026-02-07T00:00:00.000Z"}}),
        change("client", {{"id", 30}, {"nom", "Ancien revu"}, {"sync_version", 2}, {"updated_at", "2026-02-08T00:00:00.000Z"}}),
        // The server's copy of a client made offline here, then a later change
        // that finds it only by the server id the echo gave it.
        change("client", {{"id", 903}, {"client_uuid", kOffline}, {"nom", "Hors ligne"}, {"sync_version", 1},
                          {"updated_at", "2026-02-09T00:00:00.000Z"}}),
        change("client", {{"id", 903}, {"telephone", "0203"}, {"sync_version", 2}, {"updated_at", "2026-02-10T00:00:00.000Z"}}),
    };
    const auto reset = [&] {
        exec("DELETE FROM local_entities");
        exec("DELETE FROM applied_movements");
        exec("DELETE FROM applied_operations");
        putRow({"c-old", "clients",
                Json{{"client_uuid", kOldClient}, {"nom", "Ancien"}, {"updated_at", "2026-01-01T00:00:00.000Z"}}.dump(),
                "synced", std::string(kOldClient), std::string("30")});
        putRow({"m-echo", "stock_movements",
                Json{{"mouvement_uuid", kEcho}, {"produit_uuid", kProduct}, {"type", "ENTREE"}, {"quantite", 5},
                     {"pending", true}, {"updated_at", "2026-02-01T00:00:00.000Z"}}
                    .dump(),
                "pending", std::string(kEcho)});
        putRow({"c-off", "clients",
                Json{{"client_uuid", kOffline}, {"nom", "Hors ligne"}, {"updated_at", "2026-01-01T00:00:00.000Z"}}.dump(),
                "pending", std::string(kOffline)});
        exec("DELETE FROM sync_queue");
        exec("DELETE FROM sync_ack");
        queue("q-off", "client", Json{{"client_uuid", kOffline}, {"nom", "Hors ligne"}}, std::string(kOffline));
    };
    // The rows the steps touch, without what the time of the run decides.
    const auto outcome = [&] {
        std::vector<Json> out;
        for (Json row : rows("SELECT resource, entity_uuid, server_id, sync_status, sync_version, payload "
                             "FROM local_entities WHERE entity_uuid NOT LIKE 'ffffffff%' ORDER BY resource, entity_uuid")) {
            Json payload = Json::parse(row.at("payload").get<std::string>());
            payload.erase("created_at");
            row["payload"] = payload;
            out.push_back(row);
        }
        const Json ack = ackRow("q-off");
        out.push_back({{"queue", status("q-off")}, {"ack", ack.is_object() ? ack.at("status") : Json()}});
        return out;
    };

    reset();
    for (const Json& step : steps)
        apply({{"changes", Json::array({step})}});
    const std::vector<Json> alone = outcome();
    ASSERT_EQ(alone.size(), 5u);
    EXPECT_EQ(alone.back(), Json({{"queue", "synced"}, {"ack", "acknowledged"}}));

    reset();
    apply({{"changes", steps}});
    EXPECT_EQ(outcome(), alone) << "steps in one batch";

    reset();
    Json spread = Json::array();
    int filler = 0;
    for (const Json& step : steps) {
        spread.push_back(step);
        for (int i = 0; i + 1 < SyncPullApplier::kBatchSize; ++i) {
            char uuid[40];
            std::snprintf(uuid, sizeof uuid, "ffffffff-0000-4000-8000-%012d", filler++);
            spread.push_back(change("client", {{"client_uuid", uuid}, {"nom", "Remplissage"},
                                               {"updated_at", "2026-02-01T00:00:00.000Z"}}));
        }
    }
    apply({{"changes", spread}});
    EXPECT_EQ(outcome(), alone) << "each step in its own batch";
}

// One change whose write fails (here a trigger refuses it) fails its batch's
// last job; the batch is rolled back and applied again change by change, so
// only that change is left out.
TEST_F(SyncMergeTest, AChangeWhoseWriteFailsIsSkippedAlone)
{
    exec("CREATE TRIGGER refuse_poison BEFORE INSERT ON local_entities WHEN NEW.entity_uuid = "
         "'99999999-0000-4000-8000-000000000000' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Json changes = Json::array();
    for (int i = 0; i < 5; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "99999999-0000-4000-8000-%012d", i);
        changes.push_back({{"type", "client"},
                           {"data", {{"id", 600 + i}, {"client_uuid", uuid}, {"nom", "Client"},
                                     {"updated_at", "2026-02-01T00:00:00.000Z"}}}});
    }
    const Json result = apply({{"changes", changes}});

    EXPECT_TRUE(result.value("ok", false)) << result.dump();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'clients'"), 4);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE server_id = '600'"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE server_id = '604' AND sync_status = 'synced'"), 1);
    EXPECT_EQ(testsupport::loggedEventsNamed("SYNC_PULL_BATCH_RETRIED").size(), 1u);
}

// A batch is matched away from the database; a change that needs it there (a
// movement known by a "server:" key, which the idempotency service looks up)
// sends its batch back to its transaction, and the pull goes on that way:
// every change of that batch and of the next one is applied, the movement
// recorded as applied once.
TEST_F(SyncMergeTest, ABatchThatNeedsTheDatabaseWhileMatchedIsAppliedInItsTransaction)
{
    constexpr int kClients = SyncPullApplier::kBatchSize + 5;
    Json changes = Json::array();
    changes.push_back({{"type", "stock_movement"},
                       {"data", {{"id", 77}, {"mouvement_uuid", "server:77"}, {"produit_uuid", kProduct}, {"type", "ENTREE"},
                                 {"quantite", 4}, {"updated_at", "2026-02-01T00:00:00.000Z"}}}});
    for (int i = 0; i < kClients; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "dddddddd-0000-4000-8000-%012d", i);
        changes.push_back({{"type", "client"},
                           {"data", {{"id", 700 + i}, {"client_uuid", uuid}, {"nom", "Client"},
                                     {"updated_at", "2026-02-01T00:00:00.000Z"}}}});
    }
    const Json result = apply({{"changes", changes}});

    EXPECT_TRUE(result.value("ok", false)) << result.dump();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'clients' AND sync_status = 'synced'"), kClients);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'stock_movements' AND server_id = '77'"), 1);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM applied_movements"), 1);
    // Nothing failed: the batch went back to its transaction before any write.
    EXPECT_TRUE(testsupport::loggedEventsNamed("SYNC_PULL_BATCH_MATCHED_AGAIN").empty());
    EXPECT_TRUE(testsupport::loggedEventsNamed("SYNC_PULL_BATCH_RETRIED").empty());
}

} // namespace
