#include "core/cache/memory_cache_service.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/tiravend_rebuild_controller.h"
#include "core/session/pos_session.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"
#include "repositories/stock_repository.h"
#include "services/facture_repository.h"
#include "support/fake_connectivity_source.h"
#include "sync_push_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using testsupport::awaitTask;

namespace {

// Two tills of one shop: two account files with their own device ids and
// pull cursors, one back office that serves each device's writes to the other.
class SyncTwoDevicesTest : public SyncPushTest {
protected:
    struct Device {
        QString email;
        QString deviceId;
        std::map<QString, QString> cursors;
    };

    void TearDown() override
    {
        settle();
        SyncPushTest::TearDown();
    }

    // A stock rebuild asked by a write runs in the background: the file it
    // reads must stay open until it ends.
    static void settle()
    {
        testsupport::waitUntil([] { return !TiravendRebuildController::instance().isRunning(); }, std::chrono::seconds(30));
        testsupport::flushEvents();
    }

    void use(Device& device)
    {
        PreferencesStore& preferences = PreferencesStore::instance();
        if (m_current != nullptr) {
            settle();
            for (const QString& key : kCursorKeys)
                m_current->cursors[key] = preferences.getString(key).value_or(QString());
            engine().stop();
            awaitTask(db().close());
        }
        // Signing in as another account clears the pull cursors: each till's
        // come back once its session and file are in place.
        awaitTask(SessionManager::saveSession({device.email, "42", "srv-token", device.deviceId}));
        awaitTask(db().init(device.email));
        for (const QString& key : kCursorKeys) {
            if (device.cursors[key].isEmpty())
                preferences.remove(key);
            else
                preferences.setString(key, device.cursors[key]);
        }
        MemoryCacheService::instance().clearAll();
        awaitTask(CacheWarmup::warmCaches());
        m_current = &device;
    }

    // Each sync some minutes after the last, on both clocks: the back office
    // stamps its writes with its own time, and retries fall due.
    Json sync(const char* reason)
    {
        m_minutes += 10;
        m_clock.advance(std::chrono::minutes(10));
        server.setServerTime(QStringLiteral("2026-01-15T%1:%2:00.000Z")
                                 .arg(10 + m_minutes / 60, 2, 10, QLatin1Char('0'))
                                 .arg(m_minutes % 60, 2, 10, QLatin1Char('0'))
                                 .toStdString());
        connectivity.change(true);
        const Json result = drive(engine().start(true, false, QString::fromLatin1(reason)));
        connectivity.change(false);
        return result;
    }

    // A register and a product with opening stock, made on the first till.
    void openShop()
    {
        Json product = {{"code", "P1"}, {"nom", "Pain"}, {"prix_vente", "500"}, {"prix_achat", 300}};
        productUuid = awaitTask(ProduitRepository::instance().createProduit(product)).at("local_id");
        Json entry = {{"type", "ENTREE"}, {"quantite", 50}, {"produit_uuid", productUuid},
                      {"date_mouvement", "2026-01-01T08:00:00"}};
        awaitTask(StockRepository::instance().createMovement(entry, false));
        Json caisse = {{"code", "C1"}, {"nom", "Comptoir"}, {"solde_initial", "25.00"}, {"active", true}};
        awaitTask(CaisseRepository::instance().createCaisse(caisse));
    }

    // A cash sale of `quantity` of one product on the register (its stock
    // movement and cash receipt with it).
    static void sell(const Caisse& caisse, const std::string& numero, const std::string& clientUuid,
                     const std::string& product, int quantity)
    {
        const std::string caisseUuid = caisse.caisseUuid.value_or("");
        const Json snapshot = {{"id", caisse.id}, {"caisse_uuid", caisseUuid}, {"nom", "Comptoir"}, {"code", "C1"}};
        const std::string total = std::to_string(500 * quantity) + ".00";
        Json sale = {{"numero", numero},
                     {"client_uuid", clientUuid},
                     {"caisse_id", caisse.id},
                     {"caisse_uuid", caisseUuid},
                     {"caisse", snapshot},
                     {"mode_paiement", "ESPECES"},
                     {"payment_pending_vexo", false},
                     {"paiements", Json::array({{{"mode_paiement", "ESPECES"}, {"mode", "ESPECES"}, {"montant", total},
                                                 {"reference", ""}, {"caisse", snapshot}, {"caisse_uuid", caisseUuid},
                                                 {"caisse_id", caisse.id}}})},
                     {"observation", ""},
                     {"lignes", Json::array({{{"produit_uuid", product},
                                              {"code", "P1"},
                                              {"designation", "Pain"},
                                              {"quantite", quantity},
                                              {"prix_unitaire", "500.00"},
                                              {"total_ligne", total}}})},
                     {"sous_total", total},
                     {"remise", "0.00"},
                     {"taxe", "0.00"},
                     {"tva_percent", "0.00"},
                     {"total", total},
                     {"montant_paye", total},
                     {"reste_a_payer", "0.00"},
                     {"statut", "PAYEE"},
                     {"date_facture", "2026-01-15T10:00:00.000"}};
        awaitTask(FactureRepository::instance().createSale(sale));
    }

    // What one till records while offline: a customer, a stock entry, a cash
    // sale of the shared product (its movement and cash receipt with it) and a
    // manual cash exit.
    void recordDay(const std::string& tag, int quantity)
    {
        Json client = {{"nom", "Client " + tag}, {"telephone", "0999" + tag}};
        const std::string clientUuid = awaitTask(ClientRepository::instance().createClient(client)).at("local_id");
        Json entry = {{"type", "ENTREE"}, {"quantite", 5}, {"produit_uuid", productUuid},
                      {"date_mouvement", "2026-01-02T08:00:00"}};
        awaitTask(StockRepository::instance().createMovement(entry, false));

        const std::vector<Caisse> registers = awaitTask(CaisseRepository::instance().getLocalCaisses());
        ASSERT_EQ(registers.size(), 1u);
        awaitTask(PosSession::setCaisseAsync(registers[0]));
        const std::string caisseUuid = registers[0].caisseUuid.value_or("");
        sell(registers[0], "LOCAL-" + tag, clientUuid, productUuid, quantity);
        Json exit = {{"caisse_uuid", caisseUuid}, {"caisse_id", registers[0].id}, {"type", "SORTIE"},
                     {"montant", "100.00"}, {"motif", "Course " + tag}};
        awaitTask(CaisseRepository::instance().createMovement(exit, false));
    }

    // Every visible record of the open file by resource: uuid → copies.
    static std::map<std::string, std::map<std::string, int>> recordsByResource()
    {
        std::map<std::string, std::map<std::string, int>> out;
        for (const Json& row : rows("SELECT resource, entity_uuid FROM local_entities "
                                    "WHERE resource IN ('clients', 'products', 'caisses', 'stock_movements', 'sales', "
                                    "'caisse_movements')"))
            ++out[row.at("resource").get<std::string>()][row.at("entity_uuid").is_string()
                                                               ? row.at("entity_uuid").get<std::string>()
                                                               : std::string("<none>")];
        return out;
    }

    // The product's stock as the file's movements give it.
    static qint64 stockOf(const std::string& uuid)
    {
        return integer("SELECT COALESCE(SUM(CASE WHEN upper(json_extract(payload, '$.type')) = 'ENTREE' "
                       "THEN json_extract(payload, '$.quantite') ELSE -json_extract(payload, '$.quantite') END), 0) "
                       "FROM local_entities WHERE resource = 'stock_movements' "
                       "AND json_extract(payload, '$.produit_uuid') = ?",
                       sqlArgs(uuid));
    }

    static inline const QStringList kCursorKeys{QStringLiteral("last_sync_at"), QStringLiteral("last_pull_at")};

    FakeConnectivitySource connectivity{false};
    Device first{QStringLiteral("till-a@shop.test"), QStringLiteral("device-a"), {}};
    Device second{QStringLiteral("till-b@shop.test"), QStringLiteral("device-b"), {}};
    std::string productUuid;

private:
    Device* m_current = nullptr;
    int m_minutes = 0;
};

// Both tills record offline, then sync in turns, twice, with a server error
// and a lost acknowledgement on the way: afterwards each file holds every
// record of both once, the stock agrees, and the back office kept one copy.
TEST_F(SyncTwoDevicesTest, InterleavedSyncsConvergeWithoutDuplicates)
{
    use(first);
    openShop();
    EXPECT_EQ(sync("open_shop").value("ok", false), true);
    use(second);
    EXPECT_EQ(sync("join_shop").value("ok", false), true);

    recordDay("b", 3);
    use(first);
    recordDay("a", 2);

    server.scriptNext(1, FakeSyncServer::Behaviour::ServerError);
    sync("a_1");
    use(second);
    server.scriptType("sale", FakeSyncServer::Behaviour::NoAck, 1);
    sync("b_1");
    use(first);
    sync("a_2");
    use(second);
    sync("b_2");
    use(first);
    sync("a_3");

    EXPECT_TRUE(server.violations().empty()) << Json(server.violations()).dump();
    EXPECT_EQ(server.recordCount("client"), 2u);
    EXPECT_EQ(server.recordCount("sale"), 2u);
    EXPECT_EQ(server.recordCount("product"), 1u);
    EXPECT_EQ(server.recordCount("caisse"), 1u);

    const auto onFirst = recordsByResource();
    const qint64 stockOnFirst = stockOf(productUuid);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status <> 'synced'"), 0);
    use(second);
    const auto onSecond = recordsByResource();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status <> 'synced'"), 0);

    EXPECT_EQ(onFirst, onSecond);
    for (const auto& [resource, copies] : onFirst) {
        for (const auto& [uuid, count] : copies)
            EXPECT_EQ(count, 1) << resource << " " << uuid;
    }
    EXPECT_EQ(onFirst.at("clients").size(), 2u);
    EXPECT_EQ(onFirst.at("sales").size(), 2u);
    EXPECT_EQ(onFirst.at("stock_movements").size(), 5u); // opening, two entries, two sales
    EXPECT_EQ(onFirst.at("caisse_movements").size(), 4u); // two cash receipts, two exits
    EXPECT_EQ(stockOnFirst, 50 + 5 + 5 - 3 - 2);
    EXPECT_EQ(stockOf(productUuid), stockOnFirst);
}

// Many offline writes on both tills (customers, sales of the shared product
// and of a product each till created), pushed through 500s, dropped
// connections, acknowledgements lost after the write and acknowledgements
// sent twice: once the queues drained, both files and the back office hold
// every record once, the stock of each product agrees, nothing is left.
TEST_F(SyncTwoDevicesTest, ManyInterleavedWritesThroughServerFaultsConverge)
{
    using Behaviour = FakeSyncServer::Behaviour;
    constexpr int kTurns = 3;
    constexpr int kSalesPerTurn = 14;
    use(first);
    openShop();
    ASSERT_EQ(sync("open_shop").value("ok", false), true);
    use(second);
    ASSERT_EQ(sync("join_shop").value("ok", false), true);

    std::map<Device*, std::string> ownProduct;
    int writes = 0;
    std::map<std::string, qint64> sold;
    const auto work = [&](Device& device, const std::string& tag, int turn) {
        use(device);
        const std::vector<Caisse> registers = awaitTask(CaisseRepository::instance().getLocalCaisses());
        ASSERT_EQ(registers.size(), 1u) << tag;
        awaitTask(PosSession::setCaisseAsync(registers[0]));
        if (ownProduct[&device].empty()) {
            Json product = {{"code", "P-" + tag}, {"nom", "Beignet " + tag}, {"prix_vente", "500"}, {"prix_achat", 300}};
            ownProduct[&device] = awaitTask(ProduitRepository::instance().createProduit(product)).at("local_id");
            Json entry = {{"type", "ENTREE"}, {"quantite", 400}, {"produit_uuid", ownProduct[&device]},
                          {"date_mouvement", "2026-01-01T08:00:00"}};
            awaitTask(StockRepository::instance().createMovement(entry, false));
            writes += 2;
        }
        for (int i = 0; i < kSalesPerTurn; ++i) {
            const std::string n = tag + "-" + std::to_string(turn) + "-" + std::to_string(i);
            std::string clientUuid;
            if (i % 2 == 0) {
                Json client = {{"nom", "Client " + n}, {"telephone", "09" + std::to_string((tag == "a" ? 10000 : 20000) + turn * 100 + i)}};
                clientUuid = awaitTask(ClientRepository::instance().createClient(client)).at("local_id");
                ++writes;
            }
            const std::string product = i % 3 == 0 ? productUuid : ownProduct[&device];
            sell(registers[0], "LOCAL-" + n, clientUuid, product, 1 + i % 2);
            sold[product] += 1 + i % 2;
            writes += 3; // the sale, its stock movement, its cash receipt
        }
    };

    for (int turn = 0; turn < kTurns; ++turn) {
        work(second, "b", turn);
        work(first, "a", turn);
        server.scriptNext(2, Behaviour::ServerError);
        sync("a_faulty");
        server.scriptNext(1, Behaviour::Drop);
        server.scriptType("stock_movement", Behaviour::AppliedDrop, 2);
        sync("a_lost_ack");
        use(second);
        server.scriptType("sale", Behaviour::DoubleAck, 3);
        server.scriptType("client", Behaviour::AppliedDrop, 1);
        server.scriptType("caisse_movement", Behaviour::NoAck, 1);
        sync("b_faulty");
        server.scriptNext(1, Behaviour::ServerError);
        sync("b_again");
    }
    EXPECT_GE(writes, 280); // over both tills
    // Clean runs until both queues drained and each file saw the other's last
    // writes; retries fall due because every run comes ten minutes later.
    const auto left = [] { return integer("SELECT COUNT(*) FROM sync_queue WHERE status <> 'synced'"); };
    for (int pass = 0, due = 1; pass < 6 && due > 0; ++pass) {
        use(first);
        sync("a_drain");
        due = left();
        use(second);
        sync("b_drain");
        due += left();
    }
    use(first);
    sync("a_last");

    EXPECT_TRUE(server.violations().empty()) << Json(server.violations()).dump();
    EXPECT_EQ(server.recordCount("product"), 3u);
    EXPECT_EQ(server.recordCount("caisse"), 1u);
    EXPECT_EQ(server.recordCount("sale"), std::size_t(2 * kTurns * kSalesPerTurn));
    EXPECT_EQ(server.recordCount("client"), std::size_t(kTurns * kSalesPerTurn));

    const auto onFirst = recordsByResource();
    std::map<std::string, qint64> stockOnFirst;
    for (const auto& [product, quantity] : sold)
        stockOnFirst[product] = stockOf(product);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status <> 'synced'"), 0)
        << Json(rows("SELECT id, type, status, last_error FROM sync_queue WHERE status <> 'synced'")).dump();
    use(second);
    const auto onSecond = recordsByResource();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status <> 'synced'"), 0)
        << Json(rows("SELECT id, type, status, last_error FROM sync_queue WHERE status <> 'synced'")).dump();

    EXPECT_EQ(onFirst, onSecond);
    for (const auto& [resource, copies] : onFirst) {
        for (const auto& [uuid, count] : copies)
            EXPECT_EQ(count, 1) << resource << " " << uuid;
    }
    EXPECT_EQ(onFirst.at("products").size(), 3u);
    EXPECT_EQ(onFirst.at("clients").size(), std::size_t(kTurns * kSalesPerTurn));
    EXPECT_EQ(onFirst.at("sales").size(), std::size_t(2 * kTurns * kSalesPerTurn));
    EXPECT_EQ(stockOnFirst.at(productUuid), 50 - sold.at(productUuid));
    for (const auto& [device, product] : ownProduct)
        EXPECT_EQ(stockOnFirst.at(product), 400 - sold.at(product)) << product;
    for (const auto& [product, quantity] : stockOnFirst)
        EXPECT_EQ(stockOf(product), quantity) << product;
}

} // namespace

namespace {

// Each till registers a customer with the same telephone. The second till's
// push of its own fails, so its pull brings the first till's customer while
// its own is still queued: the two fold into the one the server holds.
TEST_F(SyncTwoDevicesTest, SameTelephoneOnBothTillsFoldsIntoTheServersClient)
{
    using Behaviour = FakeSyncServer::Behaviour;
    const std::string phone = "0700000001";
    use(first);
    openShop();
    ASSERT_EQ(sync("open_shop").value("ok", false), true);
    use(second);
    ASSERT_EQ(sync("join_shop").value("ok", false), true);

    std::map<Device*, std::string> clientOf;
    const auto registerAndSell = [&](Device& device, const std::string& tag) {
        use(device);
        const std::vector<Caisse> registers = awaitTask(CaisseRepository::instance().getLocalCaisses());
        ASSERT_EQ(registers.size(), 1u) << tag;
        awaitTask(PosSession::setCaisseAsync(registers[0]));
        Json client = {{"nom", "Awa " + tag}, {"telephone", phone}};
        clientOf[&device] = awaitTask(ClientRepository::instance().createClient(client)).at("local_id");
        sell(registers[0], "LOCAL-phone-" + tag, clientOf[&device], productUuid, 1);
    };
    registerAndSell(first, "a");
    ASSERT_EQ(sync("a_client").value("ok", false), true);
    ASSERT_TRUE(server.serverId("client", clientOf[&first]).has_value());

    registerAndSell(second, "b");
    server.scriptType("client", Behaviour::ServerError, 1);
    sync("b_client_refused");
    for (int pass = 0; pass < 3; ++pass) {
        use(first);
        sync("a_drain");
        use(second);
        sync("b_drain");
    }

    EXPECT_TRUE(server.violations().empty()) << Json(server.violations()).dump();
    EXPECT_EQ(server.recordCount("client"), 1u);
    EXPECT_FALSE(server.serverId("client", clientOf[&second]).has_value());
    EXPECT_EQ(server.recordCount("sale"), 2u);
    std::set<std::string> saleClients;
    for (const Json& item : server.pushedItems()) {
        if (item.value("type", "") == "sale")
            saleClients.insert(item.value("data", Json::object()).value("client_uuid", ""));
    }
    EXPECT_EQ(saleClients, std::set<std::string>{clientOf[&first]});

    for (Device* device : {&first, &second}) {
        use(*device);
        SCOPED_TRACE(device->email.toStdString());
        // Nothing waits, and no row says synced for a record the server never took.
        EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status <> 'synced'"), 0)
            << Json(rows("SELECT id, type, status, last_error FROM sync_queue WHERE status <> 'synced'")).dump();
        for (const Json& row : rows("SELECT type, entity_uuid FROM sync_queue WHERE status = 'synced' AND type = 'client'")) {
            const std::string uuid = row.value("entity_uuid", "");
            EXPECT_TRUE(server.serverId("client", uuid).has_value()) << uuid;
        }
        const std::vector<Client> clients = awaitTask(ClientRepository::instance().getLocalClients());
        std::vector<std::string> withPhone;
        for (const Client& client : clients) {
            if (client.telephone.value_or("") == phone)
                withPhone.push_back(client.clientUuid.value_or(""));
        }
        EXPECT_EQ(withPhone, std::vector<std::string>{clientOf[&first]});
        for (const Json& row : rows("SELECT json_extract(payload, '$.client_uuid') AS client FROM local_entities "
                                    "WHERE resource = 'sales'"))
            EXPECT_EQ(row.value("client", ""), clientOf[&first]);
    }
}

} // namespace
