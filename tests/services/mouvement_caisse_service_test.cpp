/*
 * Checks how cash movements are created locally, fetched from the server and merged with the
 * stored rows. A creation writes a local row and a sync queue entry; a fetch stores the server's
 * unknown movements, then lists them together with the local ones. When the server has nothing or
 * cannot be reached, the answer comes from the local rows, and from the cached list once those are
 * gone too. Rows, preferences and scripted replies are shared within a test, so the order of its
 * steps decides which source answers.
 */
#include "services/mouvement_caisse_service.h"

#include "business_service_fixture.h"
#include "core/platform/preferences_store.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
namespace fr = fakereplies;

namespace {

class MouvementCaisseServiceTest : public BusinessServiceTest {
public:
    // A new service object is made for each call, so whatever a second fetch remembers comes from
    // the database or the preferences, not from the object.
    static std::vector<MouvementCaisse> fetch() { return awaitTask(MouvementCaisseService().fetchMouvements()); }
    // A movement without a uuid shows as "-", which keeps its position visible in the expected
    // lists.
    static std::vector<std::string> uuids(const std::vector<MouvementCaisse>& list)
    {
        std::vector<std::string> out;
        for (const MouvementCaisse& movement : list)
            out.push_back(movement.mouvementUuid.value_or("-"));
        return out;
    }
    // The uuid is both the row's id and a payload key, so storedRow can find the row by it. The
    // status goes to the row only; a test that needs it inside the payload has to write it there
    // itself.
    static void putMovement(const std::string& uuid, Json payload, const char* status = "synced")
    {
        payload["mouvement_uuid"] = uuid;
        putRow({uuid, "caisse_movements", payload.dump(), status, uuid});
    }
    static Json movement(const std::string& uuid, const std::string& date)
    {
        return {{"mouvement_uuid", uuid}, {"type", "ENTREE"}, {"montant", "10"}, {"date_mouvement", date},
                {"caisse_uuid", "c-1"}};
    }
};

} // namespace

// Empty texts and a register id of 0 leave their keys out of the stored payload.
TEST_F(MouvementCaisseServiceTest, ManualMovementDropsEmptyKeys)
{
    // The register id 0 and the two empty texts are the values under test; the three keys checked
    // below must be absent, not stored as 0 or "".
    const MouvementCaisse created = awaitTask(MouvementCaisseService().createMouvement(
        0, "Principale", "c-1", "Fond", "25.50", "Ouverture", "", "", "OUVERTURE"));
    ASSERT_TRUE(created.mouvementUuid);
    EXPECT_EQ(created.montant, "25.50");
    const Json row = storedRow(texts("SELECT id FROM local_entities WHERE resource = 'caisse_movements'").at(0));
    const Json payload = Json::parse(row.at("payload").get<std::string>());
    for (const char* key : {"reference", "observation", "caisse_id"})
        EXPECT_FALSE(payload.contains(key)) << key;
    EXPECT_EQ(payload.at("entity_uuid"), *created.mouvementUuid);
    EXPECT_EQ(payload.at("device_id"), "dev-1");
    EXPECT_EQ(payload.at("type"), "OUVERTURE");
    EXPECT_EQ(countWhere("sync_queue", "type", "cash_movement"), 1);
    EXPECT_GE(scheduled, 1);

    // The counterpart with real values: 7, "Note" and "REF-1" must all be kept. Two rows exist by
    // now, so the new one is looked up by its reference and not by position.
    awaitTask(MouvementCaisseService().createMouvement(7, "Principale", "c-1", "L", "1", "M", "Note", "REF-1", "ENTREE"));
    const Json second = Json::parse(
        texts("SELECT payload FROM local_entities WHERE json_extract(payload, '$.reference') = 'REF-1'").at(0));
    EXPECT_EQ(second.at("caisse_id"), 7);
    EXPECT_EQ(second.at("observation"), "Note");
}

// Server movements are stored once as synced rows; a pending local copy is
// neither overwritten nor hidden; hidden ones are stored but not listed.
TEST_F(MouvementCaisseServiceTest, RemoteListIsStoredAndMerged)
{
    putMovement("m-local", {{"type", "SORTIE"}, {"montant", "3"}, {"date_mouvement", "2026-01-02"}}, "pending");
    // putMovement set the status on the row alone; this gives the payload the same pending mark,
    // so both places agree that the movement is unsent.
    exec("UPDATE local_entities SET payload = json_set(payload, '$.sync_status', 'pending') WHERE id = 'm-local'");
    // Same uuid as the pending local row but marked synced, with 999 against the local 3. The
    // amount that comes out tells which copy won.
    Json synced = movement("m-local", "2026-01-02");
    synced["sync_status"] = "synced";
    synced["montant"] = "999";
    Json deleted = movement("m-deleted", "2026-01-04");
    deleted["deleted_at"] = "2026-01-05";
    // Names a source type but has 0 as its source id, so it points at no source. It is stored like
    // the others yet stays off the list.
    Json orphan = movement("m-orphan", "2026-01-06");
    orphan["source_type"] = "depense";
    orphan["source_id"] = 0;
    const Json list = Json::array({movement("m-new", "2026-01-03"), synced, deleted, orphan,
                                   Json{{"type", "ENTREE"}, {"montant", "1"}}});
    server.script("GET", fr::kMouvementsPath, fr::mouvementList(list));

    // The keyless one is listed (it is the server's) but not stored.
    const std::vector<MouvementCaisse> listed = fetch();
    // Newest first: m-new of 3 January, m-local of 2 January, then the movement without a date.
    // The deleted and the orphan ones are left out.
    EXPECT_EQ(uuids(listed), (std::vector<std::string>{"m-new", "m-local", "-"}));
    EXPECT_EQ(listed.at(1).montant, "3");
    EXPECT_EQ(server.requestsTo("GET", fr::kMouvementsPath).at(0).query, "all=1");

    const Json stored = storedRow("m-new");
    EXPECT_EQ(stored.at("sync_status"), "synced");
    EXPECT_EQ(stored.at("entity_uuid"), "m-new");
    EXPECT_EQ(Json::parse(storedRow("m-local").at("payload").get<std::string>()).at("montant"), "3");
    EXPECT_FALSE(storedRow("m-deleted").is_null());
    // The local row plus m-new, m-deleted and m-orphan make 4; the pending row was not duplicated
    // and the movement without a uuid added none.
    EXPECT_EQ(count("local_entities"), 4);

    // A stored row is not overwritten by a later list.
    Json changed = movement("m-new", "2026-01-03");
    changed["montant"] = "55";
    server.script("GET", fr::kMouvementsPath, fr::mouvementList(Json::array({changed})));
    fetch();
    EXPECT_EQ(Json::parse(storedRow("m-new").at("payload").get<std::string>()).at("montant"), "10");
}

// Without a sync status the server's record is kept over a synced local copy,
// and an unsynced newcomer replaces a synced record.
TEST_F(MouvementCaisseServiceTest, MergePrefersUnsyncedRecords)
{
    const auto make = [](const char* uuid, std::optional<std::string> status, const char* montant) {
        MouvementCaisse m;
        m.mouvementUuid = uuid;
        m.syncStatus = std::move(status);
        m.montant = montant;
        return m;
    };
    // The uuids differ in case only, so each pair must count as one movement: three results, not
    // six. A pending local beats a synced remote, but a remote without a status replaces the local
    // copy whether that one is synced (B) or pending (c).
    const auto merged = MouvementCaisseService::_merge(
        {make("A", "pending", "local-a"), make("B", "synced", "local-b"), make("c", "pending", "local-c")},
        {make("a", "synced", "remote-a"), make("b", std::nullopt, "remote-b"), make("C", std::nullopt, "remote-c")});
    std::vector<std::string> amounts;
    for (const MouvementCaisse& m : merged)
        amounts.push_back(m.montant);
    EXPECT_EQ(amounts, (std::vector<std::string>{"local-a", "remote-b", "remote-c"}));
}

// An empty server list is cached and the local movements answer; offline with
// nothing local, the cached list answers in its own order.
TEST_F(MouvementCaisseServiceTest, FallbacksToLocalThenCache)
{
    // Stored oldest first on purpose: the expected m-2, m-1 then proves that local rows are sorted
    // by date and not returned as inserted.
    putMovement("m-1", movement("m-1", "2026-01-01"));
    putMovement("m-2", movement("m-2", "2026-01-09"));
    server.script("GET", fr::kMouvementsPath, fr::mouvementList(Json::array()));
    EXPECT_EQ(uuids(fetch()), (std::vector<std::string>{"m-2", "m-1"}));
    EXPECT_EQ(PreferencesStore::instance().getString("mouvements_caisse_cache"), R"({"data":{"data":[]}})");

    // Both steps are needed to reach the cache: with rows left the local movements would answer,
    // and with a server the request would.
    exec("DELETE FROM local_entities");
    setOffline();
    Json hidden = movement("m-h", "2026-01-09");
    hidden["deleted_at"] = "x";
    // This cache has its list directly under one "data" key, while the one written above nests
    // two; the fetch has to read this form as well. The deleted_at of "x" is no date, yet it is
    // enough to hide the movement.
    PreferencesStore::instance().setString(
        "mouvements_caisse_cache",
        QString::fromStdString(Json{{"data", Json::array({movement("m-a", "2026-01-01"), hidden,
                                                          movement("m-b", "2026-01-05")})}}
                                   .dump()));
    // m-a is older than m-b and still comes first, so the cached list is not sorted again.
    EXPECT_EQ(uuids(fetch()), (std::vector<std::string>{"m-a", "m-b"}));
    // The single request is the one from the first fetch; the offline fetch added none. The
    // refresh after a server mutation then returns nothing although the cache still holds two
    // visible movements, so it does not fall back to it.
    EXPECT_TRUE(server.requestsTo("GET", fr::kMouvementsPath).size() == 1);
    EXPECT_TRUE(awaitTask(MouvementCaisseService().refreshAfterServerMutation()).empty());
}
