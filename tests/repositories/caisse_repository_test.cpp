/*
 * Exercises CaisseRepository against a local database: creating movements and registers,
 * quarantining orphan expenses, listing, and computing balances. The tests put rows into
 * local_entities either through the repository or directly with putRow and exec, then compare what
 * the repository returns with what the tables hold. A balance is the register's opening amount
 * plus its movements, and several tests alter rows between two reads, so their steps depend on the
 * state left by the step before. Repository calls go through awaitTask, so their effect is there
 * when the next statement looks for it.
 */
#include "repositories/caisse_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/session/pos_session.h"
#include "core/sync/entity_resolver.h"
#include "core/db/local_database_schema_sql.h"
#include "core/utils/singleton_registry.h"
#include "repository_fixture.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "ui/app_globals.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
using testsupport::loggedEventsNamed;

namespace {

// Adds shorthands for repository calls and for rows stored as already synced. putRegister and
// putMovement bypass the repository, so a test can store what createMovement would refuse, such as
// an orphan expense, or place a movement under another resource name.
class CaisseRepositoryTest : public RepositoryTest {
public:
    // Fetched anew at each call, so no test holds a reference across
    // SingletonRegistry::destroyAll.
    static CaisseRepository& repo() { return CaisseRepository::instance(); }

    // Taking the payload by value lets callers pass a brace list and gives the repository a named
    // object that lives until the task has ended. Anything it completes is visible through the
    // returned Json, not in the caller's object.
    static Json createMovement(Json payload, bool requestSync = true)
    {
        return awaitTask(repo().createMovement(payload, requestSync));
    }

    // A payload without caisse_uuid leaves the row's uuid column null rather than empty. Tests in
    // which one register must be later than another pass distinct createdAt values.
    static void putRegister(const std::string& id, Json payload, std::optional<std::string> serverId = std::nullopt,
                            const std::string& createdAt = "2024-01-01T00:00:00.000Z")
    {
        const std::string uuid = payload.value("caisse_uuid", std::string());
        putRow({id, "caisses", payload.dump(), "synced",
                uuid.empty() ? std::nullopt : std::optional<std::string>(uuid), serverId, createdAt});
    }

    // Without mouvement_uuid the row id goes into the uuid column while the payload stays without
    // one. A test that needs an empty column therefore has to clear it afterwards with an UPDATE.
    static void putMovement(const std::string& id, Json payload, const std::string& resource = "caisse_movements",
                            const std::string& createdAt = "2024-01-02T00:00:00.000Z")
    {
        const std::string uuid = payload.value("mouvement_uuid", id);
        putRow({id, resource, payload.dump(), "synced", uuid, std::nullopt, createdAt});
    }

    // Keyed by uuid because a register without a server id carries a derived negative id.
    // Registers lacking a uuid would share the empty key, and the last one would win.
    static std::map<std::string, std::string> balances()
    {
        std::map<std::string, std::string> out;
        for (const Caisse& caisse : awaitTask(repo().getLocalCaisses()))
            out[caisse.caisseUuid.value_or("")] = caisse.soldeActuel;
        return out;
    }
};

// A local expense payment is refused before anything is read or written; one
// with a server expense id is an ordinary movement.
TEST_F(CaisseRepositoryTest, OrphanExpenseIsRefused)
{
    // Three spellings of "no server expense": zero as text, empty text, and a null that stands for
    // leaving the key out altogether.
    for (const Json& sourceId : {Json("0"), Json(""), Json()}) {
        // The spaces and the capital in " Depense " are deliberate: the source type must be
        // recognised after trimming and without regard to case.
        Json payload = {{"type", "DECAISSEMENT_DEPENSE"}, {"montant", "10"}, {"source_type", " Depense "}};
        if (!sourceId.is_null())
            payload["source_id"] = sourceId;
        try {
            createMovement(payload);
            // Reached only if nothing was thrown. Without it a movement that was accepted would
            // pass this loop unnoticed.
            ADD_FAILURE() << "written";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), CaisseRepository::kOrphanExpenseRefused);
        }
    }
    EXPECT_EQ(count("local_entities"), 0);
    createMovement({{"type", "DECAISSEMENT_DEPENSE"}, {"montant", "10"}, {"source_type", "depense"}, {"source_id", 12}});
    EXPECT_EQ(count("local_entities"), 1);
}

// Completion of the payload, one row and one queue entry, and the duplicate.
TEST_F(CaisseRepositoryTest, CreateMovementAndItsDuplicate)
{
    // A caisse_uuid made of spaces counts as absent, so the key must be gone from the completed
    // payload. With no mouvement_uuid given, the new row's local id serves as both mouvement_uuid
    // and entity_uuid.
    const Json first = createMovement({{"type", "ENTREE"}, {"montant", "5"}, {"caisse_uuid", "   "}});
    const std::string localId = first.at("local_id");
    EXPECT_EQ(first.at("payload").at("mouvement_uuid"), localId);
    EXPECT_EQ(first.at("payload").at("entity_uuid"), localId);
    EXPECT_FALSE(first.at("payload").contains("caisse_uuid"));
    EXPECT_EQ(first.at("payload").at("pending"), true);

    // Here the register is named by caisse_client_uuid alone, and its value must be copied to
    // caisse_uuid.
    const Json second =
        createMovement({{"mouvement_uuid", "m-1"}, {"type", "ENTREE"}, {"montant", "5"}, {"caisse_client_uuid", "c-1"}});
    EXPECT_EQ(second.at("payload").at("caisse_uuid"), "c-1");
    const int scheduledBefore = scheduled;
    // Type and amount differ from the stored movement on purpose. The uuid alone makes it a
    // duplicate, and the answer carries the stored payload, so the type read back is ENTREE and
    // not SORTIE.
    const Json again = createMovement({{"mouvement_uuid", "m-1"}, {"type", "SORTIE"}, {"montant", "7"}});
    EXPECT_EQ(again.at("duplicate_blocked"), true);
    EXPECT_EQ(again.at("local_id"), second.at("local_id"));
    EXPECT_EQ(again.at("payload").at("type"), "ENTREE");
    EXPECT_EQ(scheduled, scheduledBefore);
    EXPECT_EQ(countWhere("local_entities", "entity_uuid", "m-1"), 1);
    // Two entries for three calls: the first movement and m-1. The blocked call adds none.
    EXPECT_EQ(countWhere("sync_queue", "type", "cash_movement"), 2);
    EXPECT_EQ(loggedEventsNamed("CAISSE_MOVEMENT_DUPLICATE_BLOCKED").size(), 1u);

    // Only "caisse_movements" is searched.
    putMovement("legacy", {{"mouvement_uuid", "m-legacy"}, {"montant", "1"}}, "cash_movements");
    EXPECT_FALSE(createMovement({{"mouvement_uuid", "m-legacy"}, {"montant", "1"}}).contains("duplicate_blocked"));
}

TEST_F(CaisseRepositoryTest, DemoMovementStaysLocal)
{
    setDemoMode(true);
    // Sync is requested explicitly, which shows that demo mode overrides the request: no queue
    // entry and no scheduled run.
    const Json result = createMovement({{"type", "ENTREE"}, {"montant", "5"}}, true);
    EXPECT_EQ(result.at("payload").at("sync_status"), "sandbox_only");
    EXPECT_EQ(result.at("payload").at("pending"), false);
    EXPECT_EQ(storedRow(result.at("local_id")).at("sync_status"), "sandbox_only");
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(scheduled, 0);
}

// The quarantine neutralises each orphan once and leaves server expense payments alone.
TEST_F(CaisseRepositoryTest, QuarantineOfOrphans)
{
    // Of the four rows, "orphan" has a zero source_id and "blank" has none, so both are to be
    // neutralised. "paid" points to expense 31, and "unrelated" has no source type.
    putMovement("orphan", {{"mouvement_uuid", "m-orphan"}, {"source_type", "depense"}, {"source_id", 0}, {"montant", "9"}});
    putMovement("paid", {{"mouvement_uuid", "m-paid"}, {"source_type", "depense"}, {"source_id", 31}, {"montant", "9"}});
    putMovement("blank", {{"source_type", "depense"}, {"montant", "3"}}, "caisse_mouvements");
    exec("UPDATE local_entities SET entity_uuid = '' WHERE id = 'blank'");
    putMovement("unrelated", {{"montant", "1"}}, "cash_movements");
    // "blank" and "unrelated" now share an empty entity_uuid. An update that matched on that
    // column would also hit "unrelated", which the last check of this test would reveal.
    exec("UPDATE local_entities SET entity_uuid = '' WHERE id = 'unrelated'");
    exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, updated_at) "
         "VALUES ('q1', 'cash_movement', 'create', 'orphan', 'm-orphan', '{}', 'pending', 'x', 'x')");

    EXPECT_EQ(awaitTask(repo().quarantineLocalDepenseOrphanCashMovements()), 2);
    // The second run finds nothing because the first left deleted_at in both payloads.
    EXPECT_EQ(awaitTask(repo().quarantineLocalDepenseOrphanCashMovements()), 0);

    const Json orphan = storedRow("orphan");
    EXPECT_EQ(orphan.at("sync_status"), "synced");
    EXPECT_FALSE(Json::parse(orphan.at("payload").get<std::string>()).at("deleted_at").get<std::string>().empty());
    // Neutralising the movement also has to settle its pending queue entry; otherwise the entry
    // would still be waiting to be sent. The reason is kept in last_error.
    const Json queued = rows("SELECT status, last_error FROM sync_queue WHERE id = 'q1'").at(0);
    EXPECT_EQ(queued.at("status"), "synced");
    EXPECT_EQ(queued.at("last_error"), CaisseRepository::kQuarantineError);
    EXPECT_FALSE(Json::parse(storedRow("paid").at("payload").get<std::string>()).contains("deleted_at"));
    // A row without uuid is matched by its id only: the other row without one is untouched.
    EXPECT_FALSE(Json::parse(storedRow("unrelated").at("payload").get<std::string>()).contains("deleted_at"));
}

// The orphan pass finds its rows through the candidates' index, made at
// opening, and neutralises the same rows as the text search of a file without
// it, whatever the spelling of the source fields.
TEST_F(CaisseRepositoryTest, OrphanCandidatesThroughTheIndexOrWithout)
{
    // The position in this list becomes the row id, so the expected ids below depend on the order.
    // The snake_case field comes first: entry 7 has source_id "0" and is an orphan despite
    // sourceId 5, while entry 9 has source_id 7 and is not, despite sourceId 0. A null source_id,
    // as in entry 5, gives way to sourceId.
    const std::vector<Json> payloads = {
        {{"source_type", "depense"}, {"source_id", 0}},
        {{"source_type", " DEPENSE "}, {"source_id", "0"}},
        {{"sourceType", "Depense"}, {"sourceId", ""}},
        {{"source_type", "depense"}, {"source_id", " 0 "}},
        {{"source_type", "depense"}, {"source_id", 0.0}},
        {{"source_type", "depense"}, {"source_id", nullptr}, {"sourceId", 0}},
        {{"source_type", "depense"}},
        {{"source_type", "depense"}, {"source_id", "0"}, {"sourceId", 5}},
        {{"source_type", "depense"}, {"source_id", 31}},
        {{"source_type", "depense"}, {"source_id", 7}, {"sourceId", 0}},
        {{"source_type", "vente"}, {"source_id", 0}},
        {{"source_type", "depense_bis"}, {"source_id", 0}},
        {{"source_type", "depense"}, {"source_id", 0}, {"deleted_at", "2024-01-03"}},
    };
    // Runs one full pass over a fresh set of rows and returns the reported count with the ids that
    // carry deleted_at. Rows are removed first, so the second pass does not meet rows the first
    // has already neutralised.
    const auto neutralised = [&payloads](bool indexed) {
        exec(QStringLiteral("DELETE FROM local_entities"));
        // Nothing here recreates the index, so the indexed pass must come before the one without
        // it.
        if (!indexed)
            exec(QString::fromStdString("DROP INDEX " + schemasql::kCashOrphanIndexName));
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            Json payload = payloads[i];
            payload["montant"] = "4";
            // Alternating the resource checks that both names are covered; the broken row below
            // uses the third.
            putMovement("m" + std::to_string(i), payload, i % 2 == 0 ? "caisse_movements" : "cash_movements");
        }
        // A payload that does not parse must neither stop the pass nor be counted.
        putRow({"broken", "caisse_mouvements", "{not json", "synced", std::string("broken"), std::nullopt,
                "2024-01-02T00:00:00.000Z"});
        const int count = awaitTask(repo().quarantineLocalDepenseOrphanCashMovements());
        // json_valid is needed beside json_extract, since SQLite raises an error when it extracts
        // from malformed JSON such as the broken row's.
        return std::make_pair(count, texts(QStringLiteral("SELECT id FROM local_entities WHERE sync_status = 'synced' "
                                                          "AND json_valid(payload) AND "
                                                          "json_extract(payload, '$.deleted_at') IS NOT NULL ORDER BY id")));
    };
    EXPECT_EQ(integer(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ?"),
                      Json::array({schemasql::kCashOrphanIndexName})),
              1);
    const auto withIndex = neutralised(true);
    const auto withoutIndex = neutralised(false);
    EXPECT_EQ(withIndex, withoutIndex);
    // Seven rows are neutralised: 0, 1, 2, 3, 5, 6 and 7. Entry 4, whose source_id is the decimal
    // 0.0, is not among them.
    EXPECT_EQ(withIndex.first, 7);
    // One id more than the count: m12 already had deleted_at before the pass, so it is listed here
    // but not counted. The ids sort as text, which puts m12 before m2.
    EXPECT_EQ(withIndex.second,
              (std::vector<std::string>{"m0", "m1", "m12", "m2", "m3", "m5", "m6", "m7"}));
}

// Each movement once (the first resource wins), visible ones only, newest first,
// with a stable negative id when it has no server id.
TEST_F(CaisseRepositoryTest, ListingAcrossResources)
{
    putMovement("a", {{"mouvement_uuid", "m-a"}, {"date_mouvement", "2026-01-02T10:00:00"}, {"libelle", "main"}});
    putMovement("a-copy", {{"mouvement_uuid", "m-a"}, {"date_mouvement", "2026-01-02T10:00:00"}, {"libelle", "copy"}},
                "cash_movements");
    putMovement("b", {{"mouvement_uuid", "m-b"}, {"date_mouvement", "2026-01-03T10:00:00"}}, "caisse_mouvements");
    // Has no date_mouvement, so its created_at gives the date to sort by.
    putMovement("c", {{"mouvement_uuid", "m-c"}, {"created_at", "2026-01-01T09:00:00"}});
    putMovement("gone", {{"mouvement_uuid", "m-gone"}, {"deleted_at", "2026-01-04"}});
    exec("UPDATE local_entities SET server_id = '77' WHERE id = 'b'");

    const std::vector<Json> listed = awaitTask(repo().getLocalCaisseMovementsPayloads());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].at("mouvement_uuid"), "m-b");
    EXPECT_EQ(listed[0].at("id"), 77);
    EXPECT_EQ(listed[1].at("libelle"), "main");
    // The negative id derives from the row id "a", not from the movement uuid "m-a".
    EXPECT_EQ(listed[1].at("id"), EntityResolver::localNegativeIdFromUuid("a"));
    EXPECT_EQ(listed[2].at("mouvement_uuid"), "m-c");
    // A second listing must give the same id, since callers can only recognise an unsent movement
    // by it if it does not change between reads.
    EXPECT_EQ(awaitTask(repo().getLocalCaisseMovementsPayloads())[1].at("id"), listed[1].at("id"));
}

// Balances from the opening balance and the register's movements.
TEST_F(CaisseRepositoryTest, Balances)
{
    putRegister("r1", {{"caisse_uuid", "c-1"}, {"code", "A"}, {"nom", "Une"}, {"solde_initial", "100"}}, std::nullopt,
                "2024-01-01T00:00:01.000Z");
    putRegister("r7", {{"caisse_uuid", "c-7"}, {"code", "B"}, {"nom", "Sept"}, {"solde_initial", "0"}}, "7", "2024-01-01T00:00:02.000Z");
    putRegister("r9", {{"caisse_uuid", "c-9"}, {"code", "C"}, {"nom", "Neuf"}, {"solde_initial", "0"}}, "9", "2024-01-01T00:00:03.000Z");
    // Has "solde" but no "solde_initial": the former then serves as the opening balance, and a
    // JSON number is accepted as well as text.
    putRegister("r80", {{"caisse_uuid", "c-80"}, {"code", "D"}, {"nom", "Quatre-vingts"}, {"solde", 80}}, "12", "2024-01-01T00:00:04.000Z");
    putMovement("m1", {{"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "50"}});
    // The decimal comma must be read as 20.50. With the numeric 10 of m3, c-1 ends at 100 + 50 -
    // 20.50 - 10 = 119.50.
    putMovement("m2", {{"caisse_uuid", "c-1"}, {"type", "SORTIE"}, {"montant", "20,5"}});
    putMovement("m3", {{"caisse_uuid", "c-1"}, {"type", "DECAISSEMENT_DEPENSE"}, {"montant", 10}});
    // For this type the sign of the amount decides the direction: -15 lowers c-7 here, while the
    // 15 of m5 raises c-9.
    putMovement("m4", {{"caisse_id", 7}, {"type", "RETRAIT"}, {"montant", "-15"}});
    putMovement("m5", {{"caisse_id", 9}, {"type", "retrait"}, {"montant", "15"}});
    // Both ends are given, so this is a transfer and its type and caisse_uuid are ignored: c-1 is
    // unaffected. c-7 becomes -15 - 30 = -45 and c-9 becomes 15 + 30 = 45. One id is a number and
    // the other text; both must match.
    putMovement("m6", {{"from_caisse_id", 7}, {"to_caisse_id", "9"}, {"type", "ENTREE"}, {"montant", "30"},
                       {"caisse_uuid", "c-1"}});
    putMovement("m7", {{"caisse_uuid", "c-nowhere"}, {"type", "ENTREE"}, {"montant", "999"}});
    putMovement("m8", {{"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "999"}, {"deleted_at", "2026"}});
    // An orphan expense that no quarantine has treated yet. It must already be left out of the
    // sums, or c-1 would be off by 999.
    putMovement("m9", {{"caisse_uuid", "c-1"}, {"source_type", "depense"}, {"montant", "-999"}}, "cash_movements");

    const std::map<std::string, std::string> expected = {
        {"c-1", "119.50"}, {"c-7", "-45.00"}, {"c-9", "45.00"}, {"c-80", "80.00"}};
    EXPECT_EQ(balances(), expected);
    const std::vector<Caisse> caisses = awaitTask(repo().getLocalCaisses());
    ASSERT_EQ(caisses.size(), 4u);
    EXPECT_EQ(caisses[0].soldeInitial, "100.00");
    EXPECT_EQ(caisses[0].id, EntityResolver::localNegativeIdFromUuid("r1"));
    EXPECT_EQ(caisses[3].id, 12);
    EXPECT_EQ(caisses[3].soldeInitial, "80.00");
}

// Same code and name: one register, the later one unless only the earlier has a server id.
TEST_F(CaisseRepositoryTest, DuplicateRegisters)
{
    putRegister("x1", {{"caisse_uuid", "u-1"}, {"code", "A"}, {"nom", "Caisse"}}, "5", "2024-01-01T00:00:00.000Z");
    // Code and name match those of x1 once trimmed and compared without case. It is later but has
    // no server id, so x1 is kept.
    putRegister("x2", {{"caisse_uuid", "u-2"}, {"code", " a "}, {"nom", "CAISSE"}}, std::nullopt, "2024-01-02T00:00:00.000Z");
    putRegister("y1", {{"caisse_uuid", "u-3"}, {"code", "B"}}, std::nullopt, "2024-01-03T00:00:00.000Z");
    putRegister("y2", {{"caisse_uuid", "u-4"}, {"code", "b"}}, std::nullopt, "2024-01-04T00:00:00.000Z");
    // A register without caisse_uuid does not appear in the list, hence two results from five
    // rows.
    putRegister("none", {{"code", "Z"}}, std::nullopt, "2024-01-05T00:00:00.000Z");
    const std::vector<Caisse> caisses = awaitTask(repo().getLocalCaisses());
    ASSERT_EQ(caisses.size(), 2u);
    EXPECT_EQ(caisses[0].caisseUuid, "u-1");
    EXPECT_EQ(caisses[1].caisseUuid, "u-4");
}

// Kept movement digests give the same balances as a full read, through inserts,
// updates, deletions and a change of file.
TEST_F(CaisseRepositoryTest, KeptDigestsFollowEveryChange)
{
    putRegister("r1", {{"caisse_uuid", "c-1"}, {"code", "A"}, {"nom", "Une"}, {"solde_initial", "10"}});
    putMovement("m1", {{"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "5"}});
    EXPECT_EQ(balances().at("c-1"), "15.00");
    EXPECT_EQ(balances().at("c-1"), "15.00"); // unchanged file: nothing read again

    putMovement("m2", {{"caisse_uuid", "c-1"}, {"type", "SORTIE"}, {"montant", "2"}}, "caisse_mouvements");
    EXPECT_EQ(balances().at("c-1"), "13.00");
    // Rewritten as the stores do: new payload and a new update time.
    exec("UPDATE local_entities SET payload = ?, updated_at = '2024-02-01T00:00:00.000Z' WHERE id = 'm1'",
         sqlArgs(Json{{"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "6"}}.dump()));
    EXPECT_EQ(balances().at("c-1"), "14.00");
    exec("DELETE FROM local_entities WHERE id = 'm2'");
    EXPECT_EQ(balances().at("c-1"), "16.00");
    // A movement still waiting to be sent counts at once: 10 + 6 + 1 = 17.
    createMovement({{"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "1"}});
    EXPECT_EQ(balances().at("c-1"), "17.00");
    // The registers stored outside demo mode must not show up in it, kept digests or not.
    setDemoMode(true);
    EXPECT_TRUE(balances().empty());
    setDemoMode(false);

    awaitTask(db().init("other@example.com"));
    putRegister("r1", {{"caisse_uuid", "c-1"}, {"code", "A"}, {"nom", "Une"}, {"solde_initial", "1"}});
    // The new file has the same register uuid but no movements. Digests carried over from the
    // former file would add 6 and 1 and give 8.00.
    EXPECT_EQ(balances().at("c-1"), "1.00");
}

// After a first read only the rows written since are read again; a row moved
// out of or into the movements, or replaced whole, still counts once.
TEST_F(CaisseRepositoryTest, KeptDigestsFollowRowsMovedOrReplaced)
{
    putRegister("r1", {{"caisse_uuid", "c-1"}, {"code", "A"}, {"nom", "Une"}, {"solde_initial", "10"}});
    putMovement("m1", {{"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "5"}});
    putMovement("m2", {{"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "3"}});
    EXPECT_EQ(balances().at("c-1"), "18.00");
    // Each write acts on the result of the previous one, starting from 10 + 5 + 3 = 18. Moving m2
    // out removes 3 and moving it back, under another resource name, restores it. Then m1 goes
    // from 5 to 4, giving 17, without a new updated_at. SQLite carries out the final REPLACE by
    // deleting the old m1 and inserting another, so 4 has to leave the sum before 1 enters: 10 + 1
    // + 3 = 14.
    const std::pair<const char*, const char*> writes[] = {
        {"UPDATE local_entities SET resource = 'notes' WHERE id = 'm2'", "15.00"},
        {"UPDATE local_entities SET resource = 'cash_movements' WHERE id = 'm2'", "18.00"},
        // The payload alone changed: still read again.
        {"UPDATE local_entities SET payload = '{\"caisse_uuid\":\"c-1\",\"type\":\"ENTREE\",\"montant\":\"4\"}' "
         "WHERE id = 'm1'",
         "17.00"},
        {"INSERT OR REPLACE INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) VALUES "
         "('m1', 'caisse_movements', '{\"caisse_uuid\":\"c-1\",\"type\":\"ENTREE\",\"montant\":\"1\"}', "
         "'pending', '2024-01-01T00:00:00.000Z', '2024-03-01T00:00:00.000Z')",
         "14.00"},
    };
    for (const auto& [write, balance] : writes) {
        exec(QString::fromLatin1(write));
        EXPECT_EQ(balances().at("c-1"), balance) << write;
    }
}

// The kept sums take a changed or deleted row's old figure back exactly: cents
// that do not add up in binary, transfers and a register named by two of its
// texts end on the balances the rows give.
TEST_F(CaisseRepositoryTest, KeptSumsTakeChangedRowsBackExactly)
{
    putRegister("r7", {{"caisse_uuid", "c-7"}, {"code", "B"}, {"nom", "Sept"}, {"solde_initial", "0"}}, "7");
    putRegister("r9", {{"caisse_uuid", "c-9"}, {"code", "C"}, {"nom", "Neuf"}, {"solde_initial", "0.30"}}, "9");
    // The order matters, as each pair holds the balances after all writes so far. Row "a" names
    // c-7 by uuid and by server id yet counts once. Rewriting "t" reverses the transfer: its old
    // 0.05 is undone, bringing both registers to 0.30, then 0.15 moves from c-7 to c-9, giving
    // 0.15 and 0.45. Once "a" and "t" are deleted, only "b" remains: 0.20 for c-7 and the opening
    // 0.30 for c-9.
    const std::pair<const char*, std::map<std::string, std::string>> steps[] = {
        {"INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) VALUES "
         "('a', 'caisse_movements', '{\"caisse_uuid\":\"c-7\",\"caisse_id\":7,\"type\":\"ENTREE\",\"montant\":\"0.1\"}', "
         "'synced', '2024-01-02', '2024-01-02')",
         {{"c-7", "0.10"}, {"c-9", "0.30"}}},
        {"INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) VALUES "
         "('b', 'caisse_movements', '{\"caisse_uuid\":\"c-7\",\"type\":\"ENTREE\",\"montant\":\"0.2\"}', "
         "'synced', '2024-01-03', '2024-01-03')",
         {{"c-7", "0.30"}, {"c-9", "0.30"}}},
        {"INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) VALUES "
         "('t', 'cash_movements', '{\"from_caisse_id\":9,\"to_caisse_id\":\"7\",\"montant\":\"0.05\"}', "
         "'synced', '2024-01-04', '2024-01-04')",
         {{"c-7", "0.35"}, {"c-9", "0.25"}}},
        {"UPDATE local_entities SET payload = '{\"from_caisse_id\":7,\"to_caisse_id\":9,\"montant\":\"0.15\"}', "
         "updated_at = '2024-02-01' WHERE id = 't'",
         {{"c-7", "0.15"}, {"c-9", "0.45"}}},
        {"DELETE FROM local_entities WHERE id = 'a'", {{"c-7", "0.05"}, {"c-9", "0.45"}}},
        {"DELETE FROM local_entities WHERE id = 't'", {{"c-7", "0.20"}, {"c-9", "0.30"}}},
    };
    // Balances are read after each write, so the kept sums are adjusted step by step. A single
    // read at the end would not show whether old figures are taken back.
    for (const auto& [write, expected] : steps) {
        exec(QString::fromLatin1(write));
        EXPECT_EQ(balances(), expected) << write;
    }
}

// A register created offline: one queue entry, the same negative id in the
// cache and in the list, and restored whole after a restart.
TEST_F(CaisseRepositoryTest, CreatedRegisterIsRestoredAfterRestart)
{
    // Offline before the creation, so the register is queued but no sync run is scheduled.
    connectivity->change(false);
    Json payload = {{"code", "C1"}, {"nom", "Comptoir"}, {"solde_initial", "25.00"}, {"active", true}};
    const Json created = awaitTask(repo().createCaisse(payload));
    const std::string localId = created.at("local_id");
    // createCaisse completes the caller's payload in place: the local id becomes the uuid, and the
    // current balance starts at the opening one.
    EXPECT_EQ(payload.at("caisse_uuid"), localId);
    EXPECT_EQ(payload.at("solde_actuel"), "25.00");
    EXPECT_EQ(countWhere("sync_queue", "type", "caisse"), 1);
    EXPECT_EQ(countWhere("sync_ack", "type", "caisse"), 1);
    EXPECT_EQ(scheduled, 0);
    const std::int64_t negative = EntityResolver::localNegativeIdFromUuid(toQt(localId));
    const auto cached = MemoryCacheService::instance().caisses();
    ASSERT_TRUE(cached && cached->size() == 1);
    EXPECT_EQ(cached->front().id, negative);
    const std::vector<Caisse> listed = awaitTask(repo().getLocalCaisses());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, negative);
    // Must be awaited before the database is closed, because the restart below can only restore
    // what has been stored by then.
    awaitTask(PosSession::setCaisseAsync(listed[0]));

    awaitTask(db().close());
    // With the database closed and the singletons destroyed, the register has to come back through
    // loadPosSession and not from objects left in memory.
    SingletonRegistry::destroyAll();
    awaitTask(AppGlobals::loadPosSession());
    ASSERT_TRUE(PosSession::caisse().has_value());
    EXPECT_EQ(PosSession::caisse()->id, negative);
    EXPECT_EQ(PosSession::caisse()->nom, "Comptoir");
}

// When the combined write fails, createCaisse falls back to another insert. The register must
// still end up with its row and exactly one queue entry, and the fallback must leave a trace in
// the log.
TEST_F(CaisseRepositoryTest, CreateCaisseFallback)
{
    failCombinedWrites();
    Json payload = {{"code", "C1"}, {"nom", "Comptoir"}};
    const Json created = awaitTask(repo().createCaisse(payload));
    EXPECT_EQ(testsupport::lastLoggedEvent("FALLBACK_INSERT_USED").at("resource"), "caisses");
    EXPECT_EQ(storedRow(created.at("local_id")).at("resource"), "caisses");
    EXPECT_EQ(countWhere("sync_queue", "local_id", created.at("local_id")), 1);
}

} // namespace

// Listing registers between quarantine runs keeps every register with its
// movements: the indexes made for one resource never hide another's rows.
TEST_F(CaisseRepositoryTest, RegistersListedBetweenQuarantines)
{
    putRegister("r1", {{"caisse_uuid", "c-1"}, {"code", "A"}, {"nom", "Une"}, {"solde_initial", "10"}});
    putMovement("m1", {{"mouvement_uuid", "m-1"}, {"caisse_uuid", "c-1"}, {"type", "ENTREE"}, {"montant", "5"}});
    // Repeated rounds matter because each quarantine is followed by a listing that runs on the
    // database as that quarantine left it. m1 has no expense source, so it is never an orphan and
    // the balance stays at 10 + 5 = 15 throughout.
    for (int round = 0; round < 3; ++round) {
        awaitTask(repo().quarantineLocalDepenseOrphanCashMovements());
        EXPECT_EQ(balances(), (std::map<std::string, std::string>{{"c-1", "15.00"}})) << "round " << round;
    }
}
