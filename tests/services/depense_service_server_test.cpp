/*
 * Drives the expense service against a scripted server, a real local table of rows and a
 * preferences cache, and checks what it returns, stores and sends. Each test seeds rows or cached
 * answers, scripts a reply for a path, runs one service task to its end, then reads back the
 * stored row, the recorded requests and the result. Connectivity is switched before the call,
 * because it decides whether the service asks the server or answers from local data. The fixture
 * replaces the push trigger with a recorder, so a request for synchronisation shows up as a reason
 * string.
 */
#include "services/depense_service.h"

#include "business_service_fixture.h"
#include "core/platform/preferences_store.h"
#include "support/console_capture.h"
#include "support/diagnostic_log.h"
#include "support/fake_record_replies.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
namespace fr = fakereplies;

namespace {

// The server side of expenses: validation, cancellation of a validated
// expense, and the lists with their reconciliation.
class DepenseServerTest : public BusinessServiceTest {
public:
    // The base set-up comes first, then the hook that turns a push request into an entry of
    // `reasons`. An empty vector therefore means that no push was asked since the test began.
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        SyncRequests::setScheduleSync([this](QString reason) { reasons.push_back(toStd(reason)); });
    }

    // By default the expense has a register and a uuid derived from its id. Pass id 0 for one the
    // server has never numbered, and `std::nullopt` or a blank for one without a register uuid.
    static Depense depense(std::int64_t id, const char* statut, std::optional<std::string> caisseUuid = "c-1")
    {
        Depense d;
        d.id = id;
        d.depenseUuid = "d-" + std::to_string(id);
        d.statut = statut;
        d.caisseUuid = std::move(caisseUuid);
        d.reference = "R-" + std::to_string(id);
        d.montant = "1500.00";
        d.dateDepense = "2026-02-10";
        return d;
    }
    // The uuid goes into the payload as well as the row's two key columns, so the three agree.
    // `status` is the row's own sync state, separate from any `sync_status` the payload carries.
    static void putDepense(const std::string& uuid, Json payload, const char* status, std::optional<std::string> serverId)
    {
        payload["depense_uuid"] = uuid;
        putRow({uuid, "depenses", payload.dump(), status, uuid, std::move(serverId)});
    }
    // `uuid` is bound twice, as `local_id` and as `entity_uuid`, which ties the item to the row
    // written by `putDepense`.
    static void putQueueItem(const std::string& id, const std::string& uuid, const char* status)
    {
        exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, retries, "
             "retry_count, priority, created_at, updated_at) VALUES (?, 'depense', 'create', ?, ?, '{}', '', ?, 0, 0, 0, "
             "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
             sqlArgs(id, uuid, uuid, status));
    }
    static Json payloadOf(const std::string& uuid)
    {
        return Json::parse(storedRow(uuid).at("payload").get<std::string>());
    }
    // Runs the task to its end and turns its outcome into text, so that refusals and successes fit
    // in one table column. The result is dropped; a task that completes gives "no failure".
    template <typename T>
    static std::string failureOf(QCoro::Task<T> task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }
    static std::vector<std::string> references(const std::vector<Depense>& list)
    {
        std::vector<std::string> out;
        for (const Depense& d : list)
            out.push_back(d.reference);
        return out;
    }
    // The expense refresh started after an action has had its answer.
    void waitForExpenseRefresh()
    {
        // The first wait ends when the request is seen, the second has a condition that never
        // holds and so is a plain pause of 100 ms for handling the answer. A failed assertion
        // leaves this helper only, and the calling test goes on.
        ASSERT_TRUE(testsupport::waitUntil([this] { return !server.requestsTo("GET", fr::kDepensesPath).empty(); }));
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    }

    std::vector<std::string> reasons;
};

// Each guard answers before any request; a validated expense comes back as it is.
TEST_F(DepenseServerTest, ValidationGuards)
{
    // `online` is applied before each call, so a row doesn't depend on the connectivity left by
    // the one before it.
    struct Case {
        const char* name;
        Depense expense;
        bool online;
        std::string failure;
    };
    // The rows also fix the order of the guards: the validated expense has no register and still
    // passes, so status is looked at before the register. Status is compared without regard to
    // case ("annulee"), and a register uuid of one blank counts as none.
    const Case cases[] = {
        {"cancelled", depense(7, "annulee"), true, DepenseService::kValidateCancelled},
        {"already validated", depense(7, "VALIDEE", std::nullopt), true, "no failure"},
        {"no register", depense(7, "BROUILLON", " "), true, DepenseService::kValidateNoCaisse},
        {"never pushed", depense(0, "BROUILLON"), true, DepenseService::kValidateNotSynced},
        {"offline", depense(7, "BROUILLON"), false, DepenseService::kValidateNotSynced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectivity->change(c.online);
        EXPECT_EQ(failureOf(DepenseService().validerDepense(c.expense)), c.failure);
    }
    // Checked once after the loop, as no case clears the recorded requests.
    EXPECT_TRUE(server.requests().empty());
}

// A validation acknowledged by the server is stored synced with the server's
// status in upper case (VALIDEE when it gives none); the registers and their
// movements are reloaded from the server.
TEST_F(DepenseServerTest, ValidationStoresTheServerRecord)
{
    // `data` is the record inside the server's acknowledgement, `statut` the status expected both
    // in the result and in the stored payload.
    struct Case {
        const char* name;
        Json data;
        std::string statut;
    };
    // The second record has neither uuid nor status, so the uuid must come from the expense passed
    // in and the status from the default.
    const Case cases[] = {
        {"lower-case status", {{"id", 7}, {"depense_uuid", "d-7"}, {"statut", "validee"}, {"caisse_mouvement_id", 55}},
         "VALIDEE"},
        {"no status", {{"id", 7}, {"montant", "1400.00"}}, "VALIDEE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts and the `at(0)` below are per case, so requests of the previous one must go
        // first.
        server.clearRequests();
        putDepense("d-7", {{"statut", "BROUILLON"}}, "synced", "7");
        // A register with no uuid but an id goes ahead.
        Depense expense = depense(7, "BROUILLON", std::nullopt);
        // With the uuid absent, this id alone satisfies the register guard.
        expense.caisseId = 3;
        server.script("POST", fr::depenseValidatePath(7), fr::depenseAction("depense.validate", 7, c.data));
        const Depense validated = awaitTask(DepenseService().validerDepense(expense));
        EXPECT_EQ(validated.statut, c.statut);
        EXPECT_EQ(validated.id, 7);
        EXPECT_EQ(validated.depenseUuid, "d-7");
        EXPECT_EQ(server.requestsTo("POST", fr::depenseValidatePath(7)).at(0).json(), Json::object());
        const Json stored = payloadOf("d-7");
        EXPECT_EQ(stored.at("statut"), c.statut);
        EXPECT_EQ(stored.at("sync_status"), "synced");
        // The server's amount wins when it sends one: 1400.00 in the second case. The first sends
        // none and keeps 1500.00, which comes from the expense passed in, since the seeded row has
        // no amount.
        EXPECT_EQ(stored.at("montant"), c.data.value("montant", Json("1500.00")));
        EXPECT_EQ(storedRow("d-7").at("server_id"), "7");
        // Read right after the await, so both reloads must have been requested before the
        // validation completes. The expense list is different: it is waited for below.
        EXPECT_EQ(server.requestsTo("GET", fr::kCaissesPath).size(), 1u);
        EXPECT_EQ(server.requestsTo("GET", fr::kMouvementsPath).size(), 1u);
        // The refresh has to settle before the rows are deleted, otherwise it could write into the
        // next case's table.
        waitForExpenseRefresh();
        exec("DELETE FROM local_entities");
    }
}

// Refusals: the server's message, else the first of its `errors`, else the
// fixed sentence; a wrong acknowledgement stores nothing.
TEST_F(DepenseServerTest, ValidationRefusals)
{
    // One row serves all the cases, which works because a refusal must leave it untouched.
    putDepense("d-7", {{"statut", "BROUILLON"}}, "synced", "7");
    struct Case {
        const char* name;
        Reply reply;
        std::string failure;
    };
    // A blank message counts as missing, so the second case falls to `errors` and takes "Montant
    // requis", not "x". The last three replies are successes at first sight: one acknowledges id 8
    // instead of 7, one has the right record but no acknowledgement, one acknowledges id 7 with an
    // empty record.
    const Case cases[] = {
        {"message", fr::refused(422, "Caisse fermee"), "Caisse fermee"},
        {"errors list", Reply::json(422, Json{{"message", " "}, {"errors", {{"montant", {"Montant requis", "x"}}}}}),
         "Montant requis"},
        {"no message", Reply::json(500, Json{{"status", false}}), DepenseService::kValidateRefused},
        {"ack of another expense", fr::depenseAction("depense.validate", 8, {{"id", 8}}),
         "La confirmation serveur ne correspond pas a lelement traite."},
        {"no ack", fr::recordSaved({{"id", 7}}), "Le serveur na pas confirme laction metier."},
        {"ack without data", fr::depenseAction("depense.validate", 7, Json::object()),
         DepenseService::kValidateInvalidAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("POST", fr::depenseValidatePath(7), c.reply);
        EXPECT_EQ(failureOf(DepenseService().validerDepense(depense(7, "BROUILLON"))), c.failure);
        EXPECT_EQ(payloadOf("d-7").at("statut"), "BROUILLON");
    }
}

// Text is looked for in `message`, trimmed, then in `errors`, whose values may be a list or a
// plain string. An empty list, an empty object, a root that isn't an object, text that isn't JSON
// and an absent body end in the fallback rather than an exception.
TEST_F(DepenseServerTest, ResponseMessageRules)
{
    const std::string fallback = "repli";
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {R"({"message":" Refus "})", "Refus"},
        {R"({"message":"","errors":{"montant":["Premier","Second"]}})", "Premier"},
        {R"({"errors":{"caisse":"Caisse inconnue"}})", "Caisse inconnue"},
        {R"({"errors":{"caisse":[]}})", fallback},
        {R"({"errors":{}})", fallback},
        {R"([1,2])", fallback},
        {"pas du json", fallback},
        {std::nullopt, fallback},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(DepenseService::_responseMessage(body, fallback), expected) << body.value_or("<none>");
}

// A validated expense is cancelled on the server with the password as typed;
// a blank reason is not sent; the password reaches no log and no console.
TEST_F(DepenseServerTest, CancellationOfAValidatedExpense)
{
    const Depense validated = depense(7, "VALIDEE");
    // Three blanks count as no password, and this is refused while still online.
    EXPECT_EQ(failureOf(DepenseService().annulerDepense(validated, "Erreur", "   ")), DepenseService::kCancelNoPassword);
    setOffline();
    EXPECT_EQ(failureOf(DepenseService().annulerDepense(validated, "Erreur", "s3cret")),
              DepenseService::kCancelNotOnline);
    // Back online, the id of 0 is now the only reason for refusal, and it gives the same sentence
    // as being offline.
    connectivity->change(true);
    EXPECT_EQ(failureOf(DepenseService().annulerDepense(depense(0, "VALIDEE"), "Erreur", "s3cret")),
              DepenseService::kCancelNotOnline);
    EXPECT_TRUE(server.requests().empty());

    // Capture starts before the first cancellation that reaches the server, so the closing check
    // covers that one and those after it.
    ConsoleCapture console;
    const Json data = {{"id", 7}, {"depense_uuid", "d-7"}, {"statut", "ANNULEE"}, {"reference", "R-7"}};
    server.script("POST", fr::depenseCancelPath(7), fr::depenseAction("depense.cancel", 7, data));
    // The two texts are treated differently: the blank reason is left out of the body, while the
    // password keeps its surrounding spaces, since trimming could change it.
    const Depense cancelled = awaitTask(DepenseService().annulerDepense(validated, "  ", " s3cret "));
    EXPECT_EQ(cancelled.statut, "ANNULEE");
    EXPECT_EQ(server.requestsTo("POST", fr::depenseCancelPath(7)).at(0).json(), (Json{{"password", " s3cret "}}));
    // This test seeds no row for d-7, so the cancellation has to create it, not just update it.
    EXPECT_EQ(payloadOf("d-7").at("statut"), "ANNULEE");
    EXPECT_EQ(storedRow("d-7").at("sync_status"), "synced");
    // The three lists were reloaded before the answer.
    EXPECT_EQ(server.requestsTo("GET", fr::kDepensesPath).size(), 1u);
    EXPECT_EQ(server.requestsTo("GET", fr::kCaissesPath).size(), 1u);

    // A reason with text is sent trimmed, under `motif_annulation`.
    awaitTask(DepenseService().annulerDepense(validated, " Doublon ", "s3cret"));
    EXPECT_EQ(server.requestsTo("POST", fr::depenseCancelPath(7)).at(1).json(),
              (Json{{"password", "s3cret"}, {"motif_annulation", "Doublon"}}));

    server.script("POST", fr::depenseCancelPath(7), fr::refused(403, "Mot de passe incorrect"));
    EXPECT_EQ(failureOf(DepenseService().annulerDepense(validated, "", "s3cret")), "Mot de passe incorrect");
    // The acknowledgement matches id 7 but its data is a string, so there is no record to store
    // and the call fails with its own message.
    server.script("POST", fr::depenseCancelPath(7), fr::depenseAction("depense.cancel", 7, Json("texte")));
    EXPECT_EQ(failureOf(DepenseService().annulerDepense(validated, "", "s3cret")), DepenseService::kCancelInvalidAnswer);

    // Whole records are searched as text, so the password is found in whatever field it sits; the
    // bare word also matches the padded form used above.
    for (const Json& record : testsupport::loggedEvents())
        EXPECT_EQ(record.dump().find("s3cret"), std::string::npos) << record.dump();
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << toStd(line);
}

// The server's complete list puts back in the queue a synced expense it does
// not list and asks a push; a local change not pushed yet survives the list;
// the server's expenses are stored with their nested names.
TEST_F(DepenseServerTest, RefreshReconcilesAndKeepsUnpushedEdits)
{
    // d-1 is the expense the server will no longer list. Its queue item is already finished, so
    // only the reconciliation can make it pending again.
    putDepense("d-1", {{"reference", "R1"}, {"date_depense", "2026-01-05"}, {"sync_status", "synced"}}, "synced", "5");
    putQueueItem("q-1", "d-1", "synced");
    // d-3 is the unpushed edit: 99.00 here against 10.00 in the server's list.
    putDepense("d-3", {{"reference", "R3"}, {"montant", "99.00"}, {"date_depense", "2026-01-07"}}, "pending",
               std::nullopt);
    putQueueItem("q-3", "d-3", "pending");

    // An answer without a list says nothing about the server's expenses.
    server.script("GET", fr::kDepensesPath, Reply::json(200, Json{{"status", true}, {"data", nullptr}}));
    // Were the null read as an empty list, d-1 would be judged missing and queued again at this
    // point.
    awaitTask(DepenseService::_refreshDepensesFromRemote());
    EXPECT_EQ(storedRow("d-1").at("sync_status"), "synced");
    EXPECT_TRUE(reasons.empty());

    const Json list = Json::array(
        {{{"id", 6}, {"depense_uuid", "d-2"}, {"reference", "R2"}, {"date_depense", "2026-01-06"},
          {"categorie", {{"id", 3}, {"nom", "Transport"}, {"depense_categorie_uuid", "cat-3"}}}},
         {{"id", 9}, {"depense_uuid", "d-3"}, {"reference", "R3"}, {"montant", "10.00"}, {"date_depense", "2026-01-07"}}});
    server.script("GET", fr::kDepensesPath, fr::nestedRecordList(list));
    const std::vector<Depense> merged = awaitTask(DepenseService::_refreshDepensesFromRemote());

    // The complete list must be asked for, because an expense absent from a partial one would
    // wrongly look deleted on the server.
    EXPECT_EQ(server.requestsTo("GET", fr::kDepensesPath).back().query, "all=1");
    EXPECT_EQ(storedRow("d-1").at("sync_status"), "pending");
    // The old server id 5 is dropped along with the synced state, as the server no longer knows
    // the expense under it.
    EXPECT_TRUE(storedRow("d-1").at("server_id").is_null());
    EXPECT_EQ(texts("SELECT status FROM sync_queue WHERE entity_uuid = 'd-1' AND status = 'pending'").size(), 1u);
    // A single reason: d-3 was already pending and adds no request of its own.
    EXPECT_EQ(reasons, std::vector<std::string>{"depense_server_list_reconciliation"});

    const Json stored = payloadOf("d-2");
    EXPECT_EQ(stored.at("categorie_nom"), "Transport");
    EXPECT_EQ(stored.at("depense_categorie_uuid"), "cat-3");
    EXPECT_EQ(stored.at("sync_status"), "synced");
    EXPECT_EQ(payloadOf("d-3").at("montant"), "99.00");
    EXPECT_EQ(storedRow("d-3").at("sync_status"), "pending");

    // Newest date first: 7, 6, then 5 January. The requeued d-1 stays in the result although the
    // server didn't list it.
    EXPECT_EQ(references(merged), (std::vector<std::string>{"R3", "R2", "R1"}));
    EXPECT_EQ(merged[0].montant, "99.00");
    EXPECT_EQ(merged[1].categorieNom, "Transport");
    // The cache keeps the server's list as received, with 10.00 for d-3, and not the merged one.
    // The list sits under `data.data`.
    EXPECT_EQ(Json::parse(toStd(*PreferencesStore::instance().getString("depenses_cache"))), (Json{{"status", true}, {"data", {{"data", list}}}}));
}

// Merge keys: uuid, else reference (case and blanks aside), else id; a synced
// copy taken first gives way to one that is not synced.
TEST_F(DepenseServerTest, MergeKeysAndUnsyncedPreference)
{
    // `montant` acts as a tag here: it tells which copy survived the merge.
    const auto make = [](std::optional<std::string> uuid, std::string reference, const char* status, const char* date,
                         std::string montant) {
        Depense d;
        d.depenseUuid = std::move(uuid);
        d.reference = std::move(reference);
        d.syncStatus = status;
        d.dateDepense = date;
        d.montant = std::move(montant);
        return d;
    };
    const std::vector<Depense> server = {make(std::nullopt, "REF-A", "synced", "2026-01-01", "1"),
                                         make("u-1", "X", "synced", "2026-01-03", "2")};
    const std::vector<Depense> local = {make(std::nullopt, "  ref-a ", "pending", "2026-01-01", "3"),
                                        make(" U-1", "Y", "synced", "2026-01-03", "4"),
                                        make(std::nullopt, "", "pending", "2026-01-02", "5")};
    // The server's copies are taken first, though passed second. REF-A synced ("1") meets "  ref-a
    // " pending ("3") and gives way; u-1 ("2") meets " U-1", also synced ("4"), and stays, their
    // differing references being ignored since the uuid decides. The local one without uuid or
    // reference ("5") matches nothing and is kept.
    const std::vector<Depense> merged = DepenseService::_mergeDepenses(local, server);
    ASSERT_EQ(merged.size(), 3u);
    // Sorted by date, newest first: 3 January gives "2", 2 January "5", 1 January "3".
    EXPECT_EQ(merged[0].montant, "2");
    EXPECT_EQ(merged[1].montant, "5");
    EXPECT_EQ(merged[2].montant, "3");
}

// Without local rows and without a connection, the lists come from the last
// answers kept in preferences; categories filtered to the active ones when asked.
TEST_F(DepenseServerTest, OfflineListsComeFromTheCache)
{
    setOffline();
    // The two cached answers have different shapes on purpose: a list directly under `data` here,
    // one under `data.data` for the categories. Both must be readable.
    PreferencesStore::instance().setString(
        "depenses_cache", R"({"data":[{"id":4,"reference":"R4","date_depense":"2026-01-01","caisse":{"nom":"Banque"}}]})");
    PreferencesStore::instance().setString(
        "depense_categories_cache", R"({"data":{"data":[{"id":1,"nom":"Loyer","active":"1"},{"id":2,"nom":"Vieux","active":0}]}})");
    const std::vector<Depense> depenses = awaitTask(DepenseService().fetchDepenses());
    ASSERT_EQ(depenses.size(), 1u);
    EXPECT_EQ(depenses[0].caisseNom, "Banque");
    // The flag may be text or number: "1" counts as active and 0 does not, which leaves Loyer
    // alone.
    EXPECT_EQ(awaitTask(DepenseService().fetchCategories(true)).size(), 1u);
    EXPECT_EQ(awaitTask(DepenseService().fetchCategories(false)).size(), 2u);
    EXPECT_TRUE(server.requests().empty());
}

// Local expenses show the names of their local category and register.
TEST_F(DepenseServerTest, LocalExpensesTakeLocalNames)
{
    setOffline();
    // The category's payload has no id, so an expense naming category 3 can find it only through
    // the row's server id, the last value.
    putRow({"cat-row", "depense_categories", Json{{"depense_categorie_uuid", "CAT-1"}, {"nom", "Transport"}}.dump(),
            "synced", "cat-1", "3"});
    putRow({"c-row", "caisses", Json{{"caisse_uuid", "c-1"}, {"nom", "Principale"}}.dump(), "synced", "c-1"});
    // The register uuid " C-1" must still match "c-1", so blanks and case are set aside in the
    // lookup.
    putDepense("d-1", {{"depense_categorie_id", 3}, {"caisse_uuid", " C-1"}, {"date_depense", "2026-01-02"}},
               "pending", std::nullopt);
    putDepense("d-2", {{"depense_categorie_uuid", "cat-9"}, {"categorie_nom", ""}, {"date_depense", "2026-01-03"}},
               "synced", "12");
    const std::vector<Depense> list = awaitTask(DepenseService().fetchDepenses());
    ASSERT_EQ(list.size(), 2u);
    // The payload has no id, so 12 comes from the row's server id. This expense is first because
    // its date is later.
    EXPECT_EQ(list[0].id, 12);
    // Category cat-9 is unknown locally and the stored name is empty, which gives no name rather
    // than an empty one.
    EXPECT_FALSE(list[0].categorieNom);
    EXPECT_EQ(list[1].categorieNom, "Transport");
    EXPECT_EQ(list[1].caisseNom, "Principale");
    EXPECT_EQ(list[1].syncStatus, "pending");
}

// Online with no local categories the server's list is awaited and stored; a
// local category not pushed yet keeps its local form.
TEST_F(DepenseServerTest, CategoriesFromTheServer)
{
    // Same uuid as the server's second category but a different name, so the stored name shows
    // which side won.
    putRow({"cat-2", "depense_categories", Json{{"depense_categorie_uuid", "cat-2"}, {"nom", "Local"}, {"active", true}}.dump(),
            "pending", "cat-2"});
    const Json list = Json::array({{{"id", 1}, {"depense_categorie_uuid", "cat-1"}, {"nom", "Loyer"}, {"active", true}},
                                   {{"id", 2}, {"depense_categorie_uuid", "cat-2"}, {"nom", "Serveur"}, {"active", 1}},
                                   {{"id", 3}, {"depense_categorie_uuid", "cat-3"}, {"nom", "Vieux"}, {"active", false}}});
    server.script("GET", fr::kDepenseCategoriesPath, fr::recordList(list));
    // The reply holds three categories whatever the query says. The inactive one is left out of
    // the result, hence two, yet it is still stored, as the cat-3 check shows.
    const std::vector<DepenseCategorie> fromServer = awaitTask(DepenseService::_refreshCategoriesFromRemote(true));
    EXPECT_EQ(server.requestsTo("GET", fr::kDepenseCategoriesPath).at(0).query, "active=1");
    ASSERT_EQ(fromServer.size(), 2u);
    EXPECT_EQ(payloadOf("cat-1").at("sync_status"), "synced");
    EXPECT_EQ(payloadOf("cat-2").at("nom"), "Local");
    EXPECT_EQ(storedRow("cat-3").at("server_id"), "3");

    // With the rows gone, the next fetch has nothing local to answer with and must wait for the
    // server.
    exec("DELETE FROM local_entities");
    const std::vector<DepenseCategorie> all = awaitTask(DepenseService().fetchCategories(false));
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(server.requestsTo("GET", fr::kDepenseCategoriesPath).back().query, "all=1");
}

} // namespace
