/*
 * Runs the push side of the sync engine against a fake server and checks what goes out, in what
 * order, and what each answer leaves behind. A test writes local records and queue rows, scripts
 * the server's answer for chosen sync ids, then runs single rounds or a whole push cycle. The
 * outcome is read from the returned JSON, the server's list of pushed items, the stored rows and
 * the logged events. That list keeps growing within a test, so its counts are cumulative, and a
 * script has to be set before the round that meets it.
 */
#include "core/cache/memory_cache_service.h"
#include "core/network/circuit_breaker.h"
#include "core/notifications/notification_service.h"
#include "core/sync/sync_push_fixture.h"
#include "core/values/network_socket_error.h"
#include "core/values/sync_time.h"
#include "support/recording_desktop_notifier.h"
#include "ui/connection_view.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::lastLoggedEvent;
using Behaviour = FakeSyncServer::Behaviour;

namespace {

// Product keys must read as UUIDs.
const char* const kProductA = "11111111-1111-4111-8111-111111111111";
const char* const kProductB = "22222222-2222-4222-8222-222222222222";

// Gives JSON text, the form in which putRow stores a record's payload, whereas queue() takes a
// Json object. The uuid and name are copied in unchecked, so the caller supplies a well-formed
// product key.
std::string productPayload(const char* uuid, const char* name)
{
    return Json{{"produit_uuid", uuid}, {"nom", name}}.dump();
}

// Returns an object so the same client can be queued directly or dumped to text for a stored row.
// Every client carries the same client_id of 4, so tests tell clients apart by uuid alone.
Json client(const std::string& uuid)
{
    return Json{{"client_uuid", uuid}, {"nom", "Client " + uuid}, {"client_id", 4}};
}

// Pads the seconds to two digits so that timestamps compared as text sort in time order: at(7)
// ends in "00:00:07.000Z" and comes before at(12). Valid for 0 to 59, since nothing carries over
// into minutes.
std::string at(int second)
{
    return "2026-01-01T00:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000Z";
}

// Rows of a shuffled queue go out one per request in type rank, then creation
// order; an unknown type, a future due time and a corrupt row hold nothing up.
TEST_F(SyncPushTest, RoundSendsDueItemsOnePerRequestInRankOrder)
{
    // The register exists on both sides, synced locally with a server id and seeded on the server,
    // so the cash movement that names ku1 has no missing dependency to wait for.
    putRow({"k1", "caisses", R"({"caisse_uuid":"ku1"})", "synced", "ku1", "3"});
    server.seed("caisse", "ku1");
    // Creation times run against the expected order: the payment is oldest but goes last, the
    // product dates from second 5 but goes first. Within one type time decides: cli2 (second 6)
    // precedes cli1 (second 7), although their ids sort the other way.
    queue("pay", "payment", {{"entity_uuid", "payu1"}, {"montant", 5}}, "payu1", at(1));
    queue("dep", "depense", {{"montant", 9}, {"depense_id", 3}}, "du1", at(2));
    queue("cat", "depense_categorie", {{"nom", "Loyer"}}, "dcu1", at(3));
    queue("cash", "cash_movement", {{"caisse_uuid", "ku1"}, {"montant", 2}}, "mu1", at(4));
    queue("cli2", "clients", client("cu2"), "cu2", at(6));
    queue("prod", "produit", {{"produit_uuid", kProductA}, {"nom", "Pain"}}, kProductA, at(5));
    queue("cli1", "client", client("cu1"), "cu1", at(7));
    queue("odd", "gizmo", Json::object(), "G1", at(0));
    QueueRow later;
    later.id = "later";
    later.type = "client";
    later.entityUuid = "cu9";
    later.payload = client("cu9").dump();
    later.availableAt = "2026-01-15T10:05:00.000Z";
    putQueueRow(later);
    // The payload is damaged by direct SQL because queue() takes a Json value and so writes
    // well-formed text. As one of the two oldest rows, it would be met early if age alone decided.
    exec("UPDATE sync_queue SET payload = '[1' WHERE id = 'odd'");
    queue("odd2", "gizmo", Json::object(), "G2", at(0));

    const Json result = round();

    // Ten rows are queued and seven leave: the future one, the corrupt one and the readable row of
    // unknown type are not counted, and none of them turns the result into a failure.
    EXPECT_EQ(result, (Json{{"ok", true}, {"sent", 7}, {"message", "ok"}}));
    EXPECT_EQ(server.pushedSyncIds(), (std::vector<std::string>{"prod", "cli2", "cli1", "cash", "cat", "dep", "pay"}));
    EXPECT_TRUE(server.violations().empty()) << ::testing::PrintToString(server.violations());
    const auto pushed = server.pushedItems();
    // Index 3 is the row queued as cash_movement. It travels under another type name, and its
    // entity uuid mu1 is added as mouvement_uuid, which the queued payload did not contain. Index
    // 1 was queued as "clients" and goes out in the singular.
    EXPECT_EQ(pushed.at(3).at("type"), "caisse_movement");
    EXPECT_EQ(pushed.at(3).at("mouvement_uuid"), "mu1");
    EXPECT_EQ(pushed.at(1).at("type"), "client");
    EXPECT_EQ(status("later"), "pending");
    EXPECT_EQ(status("odd2"), "pending");
    // The two gizmo rows leave a single message, and odd2 stays pending instead of failing.
    EXPECT_EQ(errorMessages(), (std::vector<std::string>{"Type inconnu: gizmo"}));
    for (const char* id : {"prod", "cli1", "cli2", "cash", "cat", "dep", "pay"})
        EXPECT_EQ(status(id), "synced") << id;
}

// The limit counts readable rows: a corrupt row ahead of a due one hides nothing.
TEST_F(SyncPushTest, CorruptRowDoesNotHideADueItemFromTheLimit)
{
    queue("bad", "client", client("cu1"), "cu1", at(1));
    exec("UPDATE sync_queue SET payload = 'not json' WHERE id = 'bad'");
    queue("good", "client", client("cu2"), "cu2", at(2));
    // With a limit of 1 the older corrupt row is the first candidate. If the limit were applied
    // before payloads are parsed, that row would use up the only place and the list would come
    // back empty.
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems(1))), (std::vector<std::string>{"good"}));
}

// A strong acknowledgement already recorded marks the item synced unsent; a
// weak one is withdrawn and the item goes out again.
TEST_F(SyncPushTest, RecordedAcknowledgementsStrongSkipWeakResend)
{
    // Both items get the same kind of acknowledgement row; only the local record differs. c1 is
    // synced with server id 12, which backs the acknowledgement up, while c2 is pending and has no
    // server id.
    putRow({"c1", "clients", client("cu1").dump(), "synced", "cu1", "12"});
    queue("strong", "client", client("cu1"), "cu1", at(1));
    putAck("strong", "acknowledged", "client");
    putRow({"c2", "clients", client("cu2").dump(), "pending", "cu2", std::nullopt});
    queue("weak", "client", client("cu2"), "cu2", at(2));
    putAck("weak", "acknowledged", "client");

    // Only the resent item counts as sent. The strong one becomes synced in the same round without
    // a request and without adding to the total.
    EXPECT_EQ(round().at("sent"), 1);
    EXPECT_EQ(server.pushedSyncIds(), (std::vector<std::string>{"weak"}));
    EXPECT_EQ(status("strong"), "synced");
    EXPECT_EQ(status("weak"), "synced");
    EXPECT_EQ(lastLoggedEvent("SYNC_ALREADY_STRONGLY_ACKED").at("sync_id"), "strong");
    EXPECT_EQ(lastLoggedEvent("SYNC_WEAK_ACK_INVALIDATED").at("reason"), "ACK_LOCAL_SANS_PREUVE_SERVEUR");
}

// A sale goes out with lines of {produit_uuid, quantite} and no prices; one
// without a register waits "CAISSE_REQUIRED", one with "2,5" waits as invalid.
TEST_F(SyncPushTest, SaleLinesAreNormalisedAndBadSalesWait)
{
    putRow({"p1", "products", productPayload(kProductA, "Pain"), "synced", kProductA, "8"});
    server.seed("product", kProductA);
    // The quantity is text and the line carries a price and a local product id, so one line
    // exercises both the conversion to a number and the removal of extra fields.
    const Json line{{"produit_uuid", kProductA}, {"quantite", "2"}, {"prix_unitaire", 3}, {"produit_id", 4}};
    queue("sale", "sale", {{"sale_uuid", "su1"}, {"caisse_uuid", "ku1"}, {"total", 6}, {"prix_unitaire", 3},
                           {"lignes", Json::array({line})}}, "su1", at(1));
    queue("nocaisse", "sale", {{"sale_uuid", "su2"}, {"lignes", Json::array({line})}}, "su2", at(2));
    // Only the quantity differs from the good line, so the decimal comma is what holds this sale
    // back. It also uses the key "lines" where the other sales use "lignes".
    Json comma = line;
    comma["quantite"] = "2,5";
    queue("comma", "sale", {{"sale_uuid", "su3"}, {"caisse_uuid", "ku1"}, {"lines", Json::array({comma})}}, "su3", at(3));

    EXPECT_EQ(round().at("sent"), 1) << queueRow("sale").dump() << ::testing::PrintToString(testsupport::loggedEventCodes());
    ASSERT_EQ(server.pushedSyncIds(), (std::vector<std::string>{"sale"}));
    const Json data = server.pushedItems().at(0).at("data");
    // Compares the whole array, so a leftover prix_unitaire or produit_id in the line would fail
    // here. The text "2" must have become the number 2.
    EXPECT_EQ(data.at("lignes"), Json::array({{{"produit_uuid", kProductA}, {"quantite", 2.0}}}));
    EXPECT_FALSE(data.contains("total"));
    EXPECT_FALSE(data.contains("prix_unitaire"));
    EXPECT_TRUE(server.violations().empty()) << ::testing::PrintToString(server.violations());
    EXPECT_EQ(status("nocaisse"), "waiting_dependency");
    EXPECT_EQ(queueRow("nocaisse").at("last_error"), "CAISSE_REQUIRED");
    EXPECT_EQ(status("comma"), "waiting_dependency");
    EXPECT_EQ(queueRow("comma").at("last_error"), "invalid_sale_quantity");
    // Both held sales record a reason in last_error, but only the missing register is raised as an
    // error message; the bad quantity adds none.
    EXPECT_EQ(errorMessages(), (std::vector<std::string>{"POS_BLOCKED_NO_CAISSE"}));
}

// An acknowledgement in `items` gives the record its server id and marks it and
// its queue row synced; the local acknowledgement ledger is not written.
TEST_F(SyncPushTest, ExplicitAcknowledgementMarksRecordAndRowSynced)
{
    for (auto form : {FakeSyncServer::AckForm::Items, FakeSyncServer::AckForm::Results, FakeSyncServer::AckForm::Data,
                      FakeSyncServer::AckForm::Item, FakeSyncServer::AckForm::Synced,
                      FakeSyncServer::AckForm::MappingsByType, FakeSyncServer::AckForm::MappingsList}) {
        // Both tables are emptied for each form so that s1 starts unsent and c1 starts without a
        // server id. Otherwise a later form could pass on what an earlier one had stored.
        exec("DELETE FROM sync_queue");
        exec("DELETE FROM local_entities");
        server.setAckForm(form);
        putRow({"c1", "clients", client("cu1").dump(), "pending", "cu1", std::nullopt});
        queue("s1", "client", client("cu1"), "cu1", at(1));

        EXPECT_EQ(round(), (Json{{"ok", true}, {"sent", 1}, {"message", "ok"}})) << int(form);
        const Json record = storedRow("c1");
        // The stored id is text, so the server's number is converted before comparing. It is
        // looked up on the server each time instead of being written as a constant.
        EXPECT_EQ(record.at("server_id"), std::to_string(*server.serverId("client", "cu1"))) << int(form);
        EXPECT_EQ(record.at("sync_status"), "synced");
        EXPECT_EQ(status("s1"), "synced");
    }
    // These checks run once, after the loop, so the log entry and the event they read come from
    // the last form tried. The mapping has the same status and sync_id fields whatever shape the
    // answer had.
    EXPECT_TRUE(ackRow("s1").is_null());
    const Json received = lastLoggedEvent("SERVER_ACK_RECEIVED");
    EXPECT_EQ(received.at("mappings")[0].at("status"), "acknowledged");
    EXPECT_EQ(received.at("mappings")[0].at("sync_id"), "s1");
    testsupport::flushEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, "sync_item_success");
    EXPECT_EQ(events.back().data.at("sync_id"), "s1");
}

// Answers that are not an acknowledgement stop the round at the item.
TEST_F(SyncPushTest, UnacknowledgedAnswersStopTheRound)
{
    // One row per answer: what the round returns, then the status and error left on the queue row,
    // then the status left on the local record. An unclear answer leaves both waiting; a refusal
    // ends the queue row and marks the record rejected.
    struct Case {
        Behaviour behaviour;
        Json result;
        std::string status;
        Json lastError;
        std::string recordStatus;
    };
    const Case cases[] = {
        {Behaviour::NoAck, {{"ok", false}, {"sent", 0}, {"message", "waiting_explicit_server_ack"}, {"sync_id", "s1"}, {"type", "client"}},
         "waiting_dependency", "WAITING_EXPLICIT_SERVER_ACK", "waiting_dependency"},
        {Behaviour::Waiting, {{"ok", false}, {"sent", 0}, {"message", "waiting_explicit_server_ack"}, {"sync_id", "s1"}, {"type", "client"}},
         "waiting_dependency", "WAITING_EXPLICIT_SERVER_ACK", "waiting_dependency"},
        {Behaviour::Rejected, {{"ok", false}, {"sent", 0}, {"message", "server_rejected_item"}, {"sync_id", "s1"}, {"type", "client"}},
         "failed_final", "refused_by_server", "rejected"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM sync_queue");
        exec("DELETE FROM local_entities");
        putRow({"c1", "clients", client("cu1").dump(), "pending", "cu1", std::nullopt});
        queue("s1", "client", client("cu1"), "cu1", at(1));
        queue("s2", "client", client("cu2"), "cu2", at(2));
        // The HTTP client sends a request again once when its connection is cut.
        server.scriptSyncId("s1", c.behaviour, c.behaviour == Behaviour::Drop ? 2 : 1);
        // Pushed items add up over the cases, so each case compares with the count taken just
        // before its own round. One extra item shows that s2, queued right behind, was not tried.
        const std::size_t before = server.pushedItems().size();

        EXPECT_EQ(round(), c.result) << int(c.behaviour);
        EXPECT_EQ(server.pushedItems().size(), before + 1) << "the round stops at the item";
        EXPECT_EQ(status("s1"), c.status);
        EXPECT_EQ(queueRow("s1").at("last_error"), c.lastError);
        EXPECT_EQ(storedRow("c1").at("sync_status"), c.recordStatus);
        EXPECT_EQ(status("s2"), "pending");
    }
}

// HTTP 422 fails the item at once; 500 and missing answers follow the retry
// rule; the fifth failure is final and told to the user.
TEST_F(SyncPushTest, FailuresFollowTheRetryRule)
{
    // The token field is there for the log check further down: it must reach the log masked, while
    // the message beside it must still appear in last_error.
    server.setServerErrorBody({{"message", "Erreur interne"}, {"token", "tok-secret"}});
    struct Case {
        Behaviour behaviour;
        std::string status;
        int retries;
        std::string lastError;
    };
    const Case cases[] = {
        {Behaviour::Validation, "failed_final", 0, "Validation error: Le champ nom est obligatoire"},
        {Behaviour::ServerError, "pending", 1, "Server returned 500: Erreur interne"},
        {Behaviour::RawUnavailable, "pending", 1, "Server returned 503: Service Unavailable"},
        {Behaviour::Drop, "pending", 1, "No response from server"},
        {Behaviour::Stall, "pending", 1, "No response from server"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM sync_queue");
        queue("s1", "client", client("cu1"), "cu1", at(1));
        // The HTTP client sends a request again once when its connection is cut.
        server.scriptSyncId("s1", c.behaviour, c.behaviour == Behaviour::Drop ? 2 : 1);
        const std::size_t before = server.pushedItems().size();
        // The round is started without being awaited because a stalled request ends only when
        // timers advance, and the test has to do that while the round is in flight. The other
        // cases simply finish inside result().
        auto pending = testsupport::startTask(engine()._processPending());
        if (c.behaviour == Behaviour::Stall) {
            // The request must have reached the server before time moves. Advancing the timers
            // earlier could use up the ten seconds before the stalled request was waiting on
            // anything.
            ASSERT_TRUE(testsupport::waitUntil([&] { return server.pushedItems().size() == before + 1; }));
            testsupport::advanceTimers(m_clock, 10s);
        }
        const Json result = pending.result();
        office.releaseHeld();
        EXPECT_FALSE(result.at("ok").get<bool>()) << c.lastError;
        const Json row = queueRow("s1");
        EXPECT_EQ(row.at("status"), c.status) << c.lastError;
        EXPECT_EQ(row.at("retry_count"), c.retries) << c.lastError;
        EXPECT_EQ(row.at("last_error"), c.lastError);
        // Only retried cases get a new due time to check. The delay is tested as a range, 60 to 65
        // seconds after the present clock, so the exact second is left open; the validation case
        // is final at once and keeps a count of 0.
        if (c.retries == 1) {
            const QDateTime due = *SyncTime::safeParseUtc(QString::fromStdString(row.at("available_at")));
            const qint64 delay = Clock::instance().now().secsTo(due);
            EXPECT_GE(delay, 60) << c.lastError;
            EXPECT_LE(delay, 65) << c.lastError;
        }
    }
    bool redacted = false;
    // Records without a status yield null and are skipped instead of throwing. When several 500
    // responses were logged, the last one decides the result.
    for (const Json& record : testsupport::loggedEvents()) {
        if (record.value("status", Json()) == 500 && record.contains("response"))
            redacted = record.at("response").at("token") == "<<REDACTED>>";
    }
    EXPECT_TRUE(redacted);

    exec("DELETE FROM sync_queue");
    QueueRow tired;
    tired.id = "tired";
    tired.type = "client";
    tired.localId = "c9";
    tired.entityUuid = "cu9";
    tired.payload = client("cu9").dump();
    // Four failures are already recorded, so the single server error scripted below is the fifth:
    // 4 + 1 = 5 makes the item final instead of pending.
    tired.retries = 4;
    putQueueRow(tired);
    server.scriptSyncId("tired", Behaviour::ServerError);
    round();
    EXPECT_EQ(status("tired"), "failed_final");
    const auto messages = errorMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Sync failed for client (local c9): Server returned 500: Erreur interne");
}

// An expired session and an open circuit put the item back as it was: no
// attempt spent, same due time.
TEST_F(SyncPushTest, ExpiredSessionAndOpenCircuitSpendNoAttempt)
{
    QueueRow row;
    row.id = "s1";
    row.type = "client";
    row.entityUuid = "cu1";
    row.payload = client("cu1").dump();
    // Starts from 2 attempts and no due time, so a spent attempt would show as 3 and a scheduled
    // retry as a non-null available_at.
    row.retries = 2;
    putQueueRow(row);

    server.scriptSyncId("s1", Behaviour::Unauthorized, 1);
    Json result = round();
    EXPECT_EQ(result.at("statusCode"), 401);
    EXPECT_EQ(server.pushedItems().size(), 1u);
    // The failures are recorded directly, so the circuit opens without network traffic and the
    // server's count stays at the one request refused with 401.
    for (int i = 0; i < 4; ++i)
        CircuitBreaker::recordFailure(NetworkSocketError("refused"));
    ASSERT_TRUE(CircuitBreaker::isOpen());
    // The 401 ended the session, so a new one is saved first. Without it the second round could
    // stop for lack of a session and would not show what the open circuit does.
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    result = round();
    EXPECT_EQ(result.at("message"), "no_response");
    EXPECT_EQ(server.pushedItems().size(), 1u) << "the open circuit sends nothing";

    const Json stored = queueRow("s1");
    EXPECT_EQ(stored.at("status"), "pending");
    EXPECT_EQ(stored.at("retries"), 2);
    EXPECT_EQ(stored.at("retry_count"), 2);
    EXPECT_TRUE(stored.at("available_at").is_null());
}

// A refused session keeps the item and is said on screen (the banner's words
// with the count of items waiting); a new sign-in of the same account sends it.
TEST_F(SyncPushTest, ExpiredSessionKeepsTheQueueUntilTheNextSignIn)
{
    queue("s1", "client", client("cu1"), "cu1", at(1));
    server.scriptSyncId("s1", Behaviour::Unauthorized, 1);
    round();
    EXPECT_EQ(status("s1"), "pending");
    EXPECT_TRUE(ConnectionView::sessionExpired());
    EXPECT_EQ(ConnectionView::sessionExpiredText(1), "Session expirée : reconnectez-vous pour envoyer 1 élément");

    // The same account signs in with a new token. The refusal was scripted for one request only,
    // so the next push of s1 is accepted, which makes two pushes in all.
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token-2", "dev-1"}));
    EXPECT_FALSE(ConnectionView::sessionExpired());
    round();
    EXPECT_EQ(status("s1"), "synced");
    EXPECT_EQ(server.pushedItems().size(), 2u);
}

// A product acknowledged earlier in the round lets its movement go later in
// it; a movement whose product the server does not know waits.
TEST_F(SyncPushTest, MovementWaitsForItsProductsServerId)
{
    // Neither product has a server id, and only product A is queued. Type rank puts prod ahead of
    // mv1 although mv1 is older; its acknowledgement supplies the id that mv1 needs. Product B
    // gets none, so mv2 stays behind.
    putRow({"p1", "products", productPayload(kProductA, "Pain"), "pending", kProductA, std::nullopt});
    putRow({"p2", "products", productPayload(kProductB, "Lait"), "pending", kProductB, std::nullopt});
    queue("mv1", "stock_movement", {{"mouvement_uuid", "mu1"}, {"produit_uuid", kProductA}, {"quantite", 3}, {"produit_id", 1}}, "mu1", at(1));
    queue("mv2", "stock_movement", {{"mouvement_uuid", "mu2"}, {"produit_uuid", kProductB}, {"quantite", 1}}, "mu2", at(2));
    queue("prod", "product", {{"produit_uuid", kProductA}, {"nom", "Pain"}}, kProductA, at(3));

    EXPECT_EQ(round().at("sent"), 2);
    EXPECT_EQ(server.pushedSyncIds(), (std::vector<std::string>{"prod", "mv1"}));
    EXPECT_TRUE(server.violations().empty()) << ::testing::PrintToString(server.violations());
    EXPECT_EQ(status("mv2"), "waiting_dependency");
    EXPECT_EQ(queueRow("mv2").at("last_error"), "waiting_product_mapping");
}

// An item applied by the server but not acknowledged goes again and keeps its one record.
TEST_F(SyncPushTest, ItemPushedTwiceMakesOneServerRecord)
{
    queue("s1", "client", client("cu1"), "cu1", at(1));
    server.scriptSyncId("s1", Behaviour::NoAck, 1);
    // The first answer leaves the item waiting, yet the next round takes it up again with no
    // change to the queue in between. The uuid is the same both times, which lets the server keep
    // one record.
    EXPECT_EQ(round().at("message"), "waiting_explicit_server_ack");
    EXPECT_EQ(round().at("sent"), 1);
    EXPECT_EQ(server.pushedSyncIds(), (std::vector<std::string>{"s1", "s1"}));
    EXPECT_EQ(server.recordCount("client"), 1u);
    EXPECT_EQ(status("s1"), "synced");
}

// An expense created and cancelled offline: acknowledging the create marks
// only the create; the cancel left behind by a stopped round goes next round.
TEST_F(SyncPushTest, AcknowledgedCreateLeavesTheLaterUpdateToSend)
{
    // The create and the cancel share the uuid du1, so an acknowledgement matched by uuid alone
    // would also mark the cancel as synced and it would never be sent. The failing item between
    // them stops the round before the cancel's turn.
    queue("create", "depense", {{"depense_uuid", "du1"}, {"montant", 9}}, "du1", at(1), "create");
    queue("other", "depense", {{"depense_uuid", "du2"}, {"montant", 4}}, "du2", at(2), "create");
    queue("cancel", "depense", {{"depense_uuid", "du1"}, {"statut", "annulee"}}, "du1", at(3), "update");
    server.scriptSyncId("other", Behaviour::ServerError, 1);

    EXPECT_EQ(round().at("statusCode"), 500);
    EXPECT_EQ(status("create"), "synced");
    EXPECT_EQ(status("cancel"), "pending");
    // Only the cancel goes out: the failed item had its due time pushed back by the retry rule, so
    // it is not yet due and appears once in the list of pushes.
    EXPECT_EQ(round().at("sent"), 1);
    EXPECT_EQ(server.pushedSyncIds(), (std::vector<std::string>{"create", "other", "cancel"}));
    EXPECT_EQ(server.pushedItems().back().at("data").at("statut"), "annulee");
}

// The cycle runs at most three rounds of 200, 50 ms apart, then its follow-up
// work once; an empty queue gives "no_chunk_items" without it.
TEST_F(SyncPushTest, CycleRunsAtMostThreeRoundsThenFollowUp)
{
    int changed = 0;
    QStringList dirty;
    // The two hooks record the follow-up work: one counts data-changed signals, the other keeps
    // the reason given for marking stock dirty.
    engine().setDataChangedSignal([&changed] { ++changed; });
    engine().setStockDirtyMarker([&dirty](QString reason) -> QCoro::Task<> {
        dirty << reason;
        co_return;
    });

    EXPECT_EQ(drive(engine()._runPushCycles("manual_pre_pull")), (Json{{"ok", true}, {"sent", 0}, {"message", "no_chunk_items"}}));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(lastLoggedEvent("SYNC_PUSH_SUCCESS").at("sent"), 0);

    // 601 is three full rounds of 200 plus one, so exactly one row must remain. Ten rows share
    // each millisecond, from .100 to .160, and ids c1000 to c1600 have equal length, so they also
    // sort in creation order.
    for (int i = 0; i < 601; ++i) {
        const std::string id = "c" + std::to_string(1000 + i);
        queue(id, "client", client(id), id, "2026-01-01T00:00:00." + std::to_string(100 + i / 10) + "Z");
    }
    const qint64 start = Clock::instance().monotonicMs();
    const Json result = drive(engine()._runPushCycles("manual_pre_pull"));
    EXPECT_EQ(result, (Json{{"ok", true}, {"sent", 600}, {"message", "ok"}}));
    // 150 ms is three pauses of 50, one for each round and not just the two between rounds.
    EXPECT_EQ(Clock::instance().monotonicMs() - start, 150);
    EXPECT_EQ(server.pushedItems().size(), 600u);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status = 'pending'"), 1);
    // One signal and one dirty mark for three rounds: the follow-up belongs to the cycle, not to
    // the round, and the earlier empty cycle added nothing.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(dirty, QStringList{"sync_engine_after_push_pull"});
    EXPECT_EQ(lastLoggedEvent("SYNC_PUSH_SUCCESS").at("sent"), 600);
}

// After a push that sent something, the movement cache drops the movements
// the database no longer holds (the cleaner is registered by the cache).
TEST_F(SyncPushTest, PushCleansTheMovementCache)
{
    // The cache is a single shared instance, so it is emptied first; movements left by another
    // test would upset the counts below.
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.clearAll();
    const std::string held = "bbbbbbbb-0000-4000-8000-000000000001";
    const std::string gone = "bbbbbbbb-0000-4000-8000-000000000002";
    putRow({"m1", "stock_movements", Json{{"mouvement_uuid", held}, {"produit_uuid", kProductA}, {"quantite", 2}}.dump(),
            "synced", held, "3"});
    // Both movements enter the cache but only the first has a database row, so the second is the
    // one the cleaning must drop.
    cache.addLocalMouvements({StockMovement::fromJson({{"mouvement_uuid", held}, {"produit_uuid", kProductA}, {"quantite", 2}}),
                              StockMovement::fromJson({{"mouvement_uuid", gone}, {"produit_uuid", kProductA}, {"quantite", 1}})});
    ASSERT_EQ(cache.localMouvements().size(), 2u);
    // A client is enough to set off the cleaning: it depends on something having been sent, not on
    // a movement being pushed.
    queue("c1", "client", client("c1"), "c1");

    ASSERT_EQ(drive(engine()._runPushCycles("manual")).at("sent"), 1);
    ASSERT_EQ(cache.localMouvements().size(), 1u);
    EXPECT_EQ(cache.localMouvements().toVector().front().mouvementUuid, held);
}

// When the server confirms a sale and an expense, the engine's own notifier
// records "Vente synchronisee" and "Depense synchronisee" in the notification
// list and shows both on the desktop.
TEST_F(SyncPushTest, ConfirmedSaleAndExpenseLeaveTheirNotices)
{
    RecordingDesktopNotifier* desktop = RecordingDesktopNotifier::install();
    // The notification list is also shared, and the final comparison is exact, so older notices
    // have to go first. The recording notifier is installed before the push so that it is in place
    // when the notices are shown.
    awaitTask(NotificationService::instance().clearAll());
    putRow({"p1", "products", productPayload(kProductA, "Pain"), "synced", kProductA, "8"});
    server.seed("product", kProductA);
    const Json line{{"produit_uuid", kProductA}, {"quantite", 2}};
    // The notice is built from these fields: total_ttc 6000 appears as "6 000 FC" and numero as
    // "(F-0007)". The product is known on both sides, so the sale is not held back.
    queue("sale", "sale", {{"sale_uuid", "su1"}, {"caisse_uuid", "ku1"}, {"total_ttc", 6000}, {"numero", "F-0007"},
                           {"lignes", Json::array({line})}}, "su1", at(1));
    queue("dep", "depense", {{"depense_uuid", "du1"}, {"montant", 2500}, {"libelle", "Transport"}}, "du1", at(2));

    drive(engine()._runPushCycles("manual"));
    testsupport::flushEvents();

    ASSERT_EQ(status("sale"), "synced");
    ASSERT_EQ(status("dep"), "synced");
    std::vector<std::pair<std::string, std::string>> notices;
    for (const Json& notice : awaitTask(NotificationService::instance().getAll()))
        notices.emplace_back(notice.value("title", std::string()), notice.value("message", notice.value("body", std::string())));
    // Sorted because the order in which the two notices arrive is not part of what is tested; the
    // expected list is therefore alphabetical by title.
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Depense synchronisee", "La depense de 2 500 FC - Transport a ete envoyee."},
                           {"Vente synchronisee", "La vente de 6 000 FC a ete envoyee au serveur (F-0007)."}}));
    std::vector<std::string> shown;
    for (const RecordingDesktopNotifier::Shown& notice : desktop->shown)
        shown.push_back(notice.title.toStdString());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Depense synchronisee", "Vente synchronisee"}));
}

} // namespace
