#include "core/sync/entity_uuid_alias_service.h"

#include "core/platform/preferences_store.h"
#include "support/diagnostic_log.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEvents;
using testsupport::loggedEventsNamed;
using Kind = EntityUuidAliasService::EntityAliasKind;

class EntityUuidAliasServiceTest : public SyncQueueTest {
public:
    static EntityUuidAliasService& service() { return EntityUuidAliasService::instance(); }

    static std::map<std::string, std::string> aliasMap(Kind kind)
    {
        std::map<std::string, std::string> out;
        const auto aliases = awaitTask(service().buildAliasMap(kind));
        for (auto it = aliases.cbegin(); it != aliases.cend(); ++it)
            out[it.key().toStdString()] = it.value().toStdString();
        return out;
    }

    static void putRecord(const std::string& id, const char* resource, Json payload,
                          std::optional<std::string> serverId = std::nullopt, std::string status = "pending")
    {
        putRow({.id = id, .resource = resource, .payload = payload.dump(), .status = std::move(status),
                .entityUuid = id, .serverId = std::move(serverId)});
    }

    static std::string statusOf(const std::string& id) { return storedRow(id).at("sync_status"); }
};

// Clients group by telephone, else e-mail, else name (`phone` only when
// `telephone` is missing); the canonical copy is the one the server numbered,
// then the later change, then the smaller UUID. Every UUID a duplicate carries
// becomes an alias.
TEST_F(EntityUuidAliasServiceTest, ClientGroupsAndCanonicalChoice)
{
    putRecord("c-local", "clients", {{"telephone", " 0812 "}, {"client_uuid", "C-LOCAL-CLIENT"},
                                     {"updated_at", "2026-05-01T00:00:00Z"}});
    putRecord("c-server", "clients", {{"telephone", "0812"}}, "5");
    // Both numbered: the later change wins.
    putRecord("e-old", "clients", {{"email", "A@x.cd"}, {"id", 3}, {"updated_at", "2026-01-01T00:00:00Z"}});
    putRecord("e-new", "clients", {{"email", " a@X.cd"}, {"id", 4}, {"updated_at", "2026-02-01T00:00:00Z"}});
    // An empty telephone is read as such: keyed by name, not by `phone`.
    putRecord("n-b", "clients", {{"telephone", ""}, {"phone", "0999"}, {"nom", "Awa"}});
    putRecord("n-a", "clients", {{"phone", "0999"}, {"nom", "awa"}, {"uuid", "N-A"}});
    putRecord("n-c", "clients", {{"nom", "AWA "}});
    // Nothing to go by: never grouped.
    putRecord("x-1", "clients", {{"adresse", "Gombe"}});
    putRecord("x-2", "clients", {{"adresse", "Gombe"}});

    EXPECT_EQ(aliasMap(Kind::client), (std::map<std::string, std::string>{
                                          {"c-local", "c-server"},
                                          {"c-local-client", "c-server"},
                                          {"e-old", "e-new"},
                                          {"n-c", "n-b"},
                                      }));
}

// Cash registers group by code and name: a code alone is another key than a
// code with a name. Equal times fall to the smaller UUID.
TEST_F(EntityUuidAliasServiceTest, CashRegisterGroups)
{
    putRecord("k-2", "caisses", {{"code", "C1"}, {"nom", "Main"}});
    putRecord("k-1", "caisses", {{"code", " c1"}, {"nom", "MAIN"}});
    putRecord("k-3", "caisses", {{"code", "C1"}});
    putRecord("k-4", "caisses", {{"nom", "Main"}});

    EXPECT_EQ(aliasMap(Kind::caisse), (std::map<std::string, std::string>{{"k-2", "k-1"}}));
    EXPECT_TRUE(aliasMap(Kind::client).empty());
}

class EntityAliasRepairTest : public EntityUuidAliasServiceTest {
public:
    void SetUp() override
    {
        EntityUuidAliasServiceTest::SetUp();
        putRecord("cli-canon", "clients", {{"telephone", "0812"}}, "5");
        putRecord("cli-dup", "clients", {{"telephone", "0812"}});
        putRecord("cx-canon", "caisses", {{"code", "C1"}}, "9");
        putRecord("cx-dup", "caisses", {{"code", "C1"}});
    }
};

// References are rewritten in fields, nested objects and list elements, never
// a nested object's own `uuid` or `entity_uuid`; statuses go back to "pending"
// unless "synced".
TEST_F(EntityAliasRepairTest, RewritesRecordsThatReferToDuplicates)
{
    const Json sale = {
        {"client_uuid", " CLI-DUP "},
        {"client", {{"client_uuid", "cli-dup"}, {"uuid", "cli-dup"}, {"entity_uuid", "cli-dup"}}},
        {"lignes", {{{"caisse_uuid", "cx-dup"}, {"qte", 1}}, "text", 5, {{"caisse_uuid", "other"}}}},
        {"paiements", {{{"customerUuid", "cli-dup"}}}},
    };
    putRecord("s-rejected", "sales", sale, std::nullopt, "rejected");
    putRecord("s-synced", "factures", {{"caisse_id", "cx-dup"}}, "12", "synced");
    putRecord("s-waiting", "caisse_movements", {{"to_caisse_uuid", "CX-DUP"}}, std::nullopt, "waiting_dependency");
    putRecord("s-clean", "sales", {{"client_uuid", "cli-canon"}}, std::nullopt, "rejected");

    EXPECT_EQ(awaitTask(service().repairAllAliases("sync_process_pending")), 4);

    EXPECT_EQ(storedPayload("s-rejected"),
              Json({
                  {"client_uuid", "cli-canon"},
                  {"client", {{"client_uuid", "cli-canon"}, {"uuid", "cli-dup"}, {"entity_uuid", "cli-dup"}}},
                  {"lignes", {{{"caisse_uuid", "cx-canon"}, {"qte", 1}}, "text", 5, {{"caisse_uuid", "other"}}}},
                  {"paiements", {{{"customerUuid", "cli-canon"}}}},
              }));
    EXPECT_EQ(statusOf("s-rejected"), "pending");
    EXPECT_EQ(storedPayload("s-synced"), Json({{"caisse_id", "cx-canon"}}));
    EXPECT_EQ(statusOf("s-synced"), "synced");
    EXPECT_EQ(statusOf("s-waiting"), "pending");
    EXPECT_EQ(statusOf("s-clean"), "rejected");
    EXPECT_EQ(storedRow("s-clean").at("updated_at"), "2024-01-01T00:00:00.000Z");

    // Both kinds rewrote the sale: each logs its own count.
    auto done = [](const char* event) {
        Json record = loggedEventsNamed(event).at(0);
        record.erase("timestamp");
        record.erase("logged_at");
        return record;
    };
    EXPECT_EQ(done("CLIENT_UUID_ALIAS_REPAIR_DONE"),
              Json({{"event", "CLIENT_UUID_ALIAS_REPAIR_DONE"}, {"source", "sync_process_pending"},
                    {"aliases", 1}, {"repaired", 1}}));
    EXPECT_EQ(done("CAISSE_UUID_ALIAS_REPAIR_DONE"),
              Json({{"event", "CAISSE_UUID_ALIAS_REPAIR_DONE"}, {"source", "sync_process_pending"},
                    {"aliases", 1}, {"repaired", 3}}));
}

// Queue items in the rewritable statuses go back to "pending" without their
// error; `depends_on` follows the aliases whether it is a JSON list or one bare
// UUID, and keeps its exact text when it names none.
TEST_F(EntityAliasRepairTest, RewritesQueuedItemsAndTheSelectedCashRegister)
{
    const std::string refersToDup = Json({{"client_uuid", "cli-dup"}}).dump();
    putQueueRow({.id = "q-failed", .payload = refersToDup, .status = "failed", .lastError = "HTTP 500",
                 .retries = 3, .dependsOn = R"(["cli-dup", "x"])"});
    putQueueRow({.id = "q-bare", .type = "depense", .status = "blocked", .dependsOn = " CX-DUP "});
    putQueueRow({.id = "q-keep", .payload = refersToDup, .dependsOn = R"([ "x",  "y" ])"});
    for (const char* status : {"processing", "synced", "failed_final"})
        putQueueRow({.id = std::string("q-") + status, .payload = refersToDup, .status = status,
                     .dependsOn = R"(["cli-dup"])"});
    putQueueRow({.id = "q-clean", .dependsOn = R"(["cli-canon"])"});
    PreferencesStore::instance().setString("pos_selected_caisse_uuid", "CX-DUP");

    EXPECT_EQ(awaitTask(service().repairAllAliases("sync_finalize_pull")), 4);

    const Json failed = queueRow("q-failed");
    EXPECT_EQ(Json::parse(failed.at("payload").get<std::string>()), Json({{"client_uuid", "cli-canon"}}));
    EXPECT_EQ(failed.at("status"), "pending");
    EXPECT_TRUE(failed.at("last_error").is_null());
    EXPECT_EQ(failed.at("retries"), 3);
    EXPECT_EQ(failed.at("depends_on"), R"(["cli-canon","x"])");
    EXPECT_EQ(queueRow("q-bare").at("depends_on"), "cx-canon");
    EXPECT_EQ(queueRow("q-bare").at("status"), "pending");
    EXPECT_EQ(queueRow("q-keep").at("depends_on"), R"([ "x",  "y" ])");
    for (const char* status : {"processing", "synced", "failed_final"}) {
        const Json row = queueRow(std::string("q-") + status);
        EXPECT_EQ(row.at("status"), status);
        EXPECT_EQ(row.at("payload"), refersToDup);
    }
    EXPECT_EQ(queueRow("q-clean").at("updated_at"), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(PreferencesStore::instance().getString("pos_selected_caisse_uuid"), QString("cx-canon"));

    // The preference already canonical: nothing more to do.
    EXPECT_EQ(awaitTask(service().repairAllAliases("sync_finalize_pull")), 0);
}

// No duplicates: nothing written, nothing logged.
// A queued client or register keeps its own UUID. One the server never
// numbered, folded into a copy the server numbered, leaves the queue for the
// quarantine: sending it would make a second record, marking it synced would
// claim what the server never took. Without a numbered canonical copy the item
// goes out as it is.
TEST_F(EntityAliasRepairTest, QueuedDuplicateIsFoldedOnlyIntoACopyTheServerNumbered)
{
    putRecord("cli-b", "clients", {{"telephone", "0900"}, {"client_uuid", "cli-b"}});
    putRecord("cli-a", "clients", {{"telephone", "0900"}, {"client_uuid", "cli-a"}, {"updated_at", "2027-01-01T00:00:00Z"}});
    putQueueRow({.id = "q-dup", .type = "client", .localId = "cli-dup", .entityUuid = "cli-dup",
                 .payload = Json({{"client_uuid", "cli-dup"}, {"telephone", "0812"}}).dump(), .status = "failed",
                 .lastError = "HTTP 500"});
    putQueueRow({.id = "q-b", .type = "client", .localId = "cli-b", .entityUuid = "cli-b",
                 .payload = Json({{"client_uuid", "cli-b"}, {"telephone", "0900"}}).dump()});
    putQueueRow({.id = "q-cx", .type = "caisse", .localId = "cx-dup", .entityUuid = "cx-dup",
                 .payload = Json({{"caisse_uuid", "cx-dup"}, {"code", "C1"}}).dump()});
    putQueueRow({.id = "q-sale", .payload = Json({{"client_uuid", "cli-dup"}, {"caisse_uuid", "cx-dup"}}).dump()});

    awaitTask(service().repairAllAliases("sync_finalize_pull"));

    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE id IN ('q-dup', 'q-cx')"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue_quarantine WHERE original_id = 'q-dup' "
                      "AND reason = 'folded_into:cli-canon'"), 1);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue_quarantine WHERE original_id = 'q-cx' "
                      "AND reason = 'folded_into:cx-canon'"), 1);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status = 'synced'"), 0);
    EXPECT_EQ(loggedEventsNamed("CLIENT_QUEUE_ITEM_FOLDED").size(), 1u);
    // Neither copy of 0900 is numbered: the item keeps its UUID and waits as it was.
    const Json b = queueRow("q-b");
    EXPECT_EQ(Json::parse(b.at("payload").get<std::string>()).at("client_uuid"), "cli-b");
    EXPECT_EQ(b.at("updated_at"), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(Json::parse(queueRow("q-sale").at("payload").get<std::string>()),
              Json({{"client_uuid", "cli-canon"}, {"caisse_uuid", "cx-canon"}}));
}

TEST_F(EntityUuidAliasServiceTest, EmptyAliasMapDoesNothing)
{
    putRecord("c-1", "clients", {{"telephone", "0812"}});
    putRecord("s-1", "sales", {{"client_uuid", "c-1"}}, std::nullopt, "rejected");
    putQueueRow({.id = "q-1", .status = "failed", .lastError = "x"});
    const auto before = loggedEvents().size();

    EXPECT_EQ(awaitTask(service().repairAllAliases("sync_process_pending")), 0);
    EXPECT_EQ(statusOf("s-1"), "rejected");
    EXPECT_EQ(queueRow("q-1").at("status"), "failed");
    EXPECT_EQ(loggedEvents().size(), before);
}

} // namespace
