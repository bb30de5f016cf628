#include "core/cache/memory_cache_service.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync/sync_push_fixture.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/async_task.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::keysOf;
using testsupport::lastLoggedEvent;
using Reply = FakeBackOffice::Reply;

namespace {

const char* const kPulledProductA = "11111111-1111-4111-8111-111111111111";
const char* const kPulledProductB = "22222222-2222-4222-8222-222222222222";
const char* const kRefused = SyncEngine::kStockSnapshotRefused;

class SyncPullTest : public SyncPushTest {
protected:
    static PreferencesStore& prefs() { return PreferencesStore::instance(); }
    static std::string pref(const char* key) { return toStd(prefs().getString(key).value_or("<none>")); }

    Json pull() { return drive(engine()._pullChanges()); }
    Json apply(Json answer) { return drive(engine().applyPulledChanges(std::move(answer))); }

    static Json clientChange(const std::string& uuid, qint64 id, const std::string& updatedAt = "2026-01-10T00:00:00.000Z")
    {
        return Json{{"type", "client"},
                    {"action", "upsert"},
                    {"data", {{"id", id}, {"client_uuid", uuid}, {"nom", "Client " + uuid}, {"updated_at", updatedAt}}}};
    }

    static qint64 rowsOf(const char* resource)
    {
        return integer("SELECT COUNT(*) FROM local_entities WHERE resource = ?", sqlArgs(resource));
    }

    static Json payloadOf(const std::string& id) { return storedPayload(id); }

    // The records of the diagnostic log whose `reason` is `reason`.
    static std::vector<Json> loggedReasons(const std::string& reason)
    {
        std::vector<Json> found;
        for (const Json& record : testsupport::loggedEvents()) {
            if (record.value("reason", Json()) == reason)
                found.push_back(record);
        }
        return found;
    }
};

// Caches, cursors, cart and cash register belong to the account that made
// them: the same account finds them again after a logout, another account
// starts without them and pulls from the beginning.
TEST_F(SyncPullTest, AnotherAccountPullsWithoutTheFirstOnesCursor)
{
    const QStringList accountKeys = {"last_sync_at", "last_pull_at", "pos_cache", "stock_cache", "factures_cache",
                                     "facture_detail_17", "pos_selected_caisse_uuid", "pos_suspended_cart"};
    for (const QString& key : accountKeys)
        prefs().setString(key, "2026-01-10T08:00:00.000Z");
    prefs().setString("tiravend_device_uuid", "installation");

    awaitTask(SessionManager::logout());
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    for (const QString& key : accountKeys)
        EXPECT_TRUE(prefs().contains(key)) << key.toStdString();
    pull();
    EXPECT_TRUE(server.pullRequests().at(0).contains("last_sync_at"));

    for (const bool local : {false, true}) {
        awaitTask(SessionManager::logout());
        if (local)
            awaitTask(SessionManager::saveLocalPendingSession("c@d.e"));
        else
            awaitTask(SessionManager::saveSession({"x@y.z", "43", "srv-token-x", "dev-x"}));
        for (const QString& key : accountKeys)
            EXPECT_FALSE(prefs().contains(key)) << key.toStdString();
        EXPECT_FALSE(PosSession::persistedCaisseUuid().has_value());
        EXPECT_EQ(prefs().getString("tiravend_device_uuid"), "installation");
        for (const QString& key : accountKeys)
            prefs().setString(key, "2026-01-10T08:00:00.000Z");
    }
    awaitTask(SessionManager::logout());
    awaitTask(SessionManager::saveSession({"x@y.z", "43", "srv-token-x", "dev-x"}));
    pull();
    const Json sent = server.pullRequests().back();
    EXPECT_FALSE(sent.contains("last_sync_at"));
    EXPECT_FALSE(sent.contains("last_pull_at"));
    EXPECT_EQ(sent.at("tenant_id"), "43");
}

// The request names the cursors as stored (the first one in UTC), the tenant
// and the module, then the transport's device id; the start is logged.
TEST_F(SyncPullTest, RequestCarriesCursorsTenantAndModuleInOrder)
{
    pull();
    Json sent = server.pullRequests().at(0);
    EXPECT_EQ(keysOf(sent), (std::vector<std::string>{"tenant_id", "module", "device_id"}));
    EXPECT_EQ(sent.at("module"), "tiravend");
    EXPECT_EQ(sent.at("tenant_id"), "42");
    EXPECT_EQ(sent.at("device_id"), "dev-1");

    struct Case {
        const char* stored;
        const char* sent;
    };
    for (const Case& c : {Case{"2026-01-02T12:00:00+02:00", "2026-01-02T10:00:00.000Z"},
                          Case{"pas une date", "pas une date"}}) {
        prefs().setString("last_sync_at", c.stored);
        prefs().setString("last_pull_at", "brut");
        pull();
        sent = server.pullRequests().back();
        EXPECT_EQ(keysOf(sent), (std::vector<std::string>{"last_sync_at", "last_pull_at", "tenant_id", "module", "device_id"}));
        EXPECT_EQ(sent.at("last_sync_at"), c.sent) << c.stored;
        EXPECT_EQ(sent.at("last_pull_at"), "brut");
        Json started = lastLoggedEvent("SYNC_PULL_STARTED");
        started.erase("logged_at");
        EXPECT_EQ(keysOf(started),
                  (std::vector<std::string>{"event", "last_sync_at", "last_pull_at", "tenant_id", "module", "timestamp"}));
        EXPECT_EQ(started.at("last_sync_at"), c.sent);
    }
}

// `active_module` wins, then `module`, then "tiravend"; a stored "" is sent as it is.
TEST_F(SyncPullTest, ModuleComesFromThePreferences)
{
    struct Case {
        std::optional<QString> active;
        std::optional<QString> module;
        const char* sent;
    };
    const std::vector<Case> cases{{std::nullopt, std::nullopt, "tiravend"},
                                  {QString(""), QString("m"), ""},
                                  {std::nullopt, QString("m"), "m"},
                                  {QString("a"), QString("m"), "a"}};
    for (const Case& c : cases) {
        prefs().remove("active_module");
        prefs().remove("module");
        if (c.active)
            prefs().setString("active_module", *c.active);
        if (c.module)
            prefs().setString("module", *c.module);
        pull();
        EXPECT_EQ(server.pullRequests().back().at("module"), c.sent);
    }
}

// An empty answer moves both cursors to the server time in UTC and says
// there is nothing new; `serverTime` is read the same way.
TEST_F(SyncPullTest, EmptyAnswerMovesBothCursorsToTheServerTime)
{
    server.setServerTime("2026-03-01T12:00:00+02:00");
    const Json result = pull();
    EXPECT_EQ(result, (Json{{"ok", true}, {"pulled_count", 0}, {"per", Json::object()},
                            {"body", {{"changes", Json::array()}, {"server_time", "2026-03-01T12:00:00+02:00"}}}}));
    EXPECT_EQ(pref("last_sync_at"), "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(pref("last_pull_at"), "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(SyncStatusHolder::instance().value(),
              (Json{{"status", "syncNoChanges"}, {"message", "Vos donnees sont deja a jour."}}));
    EXPECT_FALSE(lastLoggedEvent("SYNC_PULL_NO_CHANGES").is_null());

    server.useCamelServerTime(true);
    server.setServerTime("2026-03-02T08:00:00.000Z");
    pull();
    EXPECT_EQ(pref("last_sync_at"), "2026-03-02T08:00:00.000Z");
}

// The cursor is the server's own time whenever the answer gives one, however
// new its records say they are; without it the newest "updated" value stands
// in, never beyond this device's clock plus a minute (the fake clock reads
// 2026-01-15T10:00Z), so a record stamped by a clock running ahead cannot
// move the cursor past every later change.
TEST_F(SyncPullTest, CursorIsTheServerTimeAndNeverRunsAhead)
{
    struct Case {
        const char* serverTime;
        const char* updated;
        const char* cursor;
    };
    for (const Case& c : {Case{"2026-01-15T09:00:00Z", "2026-01-15T09:05:00Z", "2026-01-15T09:00:00.000Z"},
                          Case{"2026-01-15T09:00:00Z", "2026-01-15T08:00:00Z", "2026-01-15T09:00:00.000Z"},
                          Case{"2026-01-15T09:00:00Z", "2031-06-01T00:00:00Z", "2026-01-15T09:00:00.000Z"},
                          Case{"", "2026-01-15T09:30:00Z", "2026-01-15T09:30:00.000Z"},
                          Case{"", "2031-06-01T00:00:00Z", "2026-01-15T10:01:00.000Z"}}) {
        Json answer{{"changes", Json::array()}, {"meta", {{"list", {{{"lastUpdatedAt", c.updated}}}}}}};
        if (*c.serverTime != '\0')
            answer["server_time"] = c.serverTime;
        server.scriptNextPull(Reply::json(200, answer));
        pull();
        EXPECT_EQ(pref("last_sync_at"), c.cursor) << c.serverTime << " / " << c.updated;
        EXPECT_EQ(pref("last_pull_at"), c.cursor) << c.serverTime << " / " << c.updated;
    }
}

// Integers read as seconds or milliseconds by their size; texts leniently;
// keys of any case that contain "updated", at any depth.
TEST_F(SyncPullTest, NewestUpdateReadsEpochsAndTextsAtAnyDepth)
{
    struct Case {
        Json answer;
        const char* newest;
    };
    const std::vector<Case> cases{
        {{{"updated_at", 1767261600}}, "2026-01-01T10:00:00.000Z"},
        {{{"updated_at", 1767261600000}}, "2026-01-01T10:00:00.000Z"},
        {{{"updated_at", 1767261600.9}}, "2026-01-01T10:00:00.000Z"},
        {{{"updated_at", 999}}, "1970-01-01T00:00:00.999Z"},
        {{{"x", {{{"UpdatedAt", "2026-01-01T10:00:00Z"}}, {{"updated", "2026-01-01T11:00:00Z"}}}}}, "2026-01-01T11:00:00.000Z"},
        {{{"updated_at", "pas une date"}, {"created_at", "2027-01-01T00:00:00Z"}}, ""},
        {{{"updated_at", nullptr}}, ""},
    };
    for (const Case& c : cases) {
        const auto newest = SyncPullApplier::extractMaxUpdatedAt(c.answer);
        EXPECT_EQ(newest ? toStd(SyncTime::toUtcIso(*newest)) : std::string(), c.newest) << c.answer.dump();
    }
}

// The three answer forms of the fake give the same changes; the object form of
// `data` makes one upsert per record, a plain value becomes {value}, null nothing.
TEST_F(SyncPullTest, AnswerFormsGiveTheSameChanges)
{
    server.addChange(clientChange("cu1", 1));
    server.addChange(clientChange("cu2", 2));
    for (const auto form : {FakeSyncServer::PullForm::Changes, FakeSyncServer::PullForm::DataObject,
                            FakeSyncServer::PullForm::Items}) {
        server.setPullForm(form);
        prefs().remove("last_sync_at");
        const Json result = pull();
        EXPECT_EQ(result.at("pulled_count"), 2);
        EXPECT_EQ(result.at("per"), (Json{{"client", 2}}));
    }
    EXPECT_EQ(rowsOf("clients"), 2);

    const Json product1{{"id", 31}, {"produit_uuid", kPulledProductA}, {"nom", "Pain"}};
    const Json product2{{"id", 32}, {"produit_uuid", kPulledProductB}, {"nom", "Lait"}};
    const Json answer{{"data",
                       {{"products", {product1, product2}},
                        {"clients", {{"id", 33}, {"client_uuid", "cu3"}}},
                        {"note", "libre"},
                        {"vide", nullptr}}}};
    const Json result = apply(answer);
    EXPECT_EQ(result.at("pulled_count"), 4);
    EXPECT_EQ(result.at("per"), (Json{{"products", 2}, {"clients", 1}, {"note", 1}}));
    EXPECT_EQ(result.at("pos_relevant"), true);
    EXPECT_EQ(result.at("stock_relevant"), true);
    EXPECT_EQ(rowsOf("products"), 2);
    EXPECT_EQ(rowsOf("clients"), 3);
}

// A change whose payload is a list stands for one change per record, each
// with the change's type and action.
TEST_F(SyncPullTest, ListPayloadIsOneChangePerRecord)
{
    const Json result = apply({{"changes",
                                {{{"type", "clients"},
                                  {"action", "upsert"},
                                  {"payload", {{{"client_uuid", "cu1"}}, {{"client_uuid", "cu2"}}, {{"client_uuid", "cu3"}}}}}}}});
    EXPECT_EQ(result.at("pulled_count"), 1);
    EXPECT_EQ(texts("SELECT entity_uuid FROM local_entities WHERE resource = 'clients' ORDER BY entity_uuid"),
              (std::vector<std::string>{"cu1", "cu2", "cu3"}));
}

// A stock snapshot in any letter case refuses the whole answer before any
// batch; the cursor stays.
TEST_F(SyncPullTest, StockSnapshotRefusesTheWholeAnswer)
{
    prefs().setString("last_sync_at", "2026-01-01T00:00:00.000Z");
    server.setServerTime("2026-02-01T00:00:00.000Z");
    server.addChange(clientChange("cu1", 1));
    for (const char* word : {"STOCKS", "stock", "Stocks"}) {
        server.scriptNextPull(Reply::json(200, {{"changes", {clientChange("cu1", 1), {{"type", word}, {"data", {{"qte", 4}}}}}},
                                                {"server_time", "2026-02-01T00:00:00.000Z"}}));
        const Json result = pull();
        EXPECT_EQ(result, (Json{{"ok", false}, {"pulled_count", 0}, {"message", kRefused}})) << word;
    }
    EXPECT_EQ(rowsOf("clients"), 0);
    EXPECT_EQ(pref("last_sync_at"), "2026-01-01T00:00:00.000Z");
}

// Any status but 200 is returned as it is; a body that is not an object and a
// missing session fail; nothing moves.
TEST_F(SyncPullTest, FailedAnswersLeaveTheCursor)
{
    prefs().setString("last_sync_at", "2026-01-01T00:00:00.000Z");
    server.addChange(clientChange("cu1", 1));
    for (const int status : {201, 500}) {
        server.scriptNextPull(Reply::json(status, {{"changes", {clientChange("cu1", 1)}}, {"server_time", "2026-05-01T00:00:00Z"}}));
        EXPECT_EQ(pull(), (Json{{"ok", false}, {"pulled_count", 0}, {"statusCode", status}}));
    }
    for (const Reply& reply : {Reply::text(200, "<html>oops</html>"), Reply::json(200, Json::array({1, 2}))}) {
        server.scriptNextPull(reply);
        const Json result = pull();
        EXPECT_EQ(result.at("ok"), false);
        EXPECT_EQ(result.at("pulled_count"), 0);
        EXPECT_TRUE(result.contains("message"));
    }
    EXPECT_EQ(rowsOf("clients"), 0);
    EXPECT_EQ(pref("last_sync_at"), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(SyncStatusHolder::instance().value(), (Json{{"status", "idle"}}));

    testsupport::awaitTask(SessionManager::clear());
    EXPECT_EQ(pull(), (Json{{"ok", false}, {"pulled_count", 0}, {"message", "no_response"}}));
}

TEST_F(SyncPullTest, ChunkListCutsConsecutiveBatchesOfTheBatchSize)
{
    constexpr int k = SyncPullApplier::kBatchSize;
    Json list = Json::array();
    for (int i = 0; i < 2 * k + 1; ++i)
        list.push_back(i);
    const auto batches = SyncPullApplier::chunkList(list);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), std::size_t(k));
    EXPECT_EQ(batches[1].front(), k);
    EXPECT_EQ(batches[2], Json::array({2 * k}));
    EXPECT_TRUE(SyncPullApplier::chunkList(Json::array()).empty());
}

// One change more than a batch runs as idempotency batches "batch_1" (a full
// batch) and "batch_2" (1).
TEST_F(SyncPullTest, OneChangeMoreThanABatchRunsAsTwoBatches)
{
    constexpr int n = SyncPullApplier::kBatchSize + 1;
    for (int i = 0; i < n; ++i)
        server.addChange(clientChange("cu" + std::to_string(i), 100 + i));
    auto pending = testsupport::startTask(engine()._pullChanges());
    std::set<QString> batches;
    testsupport::waitUntil(
        [&] {
            if (const auto& id = SyncIdempotencyService::instance().currentBatchId())
                batches.insert(*id);
            return pending.done();
        },
        30s);
    ASSERT_TRUE(pending.done());
    EXPECT_EQ(pending.result().at("pulled_count"), n);
    EXPECT_EQ(batches, (std::set<QString>{"batch_1", "batch_2"}));
    EXPECT_FALSE(SyncIdempotencyService::instance().currentBatchId().has_value());
    EXPECT_EQ(rowsOf("clients"), n);
    EXPECT_EQ(SyncStatusHolder::instance().value(),
              (Json{{"status", "pull_success"}, {"pulled", n}, {"per", {{"client", n}}}}));
}

// Rows read by one batch are read again when something else wrote between
// batches: a client deleted meanwhile comes back from a later change instead
// of being "updated" where it no longer is.
TEST_F(SyncPullTest, WriteBetweenBatchesIsSeenByTheNextBatch)
{
    putRow({"x1", "clients", Json{{"client_uuid", "cu-x"}, {"nom", "X"}}.dump(), "synced", std::string("cu-x"),
            std::string("500")});
    Json changes = Json::array();
    for (int i = 0; i < 3 * SyncPullApplier::kBatchSize - 1; ++i)
        changes.push_back(clientChange("cu" + std::to_string(i), 100 + i));
    Json later = clientChange("cu-x", 500);
    later["data"]["sync_version"] = 3;
    changes.push_back(later);

    auto pending = testsupport::startTask(engine().applyPulledChanges({{"changes", changes}}));
    bool deleted = false;
    testsupport::waitUntil(
        [&] {
            const auto& batch = SyncIdempotencyService::instance().currentBatchId();
            if (!deleted && batch && *batch == QLatin1String("batch_2")) {
                deleted = true;
                launchDetached(db().execute("DELETE FROM local_entities WHERE id = 'x1'"));
            }
            return pending.done();
        },
        30s);
    ASSERT_TRUE(pending.done());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(pending.result().at("pulled_count"), 3 * SyncPullApplier::kBatchSize);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE entity_uuid = 'cu-x'"), 1);
}

// A transaction lost in the second of three batches keeps the first batch,
// runs no later one and keeps the cursor.
TEST_F(SyncPullTest, FailedSecondBatchKeepsTheFirstAndTheCursor)
{
    constexpr int k = SyncPullApplier::kBatchSize;
    prefs().setString("last_sync_at", "2026-01-01T00:00:00.000Z");
    for (int i = 0; i < 3 * k; ++i)
        server.addChange(clientChange("cu" + std::to_string(i), 100 + i));
    exec(QStringLiteral("CREATE TRIGGER lose_batch BEFORE INSERT ON local_entities WHEN NEW.entity_uuid = 'cu%1' "
                        "BEGIN SELECT RAISE(ROLLBACK, 'disk gone'); END")
             .arg(2 * k - 1));
    const Json result = pull();
    EXPECT_EQ(result.at("ok"), false);
    EXPECT_EQ(rowsOf("clients"), k);
    EXPECT_EQ(pref("last_sync_at"), "2026-01-01T00:00:00.000Z");
    EXPECT_FALSE(SyncIdempotencyService::instance().currentBatchId().has_value());
}

// A product's quantities never come from the server.
TEST_F(SyncPullTest, ProductStockKeysAreDropped)
{
    putRow({"p1", "products", Json{{"produit_uuid", kPulledProductA}, {"nom", "Pain"}}.dump(), "synced", std::string(kPulledProductA),
            std::string("3")});
    apply({{"changes",
            {{{"type", "produits"},
              {"server_id", 3},
              {"data",
               {{"id", 3}, {"produit_uuid", kPulledProductA}, {"nom", "Pain complet"}, {"stock", 12}, {"Quantite", 3},
                {"sync_version", 2}, {"updated_at", "2026-02-01T00:00:00.000Z"}}}}}}});
    const Json payload = payloadOf("p1");
    EXPECT_EQ(payload.at("nom"), "Pain complet");
    EXPECT_FALSE(payload.contains("stock"));
    EXPECT_FALSE(payload.contains("Quantite"));
}

// Operations and movements already applied are skipped, a delete included.
TEST_F(SyncPullTest, LedgersSkipWhatWasAlreadyApplied)
{
    putRow({"c1", "clients", R"({"client_uuid":"cu1"})", "synced", std::string("cu1"), std::string("5")});
    testsupport::awaitTask(ledgers().markOperationApplied("op-1", "dev-9", "clients", 1));
    testsupport::awaitTask(ledgers().markMovementApplied("aaaaaaaa-0000-4000-8000-000000000001"));
    apply({{"changes",
            {{{"type", "client"}, {"action", "delete"}, {"server_id", 5}, {"operation_uuid", "op-1"}},
             {{"type", "stock_movement"},
              {"data", {{"id", 60}, {"mouvement_uuid", "AAAAAAAA-0000-4000-8000-000000000001"}, {"quantite", 2}}}}}}});
    EXPECT_EQ(rowsOf("clients"), 1);
    EXPECT_EQ(rowsOf("stock_movements"), 0);
}

// A pushed movement comes back from the server: its echo confirms the local
// row, adds none, and the same answer applied again changes nothing.
TEST_F(SyncPullTest, PushedMovementEchoConfirmsTheLocalRowOnce)
{
    server.seed("product", kPulledProductA);
    putRow({"p1", "products", Json{{"produit_uuid", kPulledProductA}, {"nom", "Pain"}}.dump(), "synced", std::string(kPulledProductA),
            std::string("1")});
    const std::string mu = "bbbbbbbb-0000-4000-8000-000000000001";
    const Json movement{{"mouvement_uuid", mu}, {"produit_uuid", kPulledProductA}, {"type", "ENTREE"},
                        {"quantite", 5},        {"pending", true},         {"date", "2026-01-15T09:00:00"}};
    putRow({"m1", "stock_movements", movement.dump(), "pending", mu});
    queue("qm1", "stock_movement", movement, mu);
    ASSERT_EQ(round().at("sent"), 1);

    const Json result = pull();
    EXPECT_EQ(result.at("pulled_count"), 1);
    EXPECT_EQ(rowsOf("stock_movements"), 1);
    const Json row = storedRow("m1");
    EXPECT_EQ(row.at("server_id"), std::to_string(*server.serverId("stock_movement", mu)));
    const Json payload = payloadOf("m1");
    EXPECT_EQ(payload.at("mouvement_uuid"), mu);
    EXPECT_EQ(payload.at("client_mouvement_uuid"), mu);
    EXPECT_EQ(payload.at("server_applied"), true);
    EXPECT_EQ(payload.at("pending"), false);
    EXPECT_EQ(lastLoggedEvent("SYNC_RECONCILED_SERVER_MOVEMENT_ECHO").at("local_id"), "m1");

    m_clock.advance(5s);
    const std::string updatedAt = storedRow("m1").at("updated_at");
    apply(result.at("body"));
    EXPECT_EQ(rowsOf("stock_movements"), 1);
    EXPECT_EQ(storedRow("m1").at("updated_at"), updatedAt);
}

// Without a matching UUID, the correlation key takes a local movement that is
// still pending, and only when the pulled one is this device's (or unsigned).
TEST_F(SyncPullTest, CorrelationEchoTakesOnlyAPendingMovementOfThisDevice)
{
    struct Case {
        bool localPending;
        const char* pulledDevice;
        bool echo;
    };
    for (const Case& c : {Case{true, "", true}, Case{true, " DEV-1 ", true}, Case{false, "", false},
                          Case{true, "dev-2", false}}) {
        exec("DELETE FROM local_entities");
        exec("DELETE FROM applied_movements");
        putRow({"m1", "stock_movements",
                Json{{"mouvement_uuid", "local-mu"}, {"produit_uuid", kPulledProductA}, {"type", "VENTE"}, {"quantite", 2},
                     {"sale_uuid", "s1"}, {"pending", c.localPending}}
                    .dump(),
                c.localPending ? "pending" : "synced", std::string("local-mu")});
        apply({{"changes",
                {{{"type", "stock_movements"},
                  {"data",
                   {{"id", 70}, {"mouvement_uuid", "srv-mu"}, {"produit_uuid", kPulledProductA}, {"type", "SORTIE"},
                    {"quantite", "2"}, {"sale_uuid", "S1"}, {"device_id", c.pulledDevice}}}}}}});
        EXPECT_EQ(rowsOf("stock_movements"), c.echo ? 1 : 2) << c.localPending << c.pulledDevice;
        EXPECT_EQ(storedRow("m1").at("server_id").is_null(), !c.echo) << c.localPending << c.pulledDevice;
        EXPECT_EQ(payloadOf("m1").at("mouvement_uuid"), "local-mu");
    }
}

TEST_F(SyncPullTest, MovementKeysFollowProductImpactQuantityAndSale)
{
    struct Impact {
        Json type;
        const char* impact;
    };
    for (const Impact& c : {Impact{"ENTREE", "ENTREE"}, Impact{"in", "ENTREE"}, Impact{" Entree_stock", "ENTREE"},
                            Impact{"AJUSTEMENT", "AJUSTEMENT"}, Impact{"stock_adjustment", "AJUSTEMENT"},
                            Impact{"VENTE", "SORTIE"}, Impact{"SORTIE", "SORTIE"}, Impact{"out", "SORTIE"},
                            Impact{"", "SORTIE"}, Impact{nullptr, "SORTIE"}})
        EXPECT_EQ(PulledRecordMerger::normalizeMovementImpactTypeForPull(c.type), c.impact) << c.type.dump();

    struct Key {
        Json payload;
        std::string key;
    };
    const std::string a = kPulledProductA;
    const std::vector<Key> keys{
        {{{"produit_uuid", a}, {"type", "ENTREE"}, {"quantite", 2}}, a + "|ENTREE|2.000000"},
        {{{"produit_uuid", a}, {"type", "ENTREE"}, {"quantite", -2}}, a + "|ENTREE|-2.000000"},
        {{{"produit", {{"uuid", toStd(QString(kPulledProductA).toUpper())}}}, {"qte", "1.5"}}, a + "|SORTIE|1.500000"},
        {{{"produit_uuid", a}, {"quantite", 0}}, ""},
        {{{"produit_uuid", "pas-un-uuid"}, {"quantite", 1}}, ""},
        {{{"produit_uuid", a}, {"quantite", 1}, {"reference", "POS:SALE:Abc:1"}}, a + "|SORTIE|1.000000|sale:abc"},
        {{{"produit_uuid", a}, {"quantite", 1}, {"reference", "LOCAL-1700000000000"}}, a + "|SORTIE|1.000000|sale:1700000000000"},
        {{{"produit_uuid", a}, {"quantite", 1}, {"sale_uuid", "S-9"}, {"reference", "LOCAL-17"}}, a + "|SORTIE|1.000000|sale:s-9"},
    };
    for (const Key& c : keys)
        EXPECT_EQ(toStd(PulledRecordMerger::movementCorrelationKey(c.payload)), c.key) << c.payload.dump();
}

// A delete by server id removes every row of that UUID, whatever its
// resource; queue rows stay.
TEST_F(SyncPullTest, DeleteRemovesEveryRowOfTheUuid)
{
    const qint64 id = server.seed("client", "cu-del");
    putRow({"c1", "clients", R"({"client_uuid":"cu-del"})", "synced", std::string("cu-del"), std::to_string(id)});
    putRow({"c2", "clients_legacy", "{}", "synced", std::string("cu-del")});
    putRow({"c3", "clients", R"({"client_uuid":"cu-keep"})", "synced", std::string("cu-keep"), std::string("77")});
    queue("qd", "client", Json{{"client_uuid", "cu-del"}}, "cu-del");
    server.addDelete("client", "cu-del");
    pull();
    EXPECT_TRUE(storedRow("c1").is_null());
    EXPECT_TRUE(storedRow("c2").is_null());
    EXPECT_FALSE(storedRow("c3").is_null());
    EXPECT_FALSE(queueRow("qd").is_null());
}

// Server data older than the local copy is skipped; a movement's quantity is
// no exception (only a product's would be, and those never come from the
// server), so an older copy cannot change the stock computed from it.
TEST_F(SyncPullTest, OlderServerDataIsSkippedQuantitiesIncluded)
{
    putRow({"c1", "clients", Json{{"nom", "Local"}, {"updated_at", "2026-02-01T00:00:00.000Z"}}.dump(), "synced",
            std::string("cu1"), std::string("7")});
    putRow({"m1", "stock_movements",
            Json{{"mouvement_uuid", "mu-local"}, {"quantite", 5}, {"motif", "Local"}, {"updated_at", "2026-02-01T00:00:00.000Z"}}.dump(),
            "synced", std::string("mu-local"), std::string("8")});
    apply({{"changes",
            {{{"type", "stock_movement"},
              {"data", {{"id", 8}, {"quantite", 7}, {"motif", "Serveur"}, {"updated_at", "2026-01-01T00:00:00.000Z"}}}},
             {{"type", "client"}, {"data", {{"id", 7}, {"nom", "Serveur"}, {"updated_at", "2026-01-01T00:00:00.000Z"}}}}}}});
    EXPECT_EQ(payloadOf("c1").at("nom"), "Local");
    const Json skipped = lastLoggedEvent("SYNC_SKIP_SERVER_OLDER");
    EXPECT_EQ(skipped.at("resource"), "clients");
    EXPECT_EQ(skipped.at("server_id"), 7);
    EXPECT_EQ(skipped.at("reason"), "server_older_than_local");
    const Json movement = payloadOf("m1");
    EXPECT_EQ(movement.at("quantite"), 5);
    EXPECT_EQ(movement.at("motif"), "Local");
    EXPECT_EQ(movement.at("updated_at"), "2026-02-01T00:00:00.000Z");
    EXPECT_TRUE(lastLoggedEvent("SYNC_MERGED_STOCK").is_null());
}

// A client made offline that the server now knows is confirmed by its UUID:
// server id, queue rows synced, acknowledgement acknowledged, no second row.
// An expense's later "update" row stays due and is sent.
TEST_F(SyncPullTest, OfflineRecordsAreConfirmedByTheirUuid)
{
    putRow({"cl-local", "clients", R"({"client_uuid":"cu-off","nom":"Awa"})", "pending", std::string("cu-off")});
    queue("qc1", "client", Json{{"client_uuid", "cu-off"}, {"nom", "Awa"}}, "cu-off");
    putAck("qc1", "pending", "client");
    putRow({"dep-local", "depenses", R"({"depense_uuid":"du-off","statut":"ANNULEE"})", "pending", std::string("du-off")});
    queue("qd-create", "depense", Json{{"depense_uuid", "du-off"}, {"statut", "BROUILLON"}}, "du-off");
    queue("qd-update", "depense", Json{{"depense_uuid", "du-off"}, {"statut", "ANNULEE"}}, "du-off",
          "2026-01-02T00:00:00.000Z", "update");
    exec("UPDATE sync_queue SET local_id = 'dep-local' WHERE id IN ('qd-create', 'qd-update')");

    apply({{"changes",
            {{{"type", "clients"}, {"data", {{"id", 9}, {"client_uuid", "cu-off"}, {"nom", "Awa"}, {"telephone", "0812"}, {"sync_version", 2}}}},
             {{"type", "depenses"}, {"data", {{"id", 11}, {"depense_uuid", "du-off"}, {"statut", "BROUILLON"}}}}}}});

    EXPECT_EQ(rowsOf("clients"), 1);
    EXPECT_EQ(storedRow("cl-local").at("server_id"), "9");
    EXPECT_EQ(payloadOf("cl-local").at("telephone"), "0812");
    EXPECT_EQ(status("qc1"), "synced");
    EXPECT_EQ(ackRow("qc1").at("status"), "acknowledged");
    const auto reconciled = testsupport::loggedEventsNamed("SYNC_RECONCILED_OFFLINE_ENTITY_BY_CLIENT_UUID");
    ASSERT_EQ(reconciled.size(), 2u);
    EXPECT_EQ(reconciled[0].at("client_uuid"), "cu-off");
    EXPECT_EQ(reconciled[0].at("local_id"), "cl-local");
    EXPECT_EQ(reconciled[0].at("result"), "merged");

    EXPECT_EQ(rowsOf("depenses"), 1);
    EXPECT_EQ(status("qd-create"), "synced");
    EXPECT_EQ(status("qd-update"), "pending");
    round();
    const auto pushed = server.pushedSyncIds();
    EXPECT_NE(std::find(pushed.begin(), pushed.end(), "qd-update"), pushed.end());
}

// A product change unknown here without a valid product UUID is not applied.
TEST_F(SyncPullTest, ProductWithoutValidUuidIsNotApplied)
{
    apply({{"changes",
            {{{"type", "product"}, {"data", {{"id", 12}, {"product_uuid", kPulledProductA}, {"nom", "Sucre"}}}},
             {{"type", "product"}, {"data", {{"id", 13}, {"produit_uuid", "pas-un-uuid"}, {"name", "Sel"}}}}}}});
    EXPECT_EQ(rowsOf("products"), 0);
    auto missing = loggedReasons("PRODUCT_KEY_MAPPING_MISSING");
    ASSERT_EQ(missing.size(), 2u);
    missing[0].erase("logged_at");
    EXPECT_EQ(missing[0], (Json{{"reason", "PRODUCT_KEY_MAPPING_MISSING"}, {"resource", "products"}, {"server_id", 12},
                                {"payload_sample", "Sucre"}}));
    EXPECT_EQ(missing[1].at("payload_sample"), "Sel");
}

// New data: "pull_success" with the counts, logged, and one data-changed event.
TEST_F(SyncPullTest, NewDataIsAnnouncedOnce)
{
    QSignalSpy changed(&DataChangedBroadcast::instance(), &DataChangedBroadcast::dataChanged);
    server.addChange(clientChange("cu1", 1));
    server.addChange(Json{{"resource", "caisse"}, {"data", {{"id", 2}, {"caisse_uuid", "ku1"}, {"nom", "Comptoir"}}}});
    const Json result = pull();
    EXPECT_EQ(result.at("pulled_count"), 2);
    EXPECT_EQ(SyncStatusHolder::instance().value(),
              (Json{{"status", "pull_success"}, {"pulled", 2}, {"per", {{"client", 1}, {"caisse", 1}}}}));
    EXPECT_EQ(lastLoggedEvent("SYNC_PULL_SERVER_NEW_DATA").at("pulled_count"), 2);
    testsupport::advanceTimers(m_clock, 3s);
    EXPECT_EQ(changed.count(), 1);
}

// With the sources registered, the finalisation refreshes the memory cache,
// writes "pos_cache" and selects the first register; without them it writes
// nothing that would replace a stored bundle.
TEST_F(SyncPullTest, FinalisationRefreshesCachesAndPointOfSale)
{
    prefs().setString("pos_cache", "stored");
    server.addChange(Json{{"type", "caisse"}, {"data", {{"id", 2}, {"caisse_uuid", "ku1"}, {"nom", "Comptoir"}, {"solde_initial", "5"}}}});
    pull();
    EXPECT_EQ(pref("pos_cache"), "stored");
    EXPECT_EQ(pref("pos_selected_caisse_uuid"), "<none>");

    MemoryCacheService::instance();
    ProduitRepository::instance();
    ClientRepository::instance();
    CaisseRepository::instance();
    m_clock.advance(1s);
    server.addChange(Json{{"type", "caisse"}, {"data", {{"id", 3}, {"caisse_uuid", "ku2"}, {"nom", "Reserve"},
                                                         {"updated_at", "2027-01-01T00:00:00.000Z"}}}});
    pull();
    const Json cache = Json::parse(pref("pos_cache"));
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"produits", "clients", "caisses", "lastPosFacture"}));
    EXPECT_EQ(cache.at("caisses").size(), 2u);
    EXPECT_EQ(pref("pos_selected_caisse_uuid"), "ku1");
    ASSERT_TRUE(PosSession::caisse().has_value());
    EXPECT_EQ(PosSession::caisse()->caisseUuid, "ku1");
    EXPECT_EQ(MemoryCacheService::instance().caisses()->size(), 2u);
}

// The stock engine and the rebuild coordinator registered when created: a push
// logs the computed stock and both a push and a pull mark the stock dirty.
TEST_F(SyncPullTest, PushAndPullReachTheStockEngineAndTheRebuildCoordinator)
{
    OfflineStockApplyEngine::instance();
    StockRebuildCoordinator::instance();
    server.seed("product", kPulledProductA);
    putRow({"p1", "products", Json{{"produit_uuid", kPulledProductA}, {"nom", "Pain"}}.dump(), "synced", std::string(kPulledProductA),
            std::string("1")});
    const std::string mu = "cccccccc-0000-4000-8000-000000000001";
    const Json movement{{"mouvement_uuid", mu}, {"produit_uuid", kPulledProductA}, {"type", "ENTREE"},
                        {"quantite", 5},        {"date", "2026-01-15T09:00:00"}};
    putRow({"m1", "stock_movements", movement.dump(), "pending", mu});
    queue("qm1", "stock_movement", movement, mu);

    ASSERT_EQ(drive(engine()._runPushCycles("manual")).at("sent"), 1);
    // The push's record: the rebuild the push marks may log under the same name after it.
    const std::vector<Json> recalculated = testsupport::loggedEventsNamed("STOCK_RECALCULATED_FROM_CANONICAL");
    const auto pushed =
        std::find_if(recalculated.rbegin(), recalculated.rend(), [](const Json& record) { return record.contains("after"); });
    ASSERT_NE(pushed, recalculated.rend());
    EXPECT_EQ(pushed->at("after"), (Json{{kPulledProductA, 5.0}}));
    EXPECT_EQ(lastLoggedEvent("TRC_MARK_DIRTY").at("reason"), "sync_engine_after_push_pull");

    // The movement's echo alone is counted by its row; a product changed by
    // another device beside it asks the pull's end for a full rebuild.
    server.addChange({{"type", "product"}, {"data", {{"produit_uuid", kPulledProductA}, {"nom", "Pain de mie"}, {"id", 1}}}});
    pull();
    const Json marked = lastLoggedEvent("TRC_MARK_DIRTY");
    EXPECT_EQ(marked.at("reason"), "sync_engine_pull_stock_dirty");
    EXPECT_EQ(marked.at("resources"), Json::array({"stock"}));
}

} // namespace

// A pull answer nested 300,000 deep is refused with its reason logged; the
// cursor stays and the next pull runs as usual.
TEST_F(SyncPullTest, DeeplyNestedAnswerIsRefused)
{
    prefs().setString("last_sync_at", "2026-01-01T00:00:00.000Z");
    const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
    server.scriptNextPull(Reply::text(200, R"({"changes":)" + deep + "}", "application/json"));
    const Json refused = pull();
    EXPECT_EQ(refused.at("ok"), false);
    EXPECT_EQ(pref("last_sync_at"), "2026-01-01T00:00:00.000Z");
    const Json logged = lastLoggedEvent("JSON_INPUT_REFUSED");
    EXPECT_EQ(logged.value("source", ""), "pull_answer");
    EXPECT_EQ(logged.value("reason", ""), "JSON_TOO_DEEP");

    server.scriptNextPull(Reply::json(200, {{"changes", {clientChange("cu1", 1)}}, {"server_time", "2026-05-01T00:00:00Z"}}));
    EXPECT_EQ(pull().at("ok"), true);
    EXPECT_EQ(rowsOf("clients"), 1);
}

// A pull that brought something announces it once on the notification bus; a
// pull that brought nothing announces nothing.
TEST_F(SyncPullTest, OnlyAPullWithNewDataAnnouncesIt)
{
    QObject context;
    std::vector<Json> announced;
    NotificationBus::instance().listen(&context, [&announced](const Json& event) { announced.push_back(event); });
    server.scriptNextPull(Reply::json(200, {{"changes", Json::array()}, {"server_time", "2026-05-01T00:00:00Z"}}));
    EXPECT_EQ(pull().at("ok"), true);
    testsupport::flushEvents();
    EXPECT_TRUE(announced.empty());

    server.scriptNextPull(Reply::json(200, {{"changes", {clientChange("cu1", 1)}}, {"server_time", "2026-05-02T00:00:00Z"}}));
    EXPECT_EQ(pull().at("pulled_count"), 1);
    testsupport::flushEvents();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].at("event"), "DATA_UPDATED");
    EXPECT_EQ(announced[0].at("type"), "pull");
}
