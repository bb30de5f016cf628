/*
 * Checks how cash registers from the server, the local database and a cached list are brought
 * together, and what happens when the server refuses. Tests fill local rows and the cache
 * directly, script the server's reply for a path, then call the service and compare the registers,
 * the recorded requests and what was stored. The merge is also tested alone, on lists built in
 * memory. Most checks compare register codes, as these tell which source a list came from.
 */
#include "services/caisse_service.h"

#include "business_service_fixture.h"
#include "core/cache/trc_stable_snapshot_store.h"
#include "core/platform/preferences_store.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
namespace fr = fakereplies;

namespace {

class CaisseServiceTest : public BusinessServiceTest {
public:
    // The uuid is written into the payload as well as the row, so both name the same register. The
    // payload is a copy, so the caller's value stays as it was. Without a server id the row stands
    // for a register the server has not numbered.
    static void putRegister(const std::string& uuid, Json payload, std::optional<std::string> serverId = std::nullopt)
    {
        payload["caisse_uuid"] = uuid;
        putRow({uuid, "caisses", payload.dump(), "synced", uuid, serverId});
    }
    // The temporary service lives until the end of the full expression, and awaitTask finishes the
    // task within it. Keeping the task and awaiting it in a later statement would outlive the
    // service.
    static std::vector<Caisse> fetch() { return awaitTask(CaisseService().fetchCaisses()); }
    static std::vector<std::string> codes(const std::vector<Caisse>& list)
    {
        std::vector<std::string> out;
        for (const Caisse& caisse : list)
            out.push_back(caisse.code);
        return out;
    }
    // Turns the exception into its text so that a test can compare the message. A task that
    // succeeds gives "no failure", so a missing exception fails the comparison instead of passing
    // unnoticed.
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
    static std::optional<QString> cached() { return PreferencesStore::instance().getString("caisses_cache"); }
};

// The opening balance is fixed at "0.00", so another value for solde makes a register whose
// balance has moved.
Caisse caisse(std::int64_t id, const char* code, const char* nom, std::optional<std::string> uuid, const char* solde = "0.00")
{
    Caisse c;
    c.id = id;
    c.code = code;
    c.nom = nom;
    c.caisseUuid = std::move(uuid);
    c.soldeInitial = "0.00";
    c.soldeActuel = solde;
    return c;
}

} // namespace

// Keys: code, then name, then uuid; a newcomer's uuid already known joins its
// register; the more complete register leads; names sort without case.
TEST_F(CaisseServiceTest, MergeByBusinessKeyAndAlias)
{
    // These two lead for C1 and C2: their balances, 900.00 and 50.00, must survive the local
    // 120.00 and 70.00.
    const std::vector<Caisse> server = {caisse(4, "C1", "principale", "u-1", "900.00"),
                                        caisse(5, "C2", "Banque", "u-2", "50.00")};
    const std::vector<Caisse> local = {
        caisse(4, "c1 ", "Principale", "u-1", "120.00"), // same code: one register, the server's balance
        caisse(-7, "X", "Autre nom", "U-2", "70.00"),    // another code, uuid of C2: merged into it
        caisse(-8, "C9", "annexe", "u-9", "30.00"),      // unknown to the server: listed beside
        caisse(0, "", "", std::nullopt),                  // nothing to key on: ignored
        caisse(-9, "", "BANQUE B", "u-10"),
    };
    const std::vector<Caisse> merged = CaisseService::_mergeCaissesPreservingUuid(server, local);
    // Two server registers and five local ones give four: "c1 " joins C1 despite case and space,
    // "U-2" joins C2 through its uuid, the empty one is ignored, and the last two stand alone.
    ASSERT_EQ(merged.size(), 4u);
    // The order follows the names annexe, Banque, BANQUE B, Principale. A comparison that minded
    // case would put "BANQUE B" before "Banque". The empty code belongs to "BANQUE B", which is
    // keyed by its name.
    EXPECT_EQ(codes(merged), (std::vector<std::string>{"C9", "C2", "", "C1"}));
    EXPECT_EQ(merged[1].id, 5);
    EXPECT_EQ(merged[1].soldeActuel, "50.00");
    EXPECT_EQ(merged[2].nom, "BANQUE B");
    EXPECT_EQ(merged[3].soldeActuel, "900.00");
    EXPECT_EQ(merged[3].caisseUuid, "u-1");
    EXPECT_FALSE(merged[3].clientUuid);

    // A local register that leads keeps a balance that moved from its opening one.
    const std::vector<Caisse> localOnly =
        CaisseService::_mergeCaissesPreservingUuid({caisse(0, "L", "Locale", std::nullopt, "0.00")},
                                                   {caisse(-3, "L", "Locale", "u-3", "15.00")});
    ASSERT_EQ(localOnly.size(), 1u);
    // The first list's register has id 0 and no uuid, so the local one, which has both, is the
    // more complete and leads.
    EXPECT_EQ(localOnly[0].id, -3);
    EXPECT_EQ(localOnly[0].soldeActuel, "15.00");
}

// Online: the server's list merged with the local registers, its raw body cached.
TEST_F(CaisseServiceTest, FetchMergesTheServerList)
{
    // "u-1" is also in the server's list and must not appear twice; "u-9" is known only here and
    // must still be listed.
    putRegister("u-1", {{"code", "C1"}, {"nom", "Principale"}, {"solde_initial", "100.00"}}, "4");
    putRegister("u-9", {{"code", "C9"}, {"nom", "Annexe"}, {"solde_initial", "30.00"}});
    const Json list = Json::array({{{"id", 4}, {"caisse_uuid", "u-1"}, {"code", "C1"}, {"nom", "Principale"},
                                    {"solde_initial", "100.00"}, {"solde_actuel", "900.00"}, {"active", true}}});
    server.script("GET", fr::kCaissesPath, fr::caisseList(list));
    const std::vector<Caisse> registers = fetch();
    EXPECT_EQ(codes(registers), (std::vector<std::string>{"C9", "C1"}));
    EXPECT_EQ(registers[1].soldeActuel, "900.00");
    EXPECT_EQ(server.requestsTo("GET", fr::kCaissesPath).at(0).query, "all=1");
    ASSERT_TRUE(cached());
    // The cache holds the server's reply as it came, not the merged result, so the local C9 is not
    // in it.
    EXPECT_EQ(Json::parse(toStd(*cached())), (Json{{"data", list}}));
}

// A refused list: the local registers, else the cached list, else nothing.
TEST_F(CaisseServiceTest, RefusedListFallsBack)
{
    server.script("GET", fr::kCaissesPath, Reply::json(500, Json{{"message", "panne"}}));
    // With neither local registers nor a cache, a refusal gives an empty list and no exception.
    EXPECT_TRUE(fetch().empty());
    // Here the list sits two "data" levels deep; the tests below store it one level deep. Both
    // forms must be readable.
    PreferencesStore::instance().setString("caisses_cache", R"({"data":{"data":[{"id":3,"code":"K","nom":"Cache"}]}})");
    EXPECT_EQ(codes(fetch()), std::vector<std::string>{"K"});
    EXPECT_EQ(codes(awaitTask(CaisseService().fetchCaissesLocalFirst())), std::vector<std::string>{"K"});
}

// Local registers come before the cached list.
TEST_F(CaisseServiceTest, RefusedListWithLocalRegisters)
{
    putRegister("u-1", {{"code", "C1"}, {"nom", "Principale"}});
    PreferencesStore::instance().setString("caisses_cache", R"({"data":[{"id":3,"code":"K","nom":"Cache"}]})");
    server.script("GET", fr::kCaissesPath, Reply::json(500, Json{{"message", "panne"}}));
    EXPECT_EQ(codes(fetch()), std::vector<std::string>{"C1"});
}

// Local registers alone settle the local-first read: the cached list is passed over and no request
// goes out.
TEST_F(CaisseServiceTest, LocalFirstPrefersLocalRegisters)
{
    putRegister("u-1", {{"code", "C1"}, {"nom", "Principale"}});
    PreferencesStore::instance().setString("caisses_cache", R"({"data":[{"id":3,"code":"K","nom":"Cache"}]})");
    EXPECT_EQ(codes(awaitTask(CaisseService().fetchCaissesLocalFirst())), std::vector<std::string>{"C1"});
    EXPECT_TRUE(server.requests().empty());
}

// A guest never reaches the server: local list, local creation.
TEST_F(CaisseServiceTest, GuestStaysLocal)
{
    setGuest();
    putRegister("u-1", {{"code", "C1"}, {"nom", "Principale"}});
    EXPECT_EQ(codes(fetch()), std::vector<std::string>{"C1"});
    const Caisse created = awaitTask(CaisseService().createCaisse(true, "C2", "Seconde", "25.00"));
    EXPECT_EQ(created.code, "C2");
    EXPECT_TRUE(server.requests().empty());
    // One row was put there by the test and the other by the creation.
    EXPECT_EQ(countWhere("local_entities", "resource", "caisses"), 2);
}

// Created on the server when it accepts; on the device, as a queued register
// with its opening balance and id 0, when it refuses.
TEST_F(CaisseServiceTest, CreateOnServerElseLocally)
{
    server.script("POST", fr::kCaissesPath,
                  fr::caisseSaved({{"id", 11}, {"code", "C1"}, {"nom", "Principale"}, {"caisse_uuid", "srv"}}, 201));
    const Caisse online = awaitTask(CaisseService().createCaisse(true, "C1", "Principale", "10.00"));
    EXPECT_EQ(online.id, 11);
    EXPECT_EQ(server.requestsTo("POST", fr::kCaissesPath).at(0).json(),
              (Json{{"code", "C1"}, {"nom", "Principale"}, {"solde_initial", "10.00"}, {"active", true}}));
    // A register the server accepted is returned from its reply and leaves no local row, so it is
    // not held twice.
    EXPECT_EQ(count("local_entities"), 0);

    // The refusal does not reach the caller as an error; the call falls back to a local register.
    server.script("POST", fr::kCaissesPath, Reply::json(422, Json{{"message", "code pris"}}));
    const Caisse local = awaitTask(CaisseService().createCaisse(false, "C2", "Seconde", "40.00"));
    EXPECT_EQ(local.id, 0);
    EXPECT_EQ(local.soldeActuel, "40.00");
    ASSERT_TRUE(local.caisseUuid);
    // The online creation stored nothing, so the first register row is the local one.
    const Json row = storedRow(texts("SELECT id FROM local_entities WHERE resource = 'caisses'").at(0));
    EXPECT_EQ(Json::parse(row.at("payload").get<std::string>()).at("solde_actuel"), "40.00");
    // The returned register and the stored row must share one uuid, or the caller could not find
    // the row again.
    EXPECT_EQ(row.at("entity_uuid"), *local.caisseUuid);
}

// Update and delete go to the server only; refusals carry the French message.
TEST_F(CaisseServiceTest, UpdateAndDeleteMessages)
{
    // A negative id is put into the path unchanged.
    const std::string path = std::string(fr::kCaissesPath) + "/-5";
    server.script("DELETE", path, Reply::json(409, Json{{"message", "Caisse utilisee"}}));
    // The text is chosen in steps: the message field of a JSON body, else the raw body, else a
    // fixed sentence when the body is empty.
    EXPECT_EQ(failureOf(CaisseService().deleteCaisse(-5)), "Caisse utilisee");
    server.script("DELETE", path, Reply::text(500, ""));
    EXPECT_EQ(failureOf(CaisseService().deleteCaisse(-5)), "Aucune reponse du serveur");
    server.script("DELETE", path, Reply::text(500, "Erreur brute"));
    EXPECT_EQ(failureOf(CaisseService().deleteCaisse(-5)), "Erreur brute");
    server.script("DELETE", path, Reply::json(200, Json::object()));
    EXPECT_TRUE(awaitTask(CaisseService().deleteCaisse(-5)));

    server.script("PUT", path, Reply::text(500, "boom"));
    // An update puts its own sentence before the server's text, while a deletion passes the text
    // on alone.
    EXPECT_EQ(failureOf(CaisseService().updateCaisse(true, "C", -5, "N", "1")), "Echec de la mise a jour de caisse: boom");
    server.script("PUT", path, fr::caisseSaved({{"id", -5}, {"code", "C"}, {"nom", "N"}}));
    EXPECT_EQ(awaitTask(CaisseService().updateCaisse(true, "C", -5, "N", "1")).nom, "N");
    EXPECT_EQ(count("local_entities"), 0);

    // Stays at the end, because the replies above need the connection.
    setOffline();
    EXPECT_EQ(failureOf(CaisseService().updateCaisse(true, "C", 5, "N", "1")),
              "La mise a jour de caisse necessite une connexion.");
    EXPECT_EQ(failureOf(CaisseService().deleteCaisse(5)), "La suppression de caisse necessite une connexion.");
}

// After a server action that moved cash: the list cache and the report
// snapshots are dropped, other snapshots stay.
TEST_F(CaisseServiceTest, RefreshAfterServerMutationDropsCaches)
{
    PreferencesStore::instance().setString("caisses_cache", R"({"data":[]})");
    TrcStableSnapshotStore& snapshots = TrcStableSnapshotStore::instance();
    awaitTask(snapshots.writeJson("fp", "operations_report_v5_all_all_all", Json::object(), false, "local"));
    awaitTask(snapshots.writeJson("fp", "dashboard_v3", Json::object(), false, "local"));
    // The list must be refused here. A successful fetch stores its body in the cache again, and
    // the check that the cache is gone could not hold.
    server.script("GET", fr::kCaissesPath, Reply::json(503, Json::object()));
    EXPECT_TRUE(awaitTask(CaisseService().refreshAfterServerMutation()).empty());
    EXPECT_FALSE(cached());
    EXPECT_EQ(snapshotCount("operations_report_v5_all_all_all"), 0);
    EXPECT_EQ(snapshotCount("dashboard_v3"), 1);
}
