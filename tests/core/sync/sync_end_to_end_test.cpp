/*
 * Plays one shop sale through the local repositories and then pushes it through the sync engine to
 * the fixture's server. Repository writes fill local_entities and sync_queue; a driven engine run
 * then sends the queue and returns its result. The test compares three views of the same work: the
 * items the server received, the queue rows, and the number of entity rows before and after. The
 * sale must be recorded and the engine stopped before the counts are taken, or they would not
 * describe the state before the run.
 */
#include "core/cache/memory_cache_service.h"
#include "core/session/pos_session.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"
#include "repositories/stock_repository.h"
#include "services/facture_repository.h"
#include "support/fake_connectivity_source.h"
#include "sync_push_fixture.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

class SyncEndToEndTest : public SyncPushTest {
protected:
    // Counts rows of whatever status, so a second copy of a record made by a pull shows up as a
    // higher number.
    static qint64 rowsOf(const char* resource)
    {
        return integer("SELECT COUNT(*) FROM local_entities WHERE resource = ?", sqlArgs(resource));
    }

    // One counter sale as the sale screen records it: a new customer, a new
    // product with stock, a new register, then the cash sale.
    static void recordSaleLocally()
    {
        Json client = {{"nom", "Mado"}, {"telephone", "0999"}};
        // The returned local_id serves as the customer's UUID in the sale below, so the customer
        // and product have to exist before the sale is built.
        const std::string clientUuid = awaitTask(ClientRepository::instance().createClient(client)).at("local_id");
        Json product = {{"code", "P1"}, {"nom", "Pain"}, {"prix_vente", "500"}, {"prix_achat", 300}};
        const std::string productUuid = awaitTask(ProduitRepository::instance().createProduit(product)).at("local_id");
        Json entry = {{"type", "ENTREE"}, {"quantite", 10}, {"produit_uuid", productUuid},
                      {"date_mouvement", "2026-01-01T08:00:00"}};
        awaitTask(StockRepository::instance().createMovement(entry, false));
        Json caisse = {{"code", "C1"}, {"nom", "Comptoir"}, {"solde_initial", "25.00"}, {"active", true}};
        awaitTask(CaisseRepository::instance().createCaisse(caisse));
        const std::vector<Caisse> registers = awaitTask(CaisseRepository::instance().getLocalCaisses());
        // A fatal assertion leaves this helper but not the calling test, and it needs a function
        // returning void. It guards the uses of registers[0] below.
        ASSERT_EQ(registers.size(), 1u);
        awaitTask(PosSession::setCaisseAsync(registers[0]));
        const std::string caisseUuid = registers[0].caisseUuid.value_or("");
        const Json snapshot = {{"id", registers[0].id}, {"caisse_uuid", caisseUuid}, {"nom", "Comptoir"}, {"code", "C1"}};
        // The figures have to agree with one another: 2 x 500.00 makes a line of 1000.00, with no
        // discount or tax the total is 1000.00, and a payment of 1000.00 leaves 0.00 to pay.
        // Amounts are texts with two decimals, while quantities are numbers.
        Json sale = {{"numero", "LOCAL-1768471200000"},
                     {"client_uuid", clientUuid},
                     {"caisse_id", registers[0].id},
                     {"caisse_uuid", caisseUuid},
                     {"caisse", snapshot},
                     {"mode_paiement", "ESPECES"},
                     {"payment_pending_vexo", false},
                     {"paiements",
                      Json::array({{{"mode_paiement", "ESPECES"}, {"mode", "ESPECES"}, {"montant", "1000.00"},
                                    {"reference", ""}, {"caisse", snapshot}, {"caisse_uuid", caisseUuid},
                                    {"caisse_id", registers[0].id}}})},
                     {"observation", ""},
                     {"lignes", Json::array({{{"produit_uuid", productUuid},
                                              {"product_uuid", productUuid},
                                              {"code", "P1"},
                                              {"designation", "Pain"},
                                              {"nom", "Pain"},
                                              {"quantite", 2},
                                              {"quantity", 2},
                                              {"prix_unitaire", "500.00"},
                                              {"unit_price", "500.00"},
                                              {"total_ligne", "1000.00"}}})},
                     {"sous_total", "1000.00"},
                     {"remise", "0.00"},
                     {"taxe", "0.00"},
                     {"tva_percent", "0.00"},
                     {"total", "1000.00"},
                     {"montant_paye", "1000.00"},
                     {"reste_a_payer", "0.00"},
                     {"statut", "PAYEE"},
                     {"date_facture", "2026-01-15T10:00:00.000"}};
        awaitTask(FactureRepository::instance().createSale(sale));
    }

    FakeConnectivitySource connectivity{true};
};

// A sale recorded offline reaches the back office record by record in rank
// order, every item acknowledged; the pull's echoes add no second copy.
TEST_F(SyncEndToEndTest, SaleRecordsReachTheBackOfficeOnceInRankOrder)
{
    recordSaleLocally();
    engine().stop(); // the runs the writes asked for are replaced by this one
    const std::vector<const char*> resources{"clients", "products", "caisses", "stock_movements", "sales",
                                             "caisse_movements"};
    std::map<std::string, qint64> before;
    for (const char* resource : resources)
        before[resource] = rowsOf(resource);

    const Json result = drive(engine().start(true, false, QStringLiteral("e2e")));
    // The defaults false and -1 make a missing key fail the check instead of throwing.
    EXPECT_EQ(result.value("ok", false), true) << result.dump();
    EXPECT_EQ(result.value("remaining", -1), 0);
    EXPECT_TRUE(server.violations().empty());

    std::vector<std::string> types;
    int lastRank = 0;
    for (const Json& item : server.pushedItems()) {
        const std::string type = item.value("type", "");
        types.push_back(type);
        const int rank = SyncEngine::pushRank(toQt(type));
        // Not strictly greater, since several items may share a rank; what must not happen is a
        // lower rank after a higher one.
        EXPECT_GE(rank, lastRank) << type;
        lastRank = rank;
    }
    // Needed beside the rank check, which an empty or partial push would also pass. The helper
    // does not write a caisse_movement itself, so that one has to come from creating the register
    // or the sale.
    for (const char* type : {"client", "product", "caisse", "stock_movement", "sale", "caisse_movement"})
        EXPECT_TRUE(std::count(types.begin(), types.end(), type) > 0) << type << " in " << Json(types).dump();
    // Every queued item went out exactly once.
    std::vector<std::string> queued;
    for (const Json& row : rows("SELECT id FROM sync_queue ORDER BY id"))
        queued.push_back(row.at("id").get<std::string>());
    // Both lists are in id order, so comparing them catches a lost item as well as one sent twice,
    // which would make sent longer.
    std::vector<std::string> sent = server.pushedSyncIds();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, queued);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status <> 'synced'"), 0);
    for (const char* resource : resources)
        EXPECT_EQ(rowsOf(resource), before[resource]) << resource;

    // A second run pulls the echoes again: still one row each, nothing sent twice.
    const std::size_t pushed = server.pushedItems().size();
    drive(engine().start(true, false, QStringLiteral("e2e_again")));
    // The first run left the queue fully synced, so this run has to send nothing and the server's
    // item count stays the same.
    EXPECT_EQ(server.pushedItems().size(), pushed);
    for (const char* resource : resources)
        EXPECT_EQ(rowsOf(resource), before[resource]) << resource;
}

} // namespace
