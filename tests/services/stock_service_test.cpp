/*
 * Exercises the stock service from the call down to what it leaves behind: the request sent to a
 * scripted server, the movement row with its queue entry in the local database, and the stock held
 * in memory. The fixture puts a stock of 12 in memory, each test sets the connection or session
 * state it needs, and movements are recorded at fixed times so that ids and dates can be
 * predicted. Several tests then compare the stock counted movement by movement with one recomputed
 * from the stored rows. Memory and rows are separate states: clearing or rebuilding one of them
 * decides what the next step starts from.
 */
#include "services/stock_service.h"

#include "business_service_fixture.h"
#include "core/cache/memory_cache_service.h"
#include "core/cache/pulled_movement_counter.h"
#include "core/cache/stock_facade.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/sync_engine/sync_engine.h"
#include "repositories/stock_repository.h"
#include "support/diagnostic_log.h"
#include "support/fake_record_replies.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <tuple>
#include <limits>

using testsupport::awaitTask;
using testsupport::keysOf;
namespace fr = fakereplies;

namespace {

// The lower-case, trimmed form is the one expected in ids, payloads and stock maps. The second
// constant is the same uuid in capitals with blanks around it, to show that input is normalised
// before use.
constexpr const char* kStockSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kSavonUpper = "  AAAAAAAA-0000-4000-8000-000000000001 ";

// Compared as a vector with the keys of the body sent, so the order of the keys counts as well as
// their names.
const std::vector<std::string> kEntreeKeys = {
    "mouvement_uuid", "entity_uuid", "idempotency_key", "origin", "quantite", "type", "stock_avant", "stock_apres",
    "produit_uuid", "product_uuid", "product_uuid_resolved", "produit_uuid_resolved", "date_mouvement", "motif"};
// A count carries its number twice, as nouvelle_quantite and as quantite, and ends with a
// reference that the entry's list does not have.
const std::vector<std::string> kAjustementKeys = {
    "mouvement_uuid", "entity_uuid", "idempotency_key", "origin", "nouvelle_quantite", "quantite", "stock_avant",
    "stock_apres", "type", "produit_uuid", "product_uuid", "product_uuid_resolved", "produit_uuid_resolved",
    "date_mouvement", "motif", "reference"};

class StockServiceTest : public BusinessServiceTest {
public:
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        // The memory cache holds the soap with a stock of 12.
        Produit::Fields fields;
        fields.id = 7;
        fields.code = "SAV";
        fields.nom = "Savon";
        fields.produitUuid = kStockSavon;
        MemoryCacheService::instance().setProduits({Produit(fields)}, ProductSource::warmCache);
        // The 12 is not a field of the product: it results from this single ENTREE movement. It is
        // dated two months before moment(), so what the tests record comes after it, and it has no
        // row in the database.
        StockMovement received;
        received.mouvementUuid = "m-initial";
        received.productKeyCandidate = kStockSavon;
        received.productUuidResolved = std::string(kStockSavon);
        received.quantite = 12;
        received.type = "ENTREE";
        received.dateMouvement = QDateTime(QDate(2026, 1, 2), QTime(9, 0));
        MemoryCacheService::instance().replaceMouvements({received});
    }

    // The 250 milliseconds are there to show that dates keep their fraction. Ids are built from
    // this time, so a test that wants a second distinct movement must shift it, and one that wants
    // the same movement again must not.
    static QDateTime moment() { return QDateTime(QDate(2026, 3, 1), QTime(10, 15, 30, 250)); }

    // The stored stock movement rows, oldest first.
    static std::vector<Json> movementRows()
    {
        // The order lets tests take back() as the row written last.
        return rows("SELECT * FROM local_entities WHERE resource = 'stock_movements' ORDER BY created_at");
    }
    static Json payloadOf(const Json& row) { return Json::parse(row.at("payload").get<std::string>()); }
    // Returns every match rather than the first one, so comparing with a one-element list also
    // proves that the movement was queued exactly once.
    static std::vector<std::string> queueStatuses(const std::string& localId)
    {
        return texts("SELECT status FROM sync_queue WHERE local_id = ? AND type = 'stock_movement'", sqlArgs(localId));
    }
    // Turns the outcome of a task into text, so that success and failure can sit in the same table
    // of expected strings. Success gives "no failure"; an exception not derived from
    // std::exception is not caught here and fails the test.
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
};

// Online: the entry is written, sent with the same id as idempotency key, and
// marked synced with the server's id, row and queue entry.
TEST_F(StockServiceTest, OnlineEntryIsSentAndMarkedSynced)
{
    // The id 901 in this reply is what the stored row must show later as its server_id, there as
    // the text "901".
    server.script("POST", fr::kStockEntreePath, fr::stockRecorded({{"id", 901}, {"type", "ENTREE"}}));
    // Both blank texts count as not given, so the reason falls back to the default sentence
    // checked below.
    EXPECT_TRUE(awaitTask(StockService().recordStockEntree(moment(), "  ", kSavonUpper, "  ", 5)));

    const auto sent = server.requestsTo("POST", fr::kStockEntreePath);
    ASSERT_EQ(sent.size(), 1u);
    const Json body = sent[0].json();
    EXPECT_EQ(keysOf(body), kEntreeKeys);
    const std::string id = body.at("mouvement_uuid");
    // The time part has 16 digits because the milliseconds since the epoch, 13 digits at this
    // date, are multiplied by 1000.
    const QRegularExpression shape(QStringLiteral("^stock:entree:%1:\\d{16}$").arg(QLatin1String(kStockSavon)));
    EXPECT_TRUE(shape.match(toQt(id)).hasMatch()) << id;
    EXPECT_EQ(id, "stock:entree:" + std::string(kStockSavon) + ":" + std::to_string(moment().toMSecsSinceEpoch() * 1000));
    EXPECT_EQ(body.at("entity_uuid"), id);
    // The movement's own id doubles as the idempotency key. It depends on the kind, the product
    // and the time alone, so recording the same entry again yields the same key.
    EXPECT_EQ(body.at("idempotency_key"), id);
    EXPECT_EQ(body.at("origin"), "manual_entry_online");
    EXPECT_EQ(body.at("quantite"), 5.0);
    // The stock before is read from memory, 12, and the stock after is 12 + 5 = 17.
    EXPECT_EQ(body.at("stock_avant"), 12.0);
    EXPECT_EQ(body.at("stock_apres"), 17.0);
    // The product is repeated under four key names, and each must hold the normalised uuid, not
    // the text in capitals that was passed in.
    for (const char* key : {"produit_uuid", "product_uuid", "product_uuid_resolved", "produit_uuid_resolved"})
        EXPECT_EQ(body.at(key), kStockSavon) << key;
    EXPECT_EQ(body.at("motif"), "Entree manuelle de stock");
    EXPECT_EQ(body.at("date_mouvement"), "2026-03-01T10:15:30.250");

    const std::vector<Json> stored = movementRows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("sync_status"), "synced");
    EXPECT_EQ(stored[0].at("server_id"), "901");
    EXPECT_EQ(stored[0].at("entity_uuid"), id);
    EXPECT_EQ(queueStatuses(stored[0].at("id")), std::vector<std::string>{"synced"});

    // Counted by its own movement: no rebuild is asked.
    EXPECT_TRUE(testsupport::lastLoggedEvent("TRC_SIGNAL_RECEIVED").is_null());
    EXPECT_EQ(StockFacade::getStockByProductUuid(kStockSavon), 17.0);
}

// Offline or as a guest: written with the offline origin, queued, nothing sent.
// A count sets the stock, 0 included; a given reason and reference are kept trimmed.
TEST_F(StockServiceTest, AdjustmentsRecordedWithoutTheServer)
{
    struct Case {
        const char* name;
        double count;
        bool guest;
        double before;
    };
    // The first adjustment shows in the stock at once, so the second starts from it.
    const Case cases[] = {{"to 3 offline", 3, false, 12}, {"to 0 as a guest", 0, true, 3}};
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the first case's row so that one row is expected each time. The stock in memory
        // is left alone, which is why the second case still starts from 3.
        exec("DELETE FROM local_entities");
        if (c.guest) {
            // The connection comes back before the guest state is set, so in this case being a
            // guest is what keeps the movement from being sent.
            connectivity->change(true);
            setGuest();
        } else {
            setOffline();
        }
        EXPECT_TRUE(awaitTask(StockService().recordStockAjustement(moment().addSecs(++second), " Inventaire ", kStockSavon, " INV-1 ",
                                                                 c.count)));
        const std::vector<Json> stored = movementRows();
        ASSERT_EQ(stored.size(), 1u);
        const Json payload = payloadOf(stored[0]);
        std::vector<std::string> keys = keysOf(payload);
        // Compares the leading keys: the stored payload may carry more after them. If it had
        // fewer, resize would pad with empty strings and the comparison would still fail.
        keys.resize(kAjustementKeys.size());
        EXPECT_EQ(keys, kAjustementKeys);
        EXPECT_TRUE(toQt(payload.at("mouvement_uuid")).startsWith(QStringLiteral("stock:ajustement:") + kStockSavon));
        EXPECT_EQ(payload.at("origin"), "manual_adjustment_offline");
        // For a count the number given is the new stock itself, not a difference: going from 12 to
        // 3 stores 3 in all three fields, never -9.
        EXPECT_EQ(payload.at("nouvelle_quantite"), c.count);
        EXPECT_EQ(payload.at("quantite"), c.count);
        EXPECT_EQ(payload.at("stock_apres"), c.count);
        EXPECT_EQ(payload.at("stock_avant"), c.before);
        EXPECT_EQ(payload.at("type"), "AJUSTEMENT");
        EXPECT_EQ(payload.at("motif"), "Inventaire");
        EXPECT_EQ(payload.at("reference"), "INV-1");
        EXPECT_EQ(stored[0].at("sync_status"), "pending");
        // The queue is not emptied between the cases, but the lookup goes by the row's local id,
        // so the first case's entry does not show up here.
        EXPECT_EQ(queueStatuses(stored[0].at("id")), std::vector<std::string>{"pending"});
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(testsupport::lastLoggedEvent("TRC_SIGNAL_RECEIVED").is_null());
}

// Entries and counts are counted at once by their own movements, without a
// rebuild, and the stock shown equals a full rebuild of the same rows.
TEST_F(StockServiceTest, EntriesCountedAtOnceEqualAFullRebuild)
{
    setOffline();
    putRow({.id = "p7", .resource = "products",
            .payload = Json{{"id", 7}, {"code", "SAV"}, {"nom", "Savon"}, {"prix_vente", "10.00"},
                            {"produit_uuid", kStockSavon}}.dump(),
            .entityUuid = std::string(kStockSavon)});
    // The fixture's movement exists in memory only: a rebuild that finds no
    // row keeps a non-empty memory as it is (data-loss guard).
    MemoryCacheService::instance().replaceMouvements({});
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    // Loads the rows, publishes the result to memory and returns it. Because it publishes, the
    // step that follows a call starts from the rebuilt stock.
    const auto fullRebuild = [&engine] {
        awaitTask(engine.refreshCache(awaitTask(engine.loadStockData())));
        return StockFacade::getStockMapByProductUuid();
    };
    // Brings memory in line with the rows before the first step. No movement is stored yet, so the
    // first entry of 5 must give 5 and not 17.
    fullRebuild();
    struct Step {
        bool entree;
        double quantity;
        double expected;
    };
    // An entry adds and a count replaces: 0 + 5 = 5, 5 + 2.5 = 7.5, counted as 3, 3 + 1 = 4,
    // counted as 0.
    const Step steps[] = {{true, 5, 5}, {true, 2.5, 7.5}, {false, 3, 3}, {true, 1, 4}, {false, 0, 0}};
    int second = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(second);
        // One second more per step gives each movement its own id and places it after the one
        // before, which matters because a count replaces what came earlier.
        const QDateTime when = moment().addSecs(++second);
        if (step.entree)
            EXPECT_TRUE(awaitTask(StockService().recordStockEntree(when, "", kStockSavon, "", step.quantity)));
        else
            EXPECT_TRUE(awaitTask(StockService().recordStockAjustement(when, "", kStockSavon, "", step.quantity)));
        // Must be read before fullRebuild() runs below, since that replaces the counted stock in
        // memory with the rebuilt one.
        const StockFacade::StockMap incremental = StockFacade::getStockMapByProductUuid();
        EXPECT_EQ(incremental.at(kStockSavon), step.expected);
        EXPECT_EQ(incremental, fullRebuild());
    }
    EXPECT_TRUE(testsupport::lastLoggedEvent("TRC_SIGNAL_RECEIVED").is_null());
}

// Each new movement is counted by its own movements, one after another and
// without a recount, and the stock after each equals a full rebuild of the
// same rows: an entry, a count, a sale, the server's copy of that sale pulled
// back, an entry recorded twice and a sale of the counted product.
TEST_F(StockServiceTest, NewMovementsCountedOneByOneEqualAFullRebuild)
{
    constexpr const char* kRiz = "aaaaaaaa-0000-4000-8000-000000000002";
    setOffline();
    for (const auto& [id, serverId, code, uuid] : {std::tuple{"p7", 7, "SAV", kStockSavon}, std::tuple{"p8", 8, "RIZ", kRiz}}) {
        putRow({.id = id, .resource = "products",
                .payload = Json{{"id", serverId}, {"code", code}, {"nom", code}, {"prix_vente", "10.00"},
                                {"produit_uuid", uuid}}.dump(),
                .entityUuid = std::string(uuid)});
    }
    // These movements are stored as already synced rows, one per product, so the starting stock is
    // 10 for the first product and 6 for the second.
    for (const auto& [id, uuid, product, quantity] : {std::tuple{"r1", "m-savon", kStockSavon, 10.0},
                                                      std::tuple{"r2", "m-riz", kRiz, 6.0}}) {
        putRow({.id = id, .resource = "stock_movements",
                .payload = Json{{"mouvement_uuid", uuid}, {"produit_uuid", product}, {"quantite", quantity},
                                {"type", "ENTREE"}, {"date_mouvement", "2026-01-02T09:00:00"}}.dump(),
                .status = "synced", .serverId = std::string("5") + id});
    }
    MemoryCacheService::instance().replaceMouvements({});
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    awaitTask(engine.refreshCache(awaitTask(engine.loadStockData())));
    ASSERT_EQ(StockFacade::getStockMapByProductUuid().at(kRiz), 6);
    // Taken after the opening rebuild and the first read. From here on the number must not move,
    // which proves that each step was counted without going through all the movements again.
    const std::size_t counted = StockFacade::_fullComputationCount();
    // A full rebuild of the rows now stored, left unpublished so the counts made so far stay in memory.
    const auto rebuiltFromRows = [&engine] {
        // Same chain from rows to stock, but stopped before refreshCache: publishing here would
        // overwrite the stock under test and hide a wrong count in the next step.
        const OfflineStockApplyEngine::LocalRows rows = awaitTask(engine._readLocalRows());
        const StockData data = awaitTask(engine._applyLocalPendingChanges(awaitTask(engine._buildStockSnapshot(rows))));
        StockFacade::StockMap map;
        for (const StockItem& line : data.stocks)
            map[line.produit.produitUuid()] = line.quantite;
        return map;
    };
    // Changes pulled and merged as a sync does: counted after their batch's
    // commit by their own rows, and the pull's end then asks for no rebuild.
    StockRebuildCoordinator::instance();
    // Taking the answer also resets it, so each pull is judged on its own batch.
    const auto pull = [](Json changes) {
        awaitTask(SyncEngine::instance().applyPulledChanges(Json{{"changes", std::move(changes)}}));
        EXPECT_FALSE(PulledMovementCounter::instance().takeRebuildNeeded());
    };
    // A sale line as the sale writes it, counted as the sale counts it.
    const auto sell = [](const std::string& saleUuid, const char* product, double quantity) {
        // The id comes from the sale and the product, not from a time. The server's copy keeps
        // this id, and that is how both are known to be one movement.
        const std::string uuid = "pos:sale:" + saleUuid + ":produit:" + product;
        Json movement{{"mouvement_uuid", uuid}, {"entity_uuid", uuid}, {"type", "VENTE"}, {"quantite", quantity},
                      {"motif", "Vente offline"}, {"date_mouvement", "2026-03-01T11:00:00"},
                      {"sale_local_id", "local-" + saleUuid}, {"sale_uuid", saleUuid}, {"produit_uuid", product},
                      {"product_uuid", product}, {"product_uuid_resolved", product}, {"produit_uuid_resolved", product}};
        // What gets counted is the payload read back from the written row, not the object built
        // above, so memory and database work from the same data.
        const Json written = awaitTask(StockRepository::instance().createMovement(movement, false));
        StockFacade::applyLocalMovements({StockMovement::fromJson(written.at("payload"))});
        return written.at("payload");
    };
    Json sold;
    // The expected stocks follow from 10 and 6. The entry gives 10 + 4 = 14, the count sets the
    // other product to 2, the sale leaves 14 - 3 = 11, and its server copy changes nothing. The
    // repeated entry uses the same moment(), hence the same id, and changes nothing either. The
    // second sale leaves 2 - 1.5 = 0.5, and the movement from the other device gives 11 + 5 = 16,
    // which pulling it again must not raise.
    const struct {
        const char* name;
        std::function<void()> record;
        double savon;
        double riz;
    } steps[] = {
        {"entry", [] { awaitTask(StockService().recordStockEntree(moment(), "", kStockSavon, "", 4)); }, 14, 6},
        {"count", [&] { awaitTask(StockService().recordStockAjustement(moment().addSecs(1), "", kRiz, "", 2)); }, 14, 2},
        {"sale", [&] { sold = sell("sale-1", kStockSavon, 3); }, 11, 2},
        {"server copy of the sale pulled back",
         [&] {
             Json echo = sold;
             echo["pending"] = false;
             echo["id"] = 901;
             // The copy is stored as a second row beside the one the sale wrote, both with the
             // same mouvement_uuid, so the rebuild too has to count the pair once.
             putRow({.id = "pulled-901", .resource = "stock_movements", .payload = echo.dump(), .status = "synced",
                     .serverId = std::string("901"), .createdAt = "2026-03-01T11:00:05.000Z"});
             StockFacade::applyLocalMovements({StockMovement::fromJson(echo)});
         },
         11, 2},
        {"entry recorded twice", [] { awaitTask(StockService().recordStockEntree(moment(), "", kStockSavon, "", 4)); }, 11, 2},
        {"sale of the counted product", [&] { sell("sale-2", kRiz, 1.5); }, 11, 0.5},
        {"new movement pulled from another device",
         [&] {
             // Unlike the steps before, nothing is written or counted by hand here: merging the
             // pulled change has to store the row and update the stock by itself.
             const Json pulled{{"mouvement_uuid", "m-other-device"}, {"id", 902}, {"type", "ENTREE"},
                               {"quantite", 5.0}, {"produit_uuid", kStockSavon},
                               {"date_mouvement", "2026-03-02T08:00:00"}, {"device_id", "other-till"}};
             pull({{{"type", "stock_movements"}, {"data", pulled}}});
         },
         16, 0.5},
        {"that movement pulled again, and the sale's server copy through a sync",
         [&] {
             // The sale's copy comes in through the sync this time, next to a movement merged one
             // step earlier. Neither is new to the stock, so it stays at 16 and 0.5.
             Json echo = sold;
             echo["id"] = 901;
             pull({{{"type", "stock_movements"}, {"data", echo}},
                   {{"type", "stock_movements"},
                    {"data", Json{{"mouvement_uuid", "m-other-device"}, {"id", 902}, {"type", "ENTREE"},
                                  {"quantite", 5.0}, {"produit_uuid", kStockSavon},
                                  {"date_mouvement", "2026-03-02T08:00:00"}, {"device_id", "other-till"}}}}});
         },
         16, 0.5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.record();
        // Read before the counter is checked, so a full computation set off by the read itself
        // would be noticed as well.
        const StockFacade::StockMap incremental = StockFacade::getStockMapByProductUuid();
        EXPECT_EQ(StockFacade::_fullComputationCount(), counted);
        EXPECT_DOUBLE_EQ(incremental.at(kStockSavon), step.savon);
        EXPECT_DOUBLE_EQ(incremental.at(kRiz), step.riz);
        EXPECT_EQ(incremental, rebuiltFromRows());
    }
    // Two opening rows, the entry, the count, two sales, the copy stored by hand and the movement
    // from the other device make 8. The repeated entry and the last pull must add none.
    EXPECT_EQ(integer(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE resource = 'stock_movements'")), 8);
    // The published rebuild, repairs included, agrees as well.
    const StockFacade::StockMap counts = StockFacade::getStockMapByProductUuid();
    awaitTask(engine.refreshCache(awaitTask(engine.loadStockData())));
    EXPECT_EQ(StockFacade::getStockMapByProductUuid(), counts);
    EXPECT_TRUE(testsupport::lastLoggedEvent("TRC_SIGNAL_RECEIVED").is_null());
}

// A pulled batch the stored rows cannot answer for leaves the full rebuild to
// the pull's end, and so does a pull that counted nothing; each answer starts
// the next pull afresh.
TEST_F(StockServiceTest, PulledBatchesLeaveTheRebuildWhenTheirRowsCannotTell)
{
    // The one movement the batches below can refer to: its uuid and its server id 77 are both on
    // the row.
    putRow({.id = "r1", .resource = "stock_movements",
            .payload = Json{{"mouvement_uuid", "m-stored"}, {"produit_uuid", kStockSavon}, {"quantite", 2.0},
                            {"type", "ENTREE"}, {"date_mouvement", "2026-01-03T09:00:00"}}.dump(),
            .status = "synced", .entityUuid = std::string("m-stored"), .serverId = std::string("77")});
    const Json stored{{"type", "stock_movements"},
                      {"data", {{"mouvement_uuid", "m-stored"}, {"id", 77}, {"produit_uuid", kStockSavon}}}};
    // The last field tells whether a full rebuild must be asked for. Only the batch made of the
    // stored movement alone avoids it; the same movement beside a product or an unknown movement
    // does not, as one unanswerable change decides for the whole batch.
    const struct {
        const char* name;
        Json batch;
        bool rebuild;
    } cases[] = {
        {"a stored movement", Json::array({stored}), false},
        {"a product beside it", Json::array({stored, {{"type", "produits"}, {"data", {{"id", 7}}}}}), true},
        {"a movement deleted", Json::array({{{"type", "stock_movement"}, {"action", "delete"}, {"server_id", 77}}}), true},
        {"a movement not stored",
         Json::array({stored, {{"type", "stock_movements"}, {"data", {{"mouvement_uuid", "m-missing"}}}}}), true},
        {"a movement without uuid", Json::array({{{"type", "stock_movements"}, {"data", {{"quantite", 1}}}}}), true},
        {"nothing of the stock", Json::array({{{"type", "clients"}, {"data", {{"client_uuid", "cu-1"}}}}}), true},
    };
    PulledMovementCounter& counter = PulledMovementCounter::instance();
    // The counter is shared by the whole process, so an answer left by earlier work is discarded
    // before the first case.
    counter.takeRebuildNeeded();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        awaitTask(counter.batchCommitted(c.batch));
        EXPECT_EQ(counter.takeRebuildNeeded(), c.rebuild);
    }
    // A later batch of the same pull cannot take the rebuild back.
    awaitTask(counter.batchCommitted(Json::array({{{"type", "stock_movements"}, {"data", {{"mouvement_uuid", "m-missing"}}}}})));
    // Alone this batch would answer false, as in the first case above; after the unknown movement
    // the answer has to stay true.
    awaitTask(counter.batchCommitted(Json::array({stored})));
    EXPECT_TRUE(counter.takeRebuildNeeded());
}

// A refusal reaches the user with the server's message, else the fixed
// sentence; the movement stays on the device, waiting in the queue. Without an
// answer at all the operation counts as done.
TEST_F(StockServiceTest, ServerRefusalKeepsTheMovementPending)
{
    struct Case {
        const char* name;
        Reply reply;
        std::string failure;
    };
    // A refusal is recognised by its content as well as by its code: the first reply is a 200
    // whose message must reach the caller. The 422 has no message and gives the fixed sentence,
    // while a closed connection raises nothing.
    const Case cases[] = {
        {"status false", fr::refused(200, "Produit archive"), "Produit archive"},
        {"refused without message", Reply::json(422, Json{{"status", false}}),
         StockService::kAjustementRefused},
        {"no answer", Reply::closeWithoutAnswer(), "no failure"},
    };
    // Serves twice: it spaces the movements so that their ids differ, and it is the number of rows
    // expected, since rows are kept from one case to the next.
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("POST", fr::kStockAjustementPath, c.reply);
        const QDateTime when = moment().addSecs(60 * ++minute);
        EXPECT_EQ(failureOf(StockService().recordStockAjustement(when, "", kStockSavon, "", 4)), c.failure);
        const std::vector<Json> stored = movementRows();
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(minute));
        EXPECT_EQ(stored.back().at("sync_status"), "pending");
        EXPECT_EQ(queueStatuses(stored.back().at("id")), std::vector<std::string>{"pending"});
        // The origin tells the state at the time of recording. It stays "online" even when the
        // server refused or never answered.
        EXPECT_EQ(payloadOf(stored.back()).at("origin"), "manual_adjustment_online");
        EXPECT_EQ(payloadOf(stored.back()).at("motif"), "Ajustement manuel de stock");
    }
}

// Bad input is refused before anything is written or sent.
TEST_F(StockServiceTest, InvalidProductOrQuantityWritesNothing)
{
    // Every ordered comparison with NaN is false, so a plain test for "zero or less" would let it
    // through; it has to be refused explicitly.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(failureOf(StockService().recordStockEntree(moment(), "", "pas-un-uuid", "", 5)),
              StockService::kEntreeInvalidProduct);
    EXPECT_EQ(failureOf(StockService().recordStockAjustement(moment(), "", " ", "", 5)),
              StockService::kAjustementInvalidProduct);
    // Zero is refused for an entry, which would change nothing, while a count of zero is valid and
    // therefore missing from the list of refused counts below.
    for (const double quantity : {0.0, -1.0, nan})
        EXPECT_EQ(failureOf(StockService().recordStockEntree(moment(), "", kStockSavon, "", quantity)),
                  StockService::kEntreeInvalidQuantity);
    for (const double count : {-0.5, nan})
        EXPECT_EQ(failureOf(StockService().recordStockAjustement(moment(), "", kStockSavon, "", count)),
                  StockService::kAjustementInvalidQuantity);
    EXPECT_TRUE(movementRows().empty());
    EXPECT_TRUE(server.requests().empty());
}

// A product unknown to the stock cache starts from 0.
TEST_F(StockServiceTest, UnknownProductStartsFromZero)
{
    setOffline();
    constexpr const char* kRiz = "aaaaaaaa-0000-4000-8000-000000000002";
    // The second product was never put in memory, so it reads as 0 rather than failing. The next
    // line shows that the lookup itself trims and lowers the uuid before searching.
    EXPECT_DOUBLE_EQ(StockService::_currentStockForUuid(QString::fromLatin1(kRiz)), 0);
    EXPECT_DOUBLE_EQ(StockService::_currentStockForUuid(QStringLiteral(" AAAAAAAA-0000-4000-8000-000000000001")), 12);
    EXPECT_TRUE(awaitTask(StockService().recordStockEntree(moment(), "", kRiz, "", 2)));
    // The same 0 goes into the stored payload as the stock before, so the stock after is 0 + 2 =
    // 2.
    const Json payload = payloadOf(movementRows().at(0));
    EXPECT_EQ(payload.at("stock_avant"), 0.0);
    EXPECT_EQ(payload.at("stock_apres"), 2.0);
}

} // namespace
