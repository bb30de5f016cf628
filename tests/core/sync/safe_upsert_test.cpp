/*
 * Sends incoming records through SafeUpsert over a local_entities table, then compares the
 * returned SyncMergeResult, the stored row and the logged event code. Several rules end in the
 * same skip, and the event code tells which one fired. The checks come in this order: identical
 * payload, then version, then time, then a key-by-key merge that may still take nothing. Batch
 * counters sit in a shared service, so the test that reads them opens a batch first. The merge
 * rules are also tested directly, without the table.
 */
#include "core/sync/safe_upsert.h"

#include "core/sync/sync_idempotency_service.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::lastLoggedEvent;
using testsupport::loggedEventCodes;

constexpr const char* kUuid = "c1e00000-0000-4000-8000-000000000001";
// Time text expected wherever the upsert stamps a record itself. No test moves the clock, so this
// has to equal the time the fixture's clock gives; change one and the insert and update checks
// fail.
constexpr const char* kUpsertStamp = "2026-01-15T10:00:00.000Z";

class SafeUpsertTest : public EntityStoreTest {
public:
    // A member, so it lives exactly as long as the fixture object, which GoogleTest creates anew
    // for each test.
    FakeClock clock;

    // A local row as the merge finds it: any version, any payload text.
    static void putLocal(const std::string& id, const std::string& resource, const Json& payload, int version,
                         std::optional<std::string> serverId = std::nullopt, const std::string& uuid = kUuid)
    {
        // The fixed columns hold values an upsert would not write itself: 'pending' where a merge
        // leaves 'synced', and a tenant, sync_id and creation date of their own. A test can
        // therefore tell an untouched column from a rewritten one.
        exec("INSERT INTO local_entities (id, resource, payload, server_id, entity_uuid, tenant_id, device_id, "
             "sync_version, sync_status, sync_id, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, 't-1', 'dev-1', ?, 'pending', 'sync-9', '2024-01-01', '2024-01-01')",
             sqlArgs(id, resource, payload.dump(), serverId ? Json(*serverId) : Json(nullptr), uuid, version));
    }

    static SyncMergeResult upsert(Json payload, QString resource, std::optional<QString> providedId = std::nullopt,
                                  std::optional<QString> providedUuid = std::nullopt)
    {
        // The lambda captures upsert's parameters by reference. That holds because awaitTask hands
        // back the finished result before this function returns, so the parameters outlive the
        // coroutine; returning the task instead would leave dangling references.
        auto action = [&](DbTxn& txn) -> QCoro::Task<SyncMergeResult> {
            co_return co_await SafeUpsert::safeUpsertEntity(payload, resource, txn, providedId, providedUuid);
        };
        return awaitTask(db().transaction(std::move(action)));
    }

    static Json payloadOf(const std::string& id)
    {
        return Json::parse(storedRow(id).at("payload").get<std::string>());
    }
};

// A re-pulled record equal to the stored one (local identifiers aside, pull
// markers added) is not written, before any version rule, and counts as a
// skipped payload of the open batch. The same entries in another order differ.
TEST_F(SafeUpsertTest, IdenticalPayloadIsSkipped)
{
    // Key order here is the order the incoming record has once prepared: its own keys without
    // client_id and local_id, then updated_by_device_id taken from device_id, then the two pull
    // markers. Swapping two entries would make the payloads differ.
    const Json stored = {{"nom", "Awa"},
                         {"updated_at", "2024-05-01T10:00:00.000Z"},
                         {"device_id", "dev-2"},
                         {"updated_by_device_id", "dev-2"},
                         {"updated_from_pull", true},
                         {"updated_from_push", false}};
    // With local version 5 the incoming record, which carries no sync_version, would lose the
    // version check. Getting the identical event instead shows that the payload comparison comes
    // first.
    putLocal("row-1", "clients", stored, 5);
    // Skipped payloads are counted just while a batch is open; without this call batchMetrics() is
    // empty and at() would throw.
    SyncIdempotencyService::instance().startBatch("batch_1");

    const Json incoming = {{"nom", "Awa"}, {"client_id", 4}, {"updated_at", "2024-05-01T10:00:00.000Z"},
                           {"local_id", "x"}, {"device_id", "dev-2"}};
    const SyncMergeResult result = upsert(incoming, "clients", std::nullopt, QString(kUuid));
    EXPECT_TRUE(result.isSkipped);
    EXPECT_EQ(result.localId, "row-1");
    EXPECT_EQ(loggedEventCodes().back(), "SAFE_UPSERT_SKIPPED_IDENTICAL");
    EXPECT_EQ(lastLoggedEvent("SAFE_UPSERT_SKIPPED_IDENTICAL").at("entity_uuid"), kUuid);
    EXPECT_EQ(SyncIdempotencyService::instance().batchMetrics().at("skipped_payloads"), 1);

    // Same content with updated_at ahead of nom, so the identical check no longer matches. The
    // record then falls to the version check, where a missing sync_version counts as older than 5,
    // and it is skipped as stale. The counter goes from 1 to 2 because stale skips count too.
    const Json reordered = {{"updated_at", "2024-05-01T10:00:00.000Z"}, {"nom", "Awa"}, {"device_id", "dev-2"}};
    EXPECT_TRUE(upsert(reordered, "clients", std::nullopt, QString(kUuid)).isSkipped);
    EXPECT_EQ(loggedEventCodes().back(), "SAFE_UPSERT_STALE");
    EXPECT_EQ(payloadOf("row-1"), stored);
    EXPECT_EQ(SyncIdempotencyService::instance().batchMetrics().at("skipped_payloads"), 2);
}

// Skips leave the row exactly as it was: an older version, or an equal version
// whose time is not later (the same instant written with "Z" or an offset).
TEST_F(SafeUpsertTest, StaleAndNotNewerRecordsAreSkipped)
{
    struct Case {
        int localVersion;
        Json incomingVersion;
        const char* incomingTime;
        const char* event;
    };
    // The first two cases carry a 2030 time, later than the local one, so the version alone must
    // refuse them: 2 is below 3. The others tie at version 3 and are decided by time: 12:00 at
    // +02:00 is 10:00 UTC, equal to the local instant, and 09:00Z is an hour earlier.
    const std::vector<Case> cases = {
        {3, 2, "2030-01-01T00:00:00.000Z", "SAFE_UPSERT_STALE"},
        {3, "2", "2030-01-01T00:00:00.000Z", "SAFE_UPSERT_STALE"},
        {3, 3, "2024-05-01T10:00:00.000Z", "SAFE_UPSERT_SKIPPED_INCOMING_NOT_NEWER"},
        {3, 3, "2024-05-01T12:00:00+02:00", "SAFE_UPSERT_SKIPPED_INCOMING_NOT_NEWER"},
        {3, 3, "2024-05-01T09:00:00Z", "SAFE_UPSERT_SKIPPED_INCOMING_NOT_NEWER"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string id = "row-" + std::to_string(i);
        const std::string uuid = "uuid-" + std::to_string(i);
        const Json local = {{"nom", "Awa"}, {"updated_at", "2024-05-01T10:00:00.000Z"}};
        putLocal(id, "clients", local, c.localVersion, std::nullopt, uuid);

        // The differing nom rules out the identical-payload skip, so the version and time checks
        // are what is being tested.
        const Json incoming = {{"nom", "Binta"}, {"sync_version", c.incomingVersion}, {"updated_at", c.incomingTime}};
        const SyncMergeResult result = upsert(incoming, "clients", std::nullopt, QString::fromStdString(uuid));
        EXPECT_TRUE(result.isSkipped) << i;
        EXPECT_EQ(result.localId, QString::fromStdString(id)) << i;
        EXPECT_EQ(loggedEventCodes().back(), c.event) << i;
        const Json row = storedRow(id);
        EXPECT_EQ(Json::parse(row.at("payload").get<std::string>()), local) << i;
        EXPECT_EQ(row.at("sync_version"), c.localVersion) << i;
        EXPECT_EQ(row.at("sync_status"), "pending") << i;
    }
    EXPECT_EQ(lastLoggedEvent("SAFE_UPSERT_STALE").at("reason"), "incoming_sync_version_older");
}

// A later time, or a time missing on either side, lets equal versions merge; the
// version never goes down: 3 and 5 give 5, 3 and 3 give 4.
TEST_F(SafeUpsertTest, NewerRecordsMergeAndRaiseTheVersion)
{
    struct Case {
        Json localTime;
        Json incomingVersion;
        Json incomingTime;
        int newVersion;
    };
    // Each local row has version 3. In the second case the incoming time is years older, yet
    // version 5 wins without a time check. The new versions fit max(local + 1, incoming): max(4,
    // 3) = 4 on a tie and max(4, 5) = 5.
    const std::vector<Case> cases = {
        {"2024-05-01T10:00:00.000Z", 3, "2024-05-01T10:00:01.000Z", 4},
        {"2024-05-01T10:00:00.000Z", 5, "2020-01-01T00:00:00.000Z", 5},
        {nullptr, 3, "2020-01-01T00:00:00.000Z", 4},
        {"2024-05-01T10:00:00.000Z", 3, nullptr, 4},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string id = "row-" + std::to_string(i);
        const std::string uuid = "uuid-" + std::to_string(i);
        Json local = {{"nom", "Awa"}};
        if (!c.localTime.is_null())
            local["updated_at"] = c.localTime;
        putLocal(id, "clients", local, 3, std::nullopt, uuid);

        Json incoming = {{"nom", "Binta"}, {"sync_version", c.incomingVersion}, {"id", 40 + int(i)}};
        if (!c.incomingTime.is_null())
            incoming["updated_at"] = c.incomingTime;
        const SyncMergeResult result = upsert(incoming, "clients", std::nullopt, QString::fromStdString(uuid));
        EXPECT_FALSE(result.isSkipped) << i;
        EXPECT_EQ(result.localId, QString::fromStdString(id)) << i;

        const Json row = storedRow(id);
        const Json merged = Json::parse(row.at("payload").get<std::string>());
        EXPECT_EQ(row.at("sync_version"), c.newVersion) << i;
        EXPECT_EQ(row.at("sync_status"), "synced") << i;
        EXPECT_EQ(row.at("server_id"), std::to_string(40 + i)) << i;
        EXPECT_EQ(row.at("updated_at"), merged.at("updated_at")) << i;
        EXPECT_EQ(merged.at("nom"), "Binta") << i;
        EXPECT_EQ(merged.at("updated_from_pull"), true) << i;
        EXPECT_EQ(merged.at("updated_from_push"), false) << i;
        // The columns the merge does not own stay.
        EXPECT_EQ(row.at("tenant_id"), "t-1") << i;
        EXPECT_EQ(row.at("sync_id"), "sync-9") << i;
        EXPECT_EQ(row.at("created_at"), "2024-01-01") << i;
    }
    // A record without time is stamped now, which is after any past local time.
    EXPECT_EQ(payloadOf("row-3").at("updated_at"), kUpsertStamp);
    const Json updated = lastLoggedEvent("SAFE_UPSERT_UPDATED");
    EXPECT_EQ(updated.at("local_id"), "row-3");
    // Order follows the prepared record: its own keys first, then the added stamp and markers.
    // updated_by_device_id is listed although this record names no device, because the key is
    // added anyway and the local payload lacks it. updated_at is there since the new stamp differs
    // from the 2024 local time.
    EXPECT_EQ(updated.at("overwritten"), Json::array({"nom", "sync_version", "id", "updated_at",
                                                      "updated_by_device_id", "updated_from_pull",
                                                      "updated_from_push"}));
    EXPECT_EQ(updated.at("preserved"), Json::array());
}

// Merge rules, key by key, on the payload level.
TEST_F(SafeUpsertTest, MergeKeepsProtectedKeysAndNeverErasesWithEmptyValues)
{
    struct Case {
        const char* rule;
        const char* resource;
        Json local;
        Json incoming;
        Json merged;
        std::vector<std::string> overwritten;
        std::vector<std::string> preserved;
    };
    // A protected key keeps its local value and is taken when the local payload lacks it. Which
    // keys are protected depends on the resource: mouvement_uuid changes from m-1 to m-2 for
    // clients but stays m-1 for stock_movements and caisses, while entity_uuid stays for clients.
    // An empty local text gives no protection: note goes from "" to null and counts as
    // overwritten. An equal value counts as preserved.
    const std::vector<Case> cases = {
        {"an empty incoming text keeps the local one; a null one too", "clients",
         {{"nom", "Awa"}, {"tel", "0812"}}, {{"nom", ""}, {"tel", nullptr}},
         {{"nom", "Awa"}, {"tel", "0812"}}, {}, {"nom", "tel"}},
        {"a different text replaces; an equal one is kept", "clients",
         {{"nom", "Awa"}, {"ville", "Goma"}}, {{"nom", "Binta"}, {"ville", "Goma"}},
         {{"nom", "Binta"}, {"ville", "Goma"}}, {"nom"}, {"ville"}},
        {"a null or missing local value takes anything, even empty", "clients",
         {{"reference", nullptr}, {"note", ""}}, {{"reference", "R-1"}, {"note", nullptr}, {"neuf", ""}},
         {{"reference", "R-1"}, {"note", nullptr}, {"neuf", ""}}, {"reference", "note", "neuf"}, {}},
        {"text forms compare: 12 and 12.0 differ", "products", {{"prix", 12}}, {{"prix", 12.0}},
         {{"prix", 12.0}}, {"prix"}, {}},
        {"movements keep their mouvement_uuid", "stock_movements",
         {{"mouvement_uuid", "m-1"}, {"id", 1}, {"created_at", "a"}}, {{"mouvement_uuid", "m-2"}, {"id", 2}, {"created_at", "b"}},
         {{"mouvement_uuid", "m-1"}, {"id", 1}, {"created_at", "a"}}, {}, {"mouvement_uuid", "id", "created_at"}},
        {"registers too", "caisses", {{"mouvement_uuid", "m-1"}}, {{"mouvement_uuid", "m-2"}},
         {{"mouvement_uuid", "m-1"}}, {}, {"mouvement_uuid"}},
        {"clients do not", "clients", {{"mouvement_uuid", "m-1"}, {"entity_uuid", "e"}},
         {{"mouvement_uuid", "m-2"}, {"entity_uuid", "f"}},
         {{"mouvement_uuid", "m-2"}, {"entity_uuid", "e"}}, {"mouvement_uuid"}, {"entity_uuid"}},
        {"a protected key the local payload lacks is taken", "clients", {{"nom", "Awa"}},
         {{"created_at", "2024-01-01"}}, {{"nom", "Awa"}, {"created_at", "2024-01-01"}}, {"created_at"}, {}},
    };
    for (const Case& c : cases) {
        const auto result = SafeUpsert::_mergePayload(c.resource, c.local, c.incoming);
        EXPECT_EQ(result.merged, c.merged) << c.rule;
        // The JSON library treats 12 and 12.0 as equal numbers, so the comparison above would pass
        // with the wrong one kept; the dumped text tells them apart.
        EXPECT_EQ(result.merged.dump(), c.merged.dump()) << c.rule;
        EXPECT_EQ(result.overwritten, c.overwritten) << c.rule;
        EXPECT_EQ(result.preserved, c.preserved) << c.rule;
        EXPECT_EQ(result.changed, !c.overwritten.empty()) << c.rule;
    }
}

// A record without local row is inserted "synced" under a new id, with its
// resolved UUID, no tenant, the device that wrote it, and no local identifier.
TEST_F(SafeUpsertTest, RecordWithoutLocalRowIsInserted)
{
    // No UUID is passed in, so it has to be resolved from client_uuid. client_id and local_id are
    // there to be dropped, and id 71 to become the server id.
    const Json incoming = {{"id", 71}, {"client_uuid", kUuid}, {"nom", "Awa"}, {"client_id", 4},
                           {"local_id", "old"}, {"device_id", "dev-2"}, {"sync_version", 6}};
    const SyncMergeResult result = upsert(incoming, "clients");
    EXPECT_FALSE(result.isSkipped);
    EXPECT_FALSE(QUuid::fromString(result.localId).isNull());
    EXPECT_NE(result.localId, kUuid);

    const Json row = storedRow(result.localId.toStdString());
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row.at("entity_uuid"), kUuid);
    EXPECT_TRUE(row.at("tenant_id").is_null());
    EXPECT_EQ(row.at("device_id"), "dev-2");
    EXPECT_EQ(row.at("server_id"), "71");
    EXPECT_EQ(row.at("sync_status"), "synced");
    EXPECT_EQ(row.at("sync_version"), 6);
    EXPECT_EQ(row.at("created_at"), kUpsertStamp);
    EXPECT_EQ(row.at("updated_at"), kUpsertStamp);
    EXPECT_EQ(row.at("is_server_confirmed"), 0);
    EXPECT_TRUE(row.at("sync_id").is_null());
    const Json stored = Json::parse(row.at("payload").get<std::string>());
    // Comparing the dumped text pins the key order as well: incoming keys first, without the two
    // local identifiers, then the update stamps and markers, then created_at and entity_uuid.
    // Order matters beyond this test, because the identical check treats reordered entries as a
    // different payload.
    EXPECT_EQ(stored.dump(), Json({{"id", 71}, {"client_uuid", kUuid}, {"nom", "Awa"}, {"device_id", "dev-2"},
                                   {"sync_version", 6}, {"updated_at", kUpsertStamp}, {"updated_by_device_id", "dev-2"},
                                   {"updated_from_pull", true}, {"updated_from_push", false}, {"created_at", kUpsertStamp},
                                   {"entity_uuid", kUuid}})
                                 .dump());
    const Json inserted = lastLoggedEvent("SAFE_UPSERT_INSERTED");
    EXPECT_EQ(inserted.at("local_id"), result.localId.toStdString());
    EXPECT_EQ(inserted.at("entity_uuid"), kUuid);
    const Json begin = lastLoggedEvent("SAFE_UPSERT_BEGIN");
    EXPECT_EQ(begin.at("server_id"), "71");
    EXPECT_EQ(begin.at("txn"), true);
    EXPECT_EQ(begin.at("timestamp"), kUpsertStamp);

    // Without any UUID the new id is the UUID too; a given id is kept; a version
    // that is not an integer gives 1.
    const SyncMergeResult bare = upsert({{"nom", "Bii"}, {"sync_version", "4"}}, "clients");
    EXPECT_EQ(storedRow(bare.localId.toStdString()).at("entity_uuid"), bare.localId.toStdString());
    EXPECT_EQ(storedRow(bare.localId.toStdString()).at("sync_version"), 1);
    EXPECT_TRUE(storedRow(bare.localId.toStdString()).at("server_id").is_null());
    const SyncMergeResult given = upsert({{"nom", "Cee"}}, "clients", QString("local-7"), QString("uuid-7"));
    EXPECT_EQ(given.localId, "local-7");
    EXPECT_EQ(storedRow("local-7").at("entity_uuid"), "uuid-7");
}

// The row is found by server id when no UUID matches; a stock movement keeps
// its own `mouvement_uuid` whatever the server sends.
TEST_F(SafeUpsertTest, FindsTheRowByServerIdAndKeepsAMovementUuid)
{
    // Server id 88 is the one link between this row and the record below: the server sends
    // m-server, which matches no entity_uuid here. Version 2 against 1 then lets the merge go
    // ahead.
    putLocal("mv-1", "stock_movements", {{"mouvement_uuid", "m-local"}, {"quantite", 2}}, 1, "88", "m-local");
    const SyncMergeResult result =
        upsert({{"id", 88}, {"mouvement_uuid", "m-server"}, {"quantite", 3}, {"sync_version", 2}}, "stock_movements");
    EXPECT_FALSE(result.isSkipped);
    EXPECT_EQ(result.localId, "mv-1");
    const Json merged = payloadOf("mv-1");
    EXPECT_EQ(merged.at("mouvement_uuid"), "m-local");
    EXPECT_EQ(merged.at("quantite"), 3);
    EXPECT_EQ(storedRow("mv-1").at("entity_uuid"), "m-local");
    EXPECT_EQ(SafeUpsertTest::count("local_entities"), 1);
}

// A newer record that brings nothing new (an empty name, equal values) leaves
// the row alone, its status and version included.
TEST_F(SafeUpsertTest, MergeThatTakesNothingIsSkipped)
{
    const Json local = {{"nom", "Awa"},
                        {"sync_version", 3},
                        {"updated_at", "2024-05-01T10:00:00.000Z"},
                        {"device_id", "dev-2"},
                        {"updated_by_device_id", "dev-2"},
                        {"updated_from_pull", true},
                        {"updated_from_push", false}};
    // The column says version 2 while the payload says 3. The incoming 3 is checked against the
    // column, so the record passes as newer, and its empty nom keeps it from being identical. The
    // merge then finds an empty text and equal values, takes no key and skips.
    putLocal("row-1", "clients", local, 2);
    const Json incoming = {{"nom", ""}, {"sync_version", 3}, {"updated_at", "2024-05-01T10:00:00.000Z"},
                           {"device_id", "dev-2"}};
    const SyncMergeResult result = upsert(incoming, "clients", std::nullopt, QString(kUuid));
    EXPECT_TRUE(result.isSkipped);
    EXPECT_EQ(loggedEventCodes().back(), "SAFE_UPSERT_SKIPPED_NO_MERGE");
    const Json row = storedRow("row-1");
    EXPECT_EQ(row.at("sync_status"), "pending");
    EXPECT_EQ(row.at("sync_version"), 2);
    EXPECT_EQ(Json::parse(row.at("payload").get<std::string>()), local);
}

// Every statement runs on the caller's transaction: its rollback undoes the merge.
TEST_F(SafeUpsertTest, CallersRollbackUndoesTheMerge)
{
    putLocal("row-1", "clients", {{"nom", "Awa"}}, 1);
    // upsert() runs one record per transaction; here two share one, so that the throw comes after
    // both a merge and an insert have been written.
    auto action = [](DbTxn& txn) -> QCoro::Task<> {
        const Json changed = {{"nom", "Binta"}, {"sync_version", 2}};
        const Json added = {{"nom", "Neuf"}};
        co_await SafeUpsert::safeUpsertEntity(changed, "clients", txn, std::nullopt, QString(kUuid));
        co_await SafeUpsert::safeUpsertEntity(added, "clients", txn);
        throw std::runtime_error("BATCH_FAILED");
    };
    EXPECT_THROW(awaitTask(db().transaction(std::move(action))), std::runtime_error);
    EXPECT_EQ(payloadOf("row-1"), Json({{"nom", "Awa"}}));
    EXPECT_EQ(SafeUpsertTest::count("local_entities"), 1);
}

} // namespace
