#include "repositories/cash_movement_digest_cache.h"

#include "core/utils/value_text.h"
#include "repository_fixture.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>
#include <string>

using testsupport::awaitTask;

namespace {

class CashMovementFactsTest : public RepositoryTest {
public:
    // Registers as the repository hands them over, by server id, uuid, row id and id.
    static std::vector<Json> registers()
    {
        std::vector<Json> out;
        for (const auto& [number, opening] : {std::pair{7, "0"}, std::pair{8, "12.50"}, std::pair{9, "0.30"}}) {
            const std::string n = std::to_string(number);
            out.push_back({{"_server_id", n}, {"_entity_uuid", "c-" + n}, {"_local_row_id", "r" + n}, {"id", number},
                           {"solde_initial", opening}});
        }
        return out;
    }

    static std::map<std::string, std::string> balancesOf(CashMovementDigestCache& cache)
    {
        std::map<std::string, std::string> out;
        for (const Json& payload : awaitTask(cache.withBalances(registers())))
            out[payload.at("_entity_uuid").get<std::string>()] = payload.at("solde_actuel").get<std::string>();
        return out;
    }

    // Every row decoded again: the facts are marked out of date for a new reader.
    static std::map<std::string, std::string> fullPass()
    {
        exec("DELETE FROM cash_movement_facts_state");
        CashMovementDigestCache fresh;
        return balancesOf(fresh);
    }

    static std::string databasePath()
    {
        for (const Json& row : rows("PRAGMA database_list"))
            if (row.at("name") == "main")
                return row.at("file").get<std::string>();
        return {};
    }

    // A write by another connection of the same file (another run of the
    // program, a tool), without this program's connection settings.
    static void writeElsewhere(const std::string& sql)
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(databasePath().c_str(), &other), SQLITE_OK);
        char* error = nullptr;
        const int code = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        sqlite3_close(other);
        ASSERT_EQ(code, SQLITE_OK) << message << " in " << sql;
    }

    static void insertMovement(const std::string& id, const std::string& resource, const Json& payload,
                               const std::string& status = "synced", const char* verb = "INSERT")
    {
        exec(QString::fromLatin1(verb) +
                 QStringLiteral(" INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, '2024-01-02', '2024-01-02')"),
             sqlArgs(id, resource, payload.dump(), status));
    }
};

// A random run of inserts, edits, replacements, moves out of and back into
// the movements, deletions, demo rows, restarts and writes by another
// connection: after each batch the sums kept from the noted rows give the
// balances of a pass over every row.
TEST_F(CashMovementFactsTest, KeptSumsEqualAFullPassThroughWritesEditsAndDeletes)
{
    std::mt19937 random(20240503);
    const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const char* resources[] = {"caisse_movements", "cash_movements", "caisse_mouvements"};
    const char* amounts[] = {"0.1", "0.2", "0.05", "-3.35", "1e3", "19.99", "100,5", "0"};
    const char* types[] = {"ENTREE", "SORTIE", "VENTE", "AJUSTEMENT", "retrait"};
    const auto movement = [&]() -> Json {
        const std::string amount = amounts[pick(std::size(amounts))];
        const std::string a = std::to_string(7 + pick(3));
        const std::string b = std::to_string(7 + pick(3));
        switch (pick(5)) {
        case 0: return {{"from_caisse_id", a}, {"to_caisse_id", b}, {"montant", amount}};
        case 1: return {{"caisse_uuid", "c-" + a}, {"caisse_id", std::stoi(b)}, {"type", types[pick(5)]}, {"montant", amount}};
        case 2: return {{"caisse_uuid", "c-" + a}, {"type", types[pick(5)]}, {"montant", amount}, {"deleted_at", "2024-03-01"}};
        default: return {{"caisse_uuid", "c-" + a}, {"type", types[pick(5)]}, {"amount", amount}};
        }
    };

    auto kept = std::make_unique<CashMovementDigestCache>();
    std::vector<std::string> ids;
    int next = 0;
    for (int batch = 0; batch < 40; ++batch) {
        const std::size_t writes = 1 + pick(4);
        for (std::size_t w = 0; w < writes; ++w) {
            const std::size_t what = ids.empty() ? 0 : pick(8);
            const std::string id = ids.empty() ? std::string() : ids[pick(ids.size())];
            const std::string payload = movement().dump();
            switch (what) {
            case 0:
            case 1:
                ids.push_back("m" + std::to_string(++next));
                insertMovement(ids.back(), resources[pick(3)], movement(), pick(4) == 0 ? "demo_only" : "synced");
                break;
            case 2:
                exec("UPDATE local_entities SET payload = ? WHERE id = ?", sqlArgs(payload, id));
                break;
            case 3:
                insertMovement(id, resources[pick(3)], movement(), "pending", "INSERT OR REPLACE");
                break;
            case 4:
                exec("UPDATE local_entities SET resource = CASE WHEN resource = 'notes' THEN 'cash_movements' "
                     "ELSE 'notes' END WHERE id = ?",
                     sqlArgs(id));
                break;
            case 5:
                exec("DELETE FROM local_entities WHERE id = ?", sqlArgs(id));
                std::erase(ids, id);
                break;
            case 6:
                writeElsewhere("UPDATE local_entities SET payload = '" + payload + "' WHERE id = '" + id + "'");
                break;
            default:
                // Without recursive triggers the replaced row leaves unnoted.
                writeElsewhere("INSERT OR REPLACE INTO local_entities (id, resource, payload, sync_status, created_at, "
                               "updated_at) VALUES ('" + id + "', 'caisse_movements', '" + payload +
                               "', 'synced', '2024-01-05', '2024-01-05')");
                break;
            }
        }
        if (pick(6) == 0)
            kept = std::make_unique<CashMovementDigestCache>(); // a restart: the facts come from the file
        const auto keptBalances = balancesOf(*kept);
        setDemoMode(true);
        const auto keptDemoBalances = balancesOf(*kept);
        EXPECT_EQ(keptDemoBalances, fullPass()) << "demo, batch " << batch;
        setDemoMode(false);
        EXPECT_EQ(keptBalances, fullPass()) << "batch " << batch;
    }
}

// The facts in the file are taken as they are while they cover the rows and
// are of this version; out of date, unreadable or no longer kept by the
// triggers, they are made again from the rows.
TEST_F(CashMovementFactsTest, StoredFactsTrustedOnlyWhileKept)
{
    insertMovement("a", "caisse_movements", {{"caisse_uuid", "c-7"}, {"type", "ENTREE"}, {"montant", "5"}});
    insertMovement("b", "cash_movements", {{"from_caisse_id", 8}, {"to_caisse_id", 9}, {"montant", "2.25"}});
    const std::map<std::string, std::string> truth = {{"c-7", "5.00"}, {"c-8", "10.25"}, {"c-9", "2.55"}};
    {
        CashMovementDigestCache first;
        ASSERT_EQ(balancesOf(first), truth);
    }
    // A new reader starts from the stored facts, not from the payloads.
    exec("UPDATE cash_movement_facts SET amount = 7 WHERE amount = 5");
    {
        CashMovementDigestCache second;
        EXPECT_EQ(balancesOf(second).at("c-7"), "7.00");
    }
    const std::pair<const char*, const char*> spoilers[] = {
        {"UPDATE cash_movement_facts_state SET version = version + 1", "another version"},
        {"UPDATE cash_movement_facts SET refs = '9:c-7' WHERE amount = 7", "unreadable references"},
        {"DELETE FROM cash_movement_facts WHERE amount = 7", "a row without its fact"},
        {"DROP TRIGGER cash_movement_fact_changes_update", "a trigger missing"},
        {"DROP TABLE cash_movement_facts", "no facts"},
    };
    for (const auto& [spoil, what] : spoilers) {
        exec("UPDATE cash_movement_facts SET amount = 7 WHERE amount = 5");
        exec(QString::fromLatin1(spoil));
        CashMovementDigestCache reader;
        EXPECT_EQ(balancesOf(reader), truth) << what;
        // Made again: the next reader trusts them.
        CashMovementDigestCache next;
        EXPECT_EQ(balancesOf(next), truth) << what;
        EXPECT_EQ(integer("SELECT COUNT(*) FROM cash_movement_fact_changes"), 0) << what;
    }
}

} // namespace
