/*
 * Records sales through FactureRepository on a local database and checks the traces they leave:
 * sale, stock movement and cash receipt rows, the sync queue, the stock held in memory, the last
 * ticket and the dashboard figures. The fixture first gives three products a stock of ten and adds
 * a cash register, then loads the caches, so a sale finds both the rows and the stock in memory.
 * Other tests make a sale fail, before it writes or halfway through, and check that the earlier
 * state is still there. Counts of stock movements in the tests include the three entries from the
 * setup.
 */
#include "services/facture_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/session/pos_session.h"
#include "core/sync/entity_resolver.h"
#include "core/utils/money.h"
#include "repositories/repository_fixture.h"
#include "repositories/sale_dashboard_figures.h"
#include "repositories/stock_repository.h"
#include "services/pos_service.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <QFile>

using testsupport::awaitTask;
using testsupport::loggedEventCodes;
using testsupport::loggedEventsNamed;

namespace {

constexpr const char* kSoap = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kRice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kOil = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kRegister = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";

// The price is text, as in a sale document, so it goes through Money::parse and not through a
// floating-point value.
struct CartLine {
    const char* product;
    std::int64_t quantity;
    const char* price;
};

// Prepares products, stock and register, and offers helpers that build a sale, record it and read
// the rows back. Quantities and balances in the tests rest on these starting values: ten of each
// product and 1000 in the register.
class FactureRepositoryTest : public RepositoryTest {
public:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        int serverId = 0;
        for (const char* product : {kSoap, kRice, kOil}) {
            putRow({std::string("row-") + product, "products",
                    Json{{"produit_uuid", product}, {"nom", std::string("P-") + product}, {"code", product},
                         {"prix_vente", "100"}}
                        .dump(),
                    "synced", std::string(product), std::to_string(++serverId)});
            // Ten of each in stock, written as the stock screen would.
            Json entry = {{"type", "ENTREE"}, {"quantite", 10}, {"produit_uuid", product},
                          {"date_mouvement", "2026-01-01T08:00:00"}};
            // Goes through the repository instead of putRow, so these entries also reach the sync
            // queue: three "stock_movement" items exist before the first sale.
            awaitTask(StockRepository::instance().createMovement(entry, false));
        }
        putRow({"caisse-row", "caisses",
                Json{{"caisse_uuid", kRegister}, {"nom", "Caisse 1"}, {"code", "C1"}, {"solde_initial", "1000"}}.dump(),
                "synced", std::string(kRegister), std::string("3")});
        // Comes after the rows are written, so that the stock in memory already counts the ten of
        // each product.
        awaitTask(CacheWarmup::warmCaches());
        // Requests made during the setup must not count towards the sales.
        scheduled = 0;
    }

    // Matches the register row written in SetUp, with the same uuid and the server id 3.
    static Caisse registerRecord()
    {
        Caisse caisse;
        caisse.id = 3;
        caisse.nom = "Caisse 1";
        caisse.code = "C1";
        caisse.caisseUuid = kRegister;
        return caisse;
    }

    // The sale document as the sale screen builds it, amounts from the money helper.
    static Json sale(const std::vector<CartLine>& cart, double discount = 0, double vat = 0, bool cash = true)
    {
        std::vector<MoneyLine> amounts;
        Json lignes = Json::array();
        for (const CartLine& line : cart) {
            // The price of a cart line must be readable, since the result of the parse is used
            // without a check.
            const Money price = *Money::parse(line.price);
            amounts.push_back({price, line.quantity});
            // Names the product under several keys. The test for an unresolvable product has to
            // remove five of them before the line can no longer be matched.
            lignes.push_back({{"produit_uuid", line.product},
                              {"product_uuid", line.product},
                              {"product_uuid_resolved", line.product},
                              {"produit_id", 1},
                              {"code", line.product},
                              {"designation", "Article"},
                              {"nom", "Article"},
                              {"product_name", "Article"},
                              {"produit_nom", "Article"},
                              {"quantite", line.quantity},
                              {"quantity", line.quantity},
                              {"prix_unitaire", price.toText()},
                              {"unit_price", price.toText()},
                              {"total_ligne", price.times(line.quantity).toText()}});
        }
        // The discount comes off before the tax: 60 + 2 x 20 = 100, less 30 is 70, 16 % of that is
        // 11.20, and the total is 81.20.
        const MoneyTotals totals = Money::saleTotals(amounts, *Money::fromDouble(discount), vat);
        const Json snapshot = {{"id", 3}, {"caisse_uuid", kRegister}, {"client_uuid", kRegister}, {"nom", "Caisse 1"},
                               {"code", "C1"}};
        Json payments = Json::array();
        // Only a cash sale carries a payment. It names the register as well, so removing the
        // register from a sale means emptying this list too.
        if (cash)
            payments.push_back({{"mode_paiement", "ESPECES"}, {"mode", "ESPECES"}, {"montant", totals.total.toText()},
                                {"reference", ""}, {"caisse", snapshot}, {"caisse_uuid", kRegister}, {"caisse_id", 3}});
        // The local number holds the date of the sale in milliseconds: 1768471200000 is 2026-01-15
        // 10:00 UTC. For cash the whole total is paid; otherwise nothing is paid and the total
        // remains due.
        return {{"numero", "LOCAL-1768471200000"},
                {"client_id", nullptr},
                {"client_uuid", nullptr},
                {"caisse_id", 3},
                {"caisse_uuid", kRegister},
                {"caisse", snapshot},
                {"mode_paiement", cash ? "ESPECES" : "CARTE"},
                {"payment_pending_vexo", !cash},
                {"paiements", payments},
                {"observation", ""},
                {"lignes", lignes},
                {"sous_total", totals.subtotal.toText()},
                {"remise", totals.discount.toText()},
                {"taxe", totals.tax.toText()},
                {"tva_percent", Money::fromDouble(vat)->toText()},
                {"total", totals.total.toText()},
                {"montant_paye", cash ? totals.total.toText() : "0.00"},
                {"reste_a_payer", cash ? "0.00" : totals.total.toText()},
                {"statut", cash ? "PAYEE" : "VALIDEE"},
                {"date_facture", "2026-01-15T10:00:00.000"}};
    }

    // Takes the sale by reference because createSale completes it in place; tests read `sale_uuid`
    // from it afterwards.
    static Json record(Json& payload) { return awaitTask(FactureRepository::instance().createSale(payload)); }

    // Works on a copy and returns the message of the exception, which is the refusal code.
    // "recorded" matches no code, so a sale that goes through by mistake shows up in the
    // comparison.
    static std::string refusalOf(Json payload)
    {
        try {
            awaitTask(FactureRepository::instance().createSale(payload));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "recorded";
    }

    static qint64 rowsOf(const char* resource) { return countWhere("local_entities", "resource", resource); }

    // Gives null for an unknown uuid instead of throwing, so a test can check is_object() and
    // report which row is absent.
    static Json payloadOf(const std::string& entityUuid)
    {
        const auto found = rows("SELECT payload FROM local_entities WHERE entity_uuid = ?", sqlArgs(entityUuid));
        return found.empty() ? Json(nullptr) : Json::parse(found.front().at("payload").get<std::string>());
    }

    // Empty when the key does not exist, which differs from a ticket with empty text.
    static std::optional<QString> lastTicket()
    {
        return PreferencesStore::instance().getString(PosService::kLastTicketKey);
    }

    // Reads the stock held in memory, not the movement rows, so it shows whether the sale was
    // counted there.
    static double stockOf(const char* product) { return StockFacade::getStockByProductUuid(product); }
};

// One cash sale: the sale row with its queue and acknowledgement rows, one
// movement per product counted from the stock shown, the cash receipt, the
// last ticket and one sync request; the amounts add up to the cent.
TEST_F(FactureRepositoryTest, RecordsACashSaleWithItsMovementsAndReceipt)
{
    awaitTask(PosSession::setCaisseAsync(registerRecord()));
    Json payload = sale({{kSoap, 1, "60"}, {kRice, 2, "20"}}, 30, 16);
    const Json result = record(payload);

    const std::string localId = result.at("local_id");
    const std::string u = payload.at("sale_uuid");
    // The sale row's id and the sale's uuid are the same value, so either finds the row.
    EXPECT_EQ(u, localId);
    // The returned document equals the caller's own, including the fields added while recording.
    EXPECT_EQ(result.at("payload"), payload);
    const Json stored = payloadOf(u);
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"sous_total", "100.00"}, {"remise", "30.00"}, {"taxe", "11.20"}, {"total", "81.20"},
             {"montant_paye", "81.20"}, {"reste_a_payer", "0.00"}, {"statut", "PAYEE"}})
        EXPECT_EQ(stored.at(key), value) << key;
    // The receipt's uuid is derived from the sale's, so the sale can name it and a test can find
    // it without a search.
    EXPECT_EQ(stored.at("caisse_mouvement_uuid"), "caisse:sale:" + u);
    EXPECT_EQ(stored.at("stock_movement_created"), true);
    EXPECT_EQ(stored.at("stock_movement_count"), 2);
    EXPECT_EQ(stored.at("caisse_movement_created"), true);

    EXPECT_EQ(rowsOf("sales"), 1);
    EXPECT_EQ(storedRow(localId).at("sync_status"), "pending");
    const auto queued = rows("SELECT depends_on FROM sync_queue WHERE type = 'sale' AND local_id = ?", sqlArgs(localId));
    ASSERT_EQ(queued.size(), 1u);
    // The register comes first, then the products in cart order; these are the records the sale
    // refers to.
    EXPECT_EQ(Json::parse(queued[0].at("depends_on").get<std::string>()), Json::array({kRegister, kSoap, kRice}));
    EXPECT_EQ(countWhere("sync_ack", "type", "sale"), 1);

    for (const auto& [product, quantity] : std::vector<std::pair<const char*, int>>{{kSoap, 1}, {kRice, 2}}) {
        const Json movement = payloadOf("pos:sale:" + u + ":produit:" + product);
        ASSERT_TRUE(movement.is_object()) << product;
        EXPECT_EQ(movement.at("type"), "VENTE");
        EXPECT_EQ(movement.at("quantite"), quantity);
        // Stock before and after are stored with the movement: soap goes from 10 to 9, rice from
        // 10 to 8.
        EXPECT_EQ(movement.at("stock_avant"), 10);
        EXPECT_EQ(movement.at("stock_apres"), 10 - quantity);
        EXPECT_EQ(movement.at("reference"), "LOCAL-1768471200000");
        EXPECT_EQ(movement.at("caisse_uuid"), kRegister);
        EXPECT_EQ(stockOf(product), 10 - quantity); // counted at once, before any rebuild
    }
    const Json receipt = payloadOf("caisse:sale:" + u);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt.at("type"), "ENCAISSEMENT_VENTE");
    EXPECT_EQ(receipt.at("montant"), "81.20");
    EXPECT_EQ(receipt.at("caisse_uuid"), kRegister);
    EXPECT_EQ(countWhere("sync_queue", "type", "stock_movement"), 5); // three entries of stock, two sale lines
    EXPECT_EQ(countWhere("sync_queue", "type", "cash_movement"), 1);
    // One request covers the sale, its two movements and the receipt, although they are separate
    // queue entries.
    EXPECT_EQ(scheduled, 1);

    const std::optional<FactureResponse> ticket = awaitTask(PosService().loadLastTicket());
    ASSERT_TRUE(ticket.has_value());
    // No server id exists yet, so the ticket has 0 and is recognised by its local number.
    EXPECT_EQ(ticket->id, 0);
    EXPECT_EQ(ticket->numero, "LOCAL-1768471200000");
    EXPECT_EQ(ticket->raw.at("local_id"), localId);
    // The sale document sits under `data`, with `local_id` beside it. The flag shows that the
    // ticket was saved with the fields that recording added.
    EXPECT_EQ(ticket->raw.at("data").at("caisse_movement_created"), true);
    EXPECT_FALSE(loggedEventsNamed("TRC_MARK_DIRTY").empty());
}

// Card and mobile money: recorded without cash receipt, waiting for the payment.
TEST_F(FactureRepositoryTest, CardSaleWaitsForItsPayment)
{
    Json payload = sale({{kSoap, 1, "50"}}, 0, 0, false);
    // A payment entry is given on purpose; it must not be stored as money received, so the saved
    // list is empty.
    payload["paiements"] = Json::array({{{"mode", "CARTE"}}});
    record(payload);
    const Json stored = payloadOf(payload.at("sale_uuid"));
    EXPECT_EQ(stored.at("statut"), "VALIDEE");
    EXPECT_EQ(stored.at("montant_paye"), "0.00");
    EXPECT_EQ(stored.at("reste_a_payer"), "50.00");
    EXPECT_EQ(stored.at("paiements"), Json::array());
    EXPECT_EQ(stored.at("caisse_movement_created"), false);
    EXPECT_EQ(stored.at("caisse_movement_pending_vexo"), true);
    EXPECT_EQ(rowsOf("caisse_movements"), 0);
    // The goods leave the stock although the payment is still open: three entries from the setup
    // plus one sale movement.
    EXPECT_EQ(rowsOf("stock_movements"), 4);
}

// Demo sales stay on the device: no queue row for the sale or its movements,
// no sync request, also when only the sale says it is demo data.
TEST_F(FactureRepositoryTest, DemoSalesAreNeverQueued)
{
    // Taken after the setup, whose stock entries are already in the queue; the later checks look
    // for no change, not for an empty queue.
    const qint64 queuedBefore = count("sync_queue");
    Json flagged = sale({{kSoap, 1, "50"}});
    // Demo mode is still off here, so the flag on the sale alone has to keep it local.
    flagged["is_demo"] = true;
    record(flagged);
    EXPECT_EQ(count("sync_queue"), queuedBefore);
    // The sale, its stock movement and its cash receipt must agree; one of them marked as pending
    // could be sent without the others.
    for (const std::string& uuid : {std::string(flagged.at("sale_uuid")),
                                   "pos:sale:" + flagged.at("sale_uuid").get<std::string>() + ":produit:" + kSoap,
                                   "caisse:sale:" + flagged.at("sale_uuid").get<std::string>()}) {
        const auto status = rows("SELECT sync_status FROM local_entities WHERE entity_uuid = ?", sqlArgs(uuid));
        ASSERT_EQ(status.size(), 1u) << uuid;
        EXPECT_EQ(status[0].at("sync_status"), "sandbox_only") << uuid;
    }

    setDemoMode(true);
    Json inDemo = sale({{kRice, 1, "50"}});
    record(inDemo);
    // The sale itself carries no flag this time, so the mark comes from the demo mode of the app.
    EXPECT_EQ(payloadOf(inDemo.at("sale_uuid")).at("data_mode"), "demonstration");
    EXPECT_EQ(count("sync_queue"), queuedBefore);
    EXPECT_EQ(scheduled, 0);
}

// Each refusal leaves no sale row, no movement and no last ticket.
TEST_F(FactureRepositoryTest, RefusalsWriteNothing)
{
    Json noLines = sale({{kSoap, 1, "50"}});
    noLines["lignes"] = Json::array();
    Json notAMap = sale({{kSoap, 1, "50"}});
    // A line that is a number and not an object gets its own code, apart from an empty list.
    notAMap["lignes"] = Json::array({5});
    Json zero = sale({{kSoap, 0, "50"}});
    Json comma = sale({{kSoap, 1, "50"}});
    // A quantity with a decimal comma is refused here, although the printed invoice accepts the
    // same text.
    comma["lignes"][0]["quantite"] = "1,5";
    Json noProduct = sale({{kSoap, 1, "50"}});
    // What remains are names and amounts, so this shows that a product is not looked up by its
    // name.
    for (const char* key : {"produit_uuid", "product_uuid", "product_uuid_resolved", "produit_id", "code"})
        noProduct["lignes"][0].erase(key);
    Json noRegister = sale({{kSoap, 1, "50"}});
    for (const char* key : {"caisse_uuid", "caisse", "caisse_id"})
        noRegister.erase(key);
    // The cash payment also names the register, so the sale would still have one if the list
    // stayed.
    noRegister["paiements"] = Json::array();

    const struct {
        Json payload;
        const char* code;
    } cases[] = {
        {noLines, "SALE_BLOCKED_NO_LINES"},
        {notAMap, "SALE_BLOCKED_INVALID_LINE"},
        {zero, "SALE_BLOCKED_INVALID_QUANTITY"},
        {comma, "SALE_BLOCKED_INVALID_QUANTITY"},
        {noProduct, "SALE_BLOCKED_UNRESOLVABLE_PRODUCT"},
        {noRegister, "CAISSE_NOT_INITIALIZED"},
    };
    for (const auto& c : cases) {
        // refusalOf takes a copy, so the prepared sale is not altered by the attempt.
        EXPECT_EQ(refusalOf(c.payload), c.code);
        // The register refusal is logged under another name than the code it throws; the other
        // codes serve for both.
        EXPECT_FALSE(loggedEventsNamed(c.code == std::string("CAISSE_NOT_INITIALIZED") ? "POS_BLOCKED_NO_CAISSE" : c.code)
                         .empty())
            << c.code;
    }
    EXPECT_EQ(rowsOf("sales"), 0);
    // These are the three entries from the setup, so the refused sales added none.
    EXPECT_EQ(rowsOf("stock_movements"), 3);
    EXPECT_EQ(rowsOf("caisse_movements"), 0);
    EXPECT_FALSE(lastTicket().has_value());
}

// A cash step that fails undoes the whole sale, puts the previous last ticket
// back and keeps the stock shown as it was.
TEST_F(FactureRepositoryTest, FailedCashStepRollsEverythingBack)
{
    // A ticket from an earlier sale, written as raw text so that the check can compare it
    // character for character.
    PreferencesStore::instance().setString(PosService::kLastTicketKey, QStringLiteral(R"({"data":{"numero":"LOCAL-1"}})"));
    // Makes SQLite reject the cash receipt while the other inserts succeed, so the failure comes
    // halfway through the sale. A temporary trigger belongs to the connection that created it and
    // vanishes with that connection.
    exec("CREATE TEMP TRIGGER fail_receipt BEFORE INSERT ON local_entities WHEN NEW.resource = 'caisse_movements' "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const qint64 queuedBefore = count("sync_queue");

    // The caller gets the code of the step that failed, not the trigger's own message.
    EXPECT_EQ(refusalOf(sale({{kSoap, 2, "50"}, {kRice, 1, "50"}})), "SALE_CAISSE_MOVEMENT_FAILED");

    std::vector<std::string> order;
    // Other events may stand in between, so only these three are picked out; their order shows
    // that the rollback is reported after the failure.
    for (const std::string& code : loggedEventCodes()) {
        if (code == "SALE_CAISSE_MOVEMENT_FAILED" || code == "SALE_STOCK_MOVEMENT_PIPELINE_FAILED" ||
            code == "SALE_LOCAL_ROLLBACK_DONE")
            order.push_back(code);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"SALE_CAISSE_MOVEMENT_FAILED", "SALE_STOCK_MOVEMENT_PIPELINE_FAILED",
                                               "SALE_LOCAL_ROLLBACK_DONE"}));
    // Both stock movements had already been written when the receipt failed, so the rollback
    // really has rows to undo.
    EXPECT_EQ(loggedEventsNamed("SALE_STOCK_MOVEMENT_PIPELINE_FAILED")[0].at("created_movements"), 2);
    EXPECT_EQ(rowsOf("sales"), 0);
    EXPECT_EQ(rowsOf("stock_movements"), 3);
    EXPECT_EQ(count("sync_queue"), queuedBefore);
    EXPECT_EQ(lastTicket(), QStringLiteral(R"({"data":{"numero":"LOCAL-1"}})"));
    EXPECT_EQ(stockOf(kSoap), 10);
    bool marked = false;
    // The rollback also asks for a stock rebuild, so what is held in memory is brought back in
    // line with the rows.
    for (const Json& mark : loggedEventsNamed("TRC_MARK_DIRTY"))
        marked = marked || mark.at("reason") == "sale_rollback";
    EXPECT_TRUE(marked);
    EXPECT_EQ(scheduled, 0);

    // Without a previous ticket, the key goes away again.
    PreferencesStore::instance().remove(PosService::kLastTicketKey);
    // The trigger is still in place, so this sale fails in the same way, now with no earlier
    // ticket to restore.
    EXPECT_EQ(refusalOf(sale({{kOil, 1, "50"}})), "SALE_CAISSE_MOVEMENT_FAILED");
    EXPECT_FALSE(lastTicket().has_value());
}

// A customer known only here whose creation left the queue is queued again
// (type "clients"), once; one still waiting in the queue is not.
TEST_F(FactureRepositoryTest, LocalCustomerCreationIsQueuedAgain)
{
    // Pending but without a queue entry: nothing would send this customer, and a sale referring to
    // it could not be matched on the server.
    putRow({"client-row-1", "clients", Json{{"client_uuid", "c-1"}, {"nom", "Awa"}}.dump(), "pending",
            std::string("c-1")});
    putRow({"client-row-2", "clients", Json{{"client_uuid", "c-2"}, {"nom", "Bin"}}.dump(), "pending",
            std::string("c-2")});
    // The second customer's creation still waits, under the type "client" and not "clients"; both
    // spellings must be recognised as a waiting creation.
    awaitTask(syncQueue().insertSyncItem("create", "sync-c2", "client-row-2", Json{{"client_uuid", "c-2"}}, "client"));

    // The second round sells to the same customers again and must add nothing, since the first
    // creation is back in the queue by then.
    for (int i = 0; i < 2; ++i) {
        for (const char* row : {"client-row-1", "client-row-2"}) {
            Json payload = sale({{kSoap, 1, "10"}});
            // A customer without a server id is named by a negative number derived from its row
            // id, and the repository has to find the row from that number.
            payload["client_id"] = EntityResolver::localNegativeIdFromUuid(QString::fromLatin1(row));
            record(payload);
        }
    }
    const auto requeued = rows("SELECT local_id, type FROM sync_queue WHERE type IN ('client', 'clients') ORDER BY local_id");
    ASSERT_EQ(requeued.size(), 2u);
    EXPECT_EQ(requeued[0].at("local_id"), "client-row-1");
    EXPECT_EQ(requeued[0].at("type"), "clients");
    EXPECT_EQ(requeued[1].at("type"), "client");

    // A new customer object without an id is created first.
    Json withObject = sale({{kRice, 1, "10"}});
    withObject["client"] = {{"nom", "Chantal"}, {"telephone", "0990000000"}};
    record(withObject);
    // Two customers were put in at the start; the third was created from the object in the sale.
    EXPECT_EQ(rowsOf("clients"), 3);
}

// Two lines of one product are one movement of their summed quantity; lines
// given under `lines` are stored normalised under `lignes`.
TEST_F(FactureRepositoryTest, LinesOfOneProductMakeOneMovement)
{
    // The same product twice: 2 + 3 = 5 must leave as one movement, taking the stock from 10 to 5.
    Json payload = sale({{kSoap, 2, "10"}, {kSoap, 3, "10"}});
    payload["lines"] = payload["lignes"];
    payload.erase("lignes");
    // Copied before recording, to show afterwards that the caller's `lines` were not rewritten.
    const Json given = payload["lines"];
    record(payload);
    const std::string u = payload.at("sale_uuid");
    EXPECT_EQ(payload.at("lines"), given);
    EXPECT_EQ(payload.at("lignes").size(), 2u);
    // Counts the lines covered, not the movements: two lines, although one movement row was
    // written.
    EXPECT_EQ(payload.at("stock_movement_count"), 2);
    EXPECT_EQ(payload.at("stock_movement_created"), true);
    const Json movement = payloadOf("pos:sale:" + u + ":produit:" + kSoap);
    EXPECT_EQ(movement.at("quantite"), 5);
    EXPECT_EQ(movement.at("stock_avant"), 10);
    EXPECT_EQ(movement.at("stock_apres"), 5);
    EXPECT_EQ(rowsOf("stock_movements"), 4);
    EXPECT_EQ(stockOf(kSoap), 5);
}

// The stock counted at once after each sale equals a full rebuild of the same
// file, product by product, and no rebuild is asked for.
TEST_F(FactureRepositoryTest, StockAfterSalesEqualsAFullRebuild)
{
    // The batches cover a single line, several products, sales in a row, one product on two lines
    // and a sale of more than the stock holds.
    const std::vector<std::vector<CartLine>> sales[] = {
        {{{kSoap, 1, "10"}}},
        {{{kSoap, 2, "10"}, {kRice, 3, "5"}}, {{kRice, 1, "5"}, {kOil, 4, "7"}}},
        {{{kOil, 1, "7"}}, {{kOil, 1, "7"}}, {{kSoap, 12, "10"}}, {{kRice, 2, "5"}, {kRice, 1, "5"}}},
    };
    for (const auto& batch : sales) {
        for (const auto& cart : batch) {
            Json payload = sale(cart);
            record(payload);
        }
        // Taken before the rebuild, so it holds what the sales themselves subtracted; the rebuilt
        // map is then worked out anew and must be equal.
        const StockFacade::StockMap applied = StockFacade::getStockMapByProductUuid();
        awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded({QStringLiteral("stock")}, QStringLiteral("test"),
                                                                      true));
        const StockFacade::StockMap rebuilt = StockFacade::getStockMapByProductUuid();
        EXPECT_EQ(applied, rebuilt);
        EXPECT_TRUE(MemoryCacheService::instance().localMouvements().empty());
    }
    // 10 - 1 - 2 - 12 = -5: a sale above the stock is recorded, and the stock goes below zero
    // instead of stopping at 0.
    EXPECT_EQ(stockOf(kSoap), 10 - 1 - 2 - 12);
    // With stock in memory no rebuild is queued behind the next sale.
    for (const Json& event : loggedEventsNamed("TRC_MARK_DIRTY"))
        EXPECT_NE(event.at("reason"), "facture_repository_after_sale");
}

// Without stock in memory the sale asks for the rebuild instead.
TEST_F(FactureRepositoryTest, RebuildsWhenNoStockIsLoaded)
{
    // Drops the stock held in memory, so the sale has no figure to subtract from and must not
    // invent one.
    MemoryCacheService::instance().clearAll();
    Json payload = sale({{kRice, 4, "10"}});
    record(payload);
    EXPECT_TRUE(MemoryCacheService::instance().localMouvements().empty());
    bool started = false;
    // The reason separates the rebuild asked for by the sale from other signals in the log.
    for (const Json& event : loggedEventsNamed("TRC_SIGNAL_RECEIVED"))
        started = started || event.at("reason") == "facture_repository_after_sale";
    EXPECT_TRUE(started);
}

// The dashboard figures after a sale, by row status.
TEST_F(FactureRepositoryTest, RewritesTheDashboardFigures)
{
    // A demo sale beside the real one: it must stay out of the figures in normal mode and be the
    // one sale counted in demo mode.
    putRow({"demo-sale", "sales", "{}", "sandbox_only", std::string("demo-sale")});
    Json payload = sale({{kSoap, 1, "60"}, {kRice, 2, "20"}}, 30, 16);
    record(payload);
    const Json cached =
        Json::parse(PreferencesStore::instance().getString(SaleDashboardFigures::kCacheKey).value().toStdString());
    // The three articles in stock are products, not the 27 units left. The balance is the
    // register's opening 1000 plus the receipt of 81.20.
    const Json expected = {{"produits", 3},
                           {"articles_en_stock", 3},
                           {"factures", 1},
                           {"pending_local_sales", awaitTask(entities().countEntitiesNotSynced("sales"))},
                           {"pending_local_products", 0},
                           {"pending_local_stock_movements",
                            awaitTask(entities().countEntitiesNotSynced("stock_movements"))},
                           {"pending_local_caisse_movements", 1},
                           {"solde_caisses", 1081.2}};
    EXPECT_EQ(cached, (Json{{"data", {{"kpis", expected}, {"lowStocks", Json::array()}}}}));
    // Fixed numbers beside the comparison, so that the cached figures and the counted ones cannot
    // agree on a wrong value. The five movements are three from the setup and two from the sale.
    EXPECT_EQ(expected.at("pending_local_sales"), 1);
    EXPECT_EQ(expected.at("pending_local_stock_movements"), 5);

    setDemoMode(true);
    ASSERT_TRUE(awaitTask(SaleDashboardFigures::rewrite()));
    const Json demo =
        Json::parse(PreferencesStore::instance().getString(SaleDashboardFigures::kCacheKey).value().toStdString());
    EXPECT_EQ(demo.at("data").at("kpis").at("factures"), 1);
    // The three products are ordinary synced rows, so demo mode does not count them.
    EXPECT_EQ(demo.at("data").at("kpis").at("produits"), 0);
}

// How the products were found is logged once per sale, naming every line,
// instead of once per line.
TEST_F(FactureRepositoryTest, LogsHowItsProductsWereFoundOncePerSale)
{
    // Counted first, because the log may already hold such events from the setup.
    const std::size_t before = loggedEventsNamed("UUID_RESOLUTION_SOURCE").size();
    Json payload = sale({{kSoap, 1, "10"}, {kRice, 2, "5"}, {kOil, 1, "7"}});
    record(payload);
    const std::vector<Json> logged = loggedEventsNamed("UUID_RESOLUTION_SOURCE");
    ASSERT_EQ(logged.size(), before + 1);
    EXPECT_EQ(logged.back().at("sale_uuid"), payload.at("sale_uuid"));
    // The lines appear in cart order, with the way each product was found and its uuid.
    EXPECT_EQ(logged.back().at("lines"), (Json{{{"source", "sync"}, {"uuid", kSoap}},
                                              {{"source", "sync"}, {"uuid", kRice}},
                                              {{"source", "sync"}, {"uuid", kOil}}}));
}

// The last ticket and the dashboard figures are rewritten after every sale
// without rewriting the whole preferences file, and read back as before.
TEST_F(FactureRepositoryTest, PerSaleFiguresStayOutOfTheMainPreferencesFile)
{
    // Two sales, so that the second has to replace a ticket and figures that already exist.
    for (const char* price : {"10", "20"}) {
        Json payload = sale({{kSoap, 1, price}});
        record(payload);
    }
    QFile main(PreferencesStore::instance().filePath());
    // If the main file cannot be opened it is treated as empty, which also means that the keys are
    // not in it.
    const QByteArray text = main.open(QIODevice::ReadOnly) ? main.readAll() : QByteArray();
    EXPECT_FALSE(text.contains(PosService::kLastTicketKey));
    EXPECT_FALSE(text.contains(SaleDashboardFigures::kCacheKey));
    // A new store has to load from disk, so this proves that the values were saved and not merely
    // kept in memory.
    PreferencesStore reread;
    const Json ticket = Json::parse(reread.getString(PosService::kLastTicketKey).value().toStdString());
    // 20.00 is the total of the second sale, so the newer ticket has replaced the first.
    EXPECT_EQ(ticket.at("data").at("total"), "20.00");
    EXPECT_TRUE(reread.getString(SaleDashboardFigures::kCacheKey).has_value());
}

// An electronic payment is pending for true, 1 and "true" in any case.
TEST(FactureRepositoryTicket, PendingElectronicPayment)
{
    // Blanks around the text are ignored. Other values that might pass for yes, such as 2 or
    // "yes", do not count.
    const std::vector<std::pair<Json, bool>> cases = {
        {true, true}, {1, true}, {" TRUE ", true}, {"true", true}, {false, false}, {0, false},
        {2, false},   {"yes", false}, {nullptr, false},
    };
    for (const auto& [flag, pending] : cases)
        EXPECT_EQ(FactureRepository::_isPendingVexoSale({{"payment_pending_vexo", flag}}), pending) << flag.dump();
    // A sale without the key is not pending.
    EXPECT_FALSE(FactureRepository::_isPendingVexoSale(Json::object()));
}

// The ticket fields complete what is missing and never replace a caller's
// totals by the sum of the lines.
TEST_F(FactureRepositoryTest, TicketFieldsCompleteTheSale)
{
    // A sale with almost nothing filled in. The 7 is not an object and is dropped, leaving one
    // line of 3 x 2.5 = 7.50; the unit price is read from `prix` and the designation from `nom`.
    Json bare = {{"lines", Json::array({{{"quantite", 3}, {"prix", "2.5"}, {"nom", "Riz"}}, 7})}};
    awaitTask(FactureRepository::_enrichPayloadForLocalTicket(bare));
    EXPECT_TRUE(QString::fromStdString(bare.at("numero")).startsWith("LOCAL-"));
    EXPECT_EQ(bare.at("statut"), "PAYEE");
    EXPECT_EQ(bare.at("lignes").size(), 1u);
    EXPECT_EQ(bare.at("lignes")[0].at("total_ligne"), "7.50");
    EXPECT_EQ(bare.at("lignes")[0].at("prix_unitaire"), "2.50");
    EXPECT_EQ(bare.at("lignes")[0].at("designation"), "Riz");
    EXPECT_EQ(bare.at("sous_total"), "7.50");
    EXPECT_EQ(bare.at("total"), "7.50");
    EXPECT_EQ(bare.at("montant_paye"), "0.00"); // read before the total was known
    EXPECT_EQ(bare.at("paiements")[0].at("mode_paiement"), "ESPECES");

    // The line comes to 100, but after the discount of 30 and 16 % tax the total is 81.20.
    // Replacing it by the sum of the lines would lose the discount and the tax.
    Json discounted = sale({{kSoap, 1, "100"}}, 30, 16);
    // Without payments the entry is built again from the amount paid, hence 81.20 and not 100.
    discounted.erase("paiements");
    // The sale names no customer id, so the id and the uuid are taken from the customer object.
    discounted["client"] = {{"id", -5}, {"client_uuid", "c-9"}};
    awaitTask(FactureRepository::_enrichPayloadForLocalTicket(discounted));
    EXPECT_EQ(discounted.at("total"), "81.20");
    EXPECT_EQ(discounted.at("sous_total"), "100.00");
    EXPECT_EQ(discounted.at("numero"), "LOCAL-1768471200000");
    EXPECT_EQ(discounted.at("paiements")[0].at("montant"), "81.20");
    EXPECT_EQ(discounted.at("client_uuid"), "c-9");
    EXPECT_EQ(discounted.at("client_id"), -5);

    // A customer id that matches no local customer adds no snapshot.
    Json unknown = sale({{kSoap, 1, "100"}});
    unknown["client_id"] = 77;
    awaitTask(FactureRepository::_enrichPayloadForLocalTicket(unknown));
    EXPECT_FALSE(unknown.contains("client"));
}

} // namespace

// The pending figures a sale adds to the kept ones equal a count of the rows
// after each sale: sales in a row, a sale after another writer synchronised
// rows, and a sale after a refused one.
TEST_F(FactureRepositoryTest, PendingFiguresAfterEachSaleEqualACount)
{
    // Compares the three cached figures with a fresh count of the rows; `when` names the step in
    // the failure message.
    const auto expectCounted = [](const char* when) {
        const Json kpis = Json::parse(PreferencesStore::instance().getString(SaleDashboardFigures::kCacheKey).value().toStdString())
                              .at("data")
                              .at("kpis");
        EXPECT_EQ(kpis.at("pending_local_sales"), awaitTask(entities().countEntitiesNotSynced("sales"))) << when;
        EXPECT_EQ(kpis.at("pending_local_stock_movements"),
                  awaitTask(entities().countEntitiesNotSynced("stock_movements")))
            << when;
        EXPECT_EQ(kpis.at("pending_local_caisse_movements"),
                  awaitTask(entities().countEntitiesNotSynced("caisse_movements")))
            << when;
    };
    Json first = sale({{kSoap, 1, "10"}});
    record(first);
    expectCounted("first sale");
    Json second = sale({{kSoap, 1, "10"}, {kRice, 2, "5"}});
    record(second);
    expectCounted("second sale");
    // Changes the rows behind the repository's back. Figures carried over from the second sale
    // would now be too high: after the next sale, one sale and one stock movement are pending,
    // while the receipts, left untouched, come to three.
    exec("UPDATE local_entities SET sync_status = 'synced' WHERE resource IN ('stock_movements', 'sales')");
    Json third = sale({{kOil, 1, "7"}});
    record(third);
    expectCounted("after a synchronisation");
    // The zero quantity makes this sale fail, and it must leave nothing behind in the kept figures
    // that the fourth sale would then add to.
    Json refused = sale({{kOil, 0, "7"}});
    EXPECT_ANY_THROW(awaitTask(FactureRepository::instance().createSale(refused)));
    Json fourth = sale({{kRice, 1, "5"}});
    record(fourth);
    expectCounted("after a refused sale");
}
