/*
 * Seeds the local entity store with demo data through the sandbox service and checks what it
 * leaves in the rows, the preference keys and the active notifier. A test picks a template by
 * code, applies it, then reads the rows back in write order, so positions in those lists link
 * clients, products, sales and payments. Later tests run a second application, an exit or a reset
 * over the existing state. The service and the preferences are singletons shared by the tests, so
 * each test needs a start without demo state. Tasks are awaited to their end before anything is
 * read.
 */
#include "services/sandbox_service.h"

#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/values/sandbox_keys.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>

using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

// One row with its payload parsed. The id and status also exist inside the payload, so tests can
// compare the column with the copy in the JSON.
struct StoredRow {
    std::string id;
    std::string resource;
    std::string status;
    Json payload;
};

class SandboxServiceTest : public EntityStoreTest {
protected:
    static SandboxService& service() { return SandboxService::instance(); }
    static PreferencesStore& prefs() { return PreferencesStore::instance(); }

    // Returns a reference to the service's own template, not a copy. The code must match a
    // template exactly, because the lookup result is dereferenced.
    static const SandboxActivityTemplate& activity(const char* code)
    {
        const SandboxActivityTemplate* found = SandboxService::templateByCode(code);
        EXPECT_NE(found, nullptr) << code;
        return *found;
    }

    // Every entity row in write order.
    static std::vector<StoredRow> storedRows()
    {
        // The rowid order stands for insertion order here. Without ORDER BY, SQLite promises no
        // order, and the tests that pair rows by position would depend on chance. The payload
        // column holds JSON as text, hence the second parse.
        std::vector<StoredRow> out;
        for (const Json& row : rows("SELECT id, resource, sync_status, payload FROM local_entities ORDER BY rowid"))
            out.push_back({row.at("id").get<std::string>(), row.at("resource").get<std::string>(),
                           row.at("sync_status").get<std::string>(), Json::parse(row.at("payload").get<std::string>())});
        return out;
    }

    // Filters without reordering, so index 2 of "sales" and index 2 of "paiements" are the third
    // sale and its payment. An unknown resource gives an empty list, which at() turns into an
    // exception.
    static std::vector<Json> payloadsOf(const std::string& resource)
    {
        std::vector<Json> out;
        for (const StoredRow& row : storedRows()) {
            if (row.resource == resource)
                out.push_back(row.payload);
        }
        return out;
    }

    // Supplies the time from which the expected ids are recomputed, so it must not advance between
    // applying a template and that calculation.
    FakeClock clock;
};

TEST(SandboxTemplates, SixteenTemplatesWithUniqueCodesAndFullLists)
{
    const auto& list = SandboxService::templates();
    // Fatal on a wrong count, since front() and back() below need a list that isn't empty.
    ASSERT_EQ(list.size(), 16u);
    // Duplicates collapse in a set, so 16 templates leave 16 entries only when no two share a
    // code.
    std::set<QString> codes;
    for (const SandboxActivityTemplate& t : list) {
        codes.insert(t.code);
        EXPECT_EQ(t.productNames.size(), 6) << toStd(t.code);
        EXPECT_EQ(t.categoryNames.size(), 4) << toStd(t.code);
        EXPECT_EQ(t.clientNames.size(), 3) << toStd(t.code);
        EXPECT_EQ(t.supplierNames.size(), 2) << toStd(t.code);
        EXPECT_EQ(t.expenseMotives.size(), 3) << toStd(t.code);
        // Lookup doesn't fold case, so a code with a capital letter would be missed by callers
        // that pass it in lower case.
        EXPECT_EQ(t.code, t.code.toLower());
    }
    EXPECT_EQ(codes.size(), 16u);
    EXPECT_EQ(list.front().code, "boutique_generale");
    EXPECT_EQ(list.front().icon, 0xE59C);
    EXPECT_EQ(list.back().code, "caisse_simple");
    EXPECT_EQ(list.back().label, "Activite de caisse simple");
}

// Codes match exactly: no trimming, no case folding.
TEST(SandboxTemplates, LookupByExactCode)
{
    const struct {
        QString code;
        // Compared by address: a lookup must hand out the element held in templates(), and an
        // equal copy would fail. A null pointer means no match.
        const SandboxActivityTemplate* expected;
    } cases[] = {
        {"boutique_generale", &SandboxService::templates().front()},
        {"caisse_simple", &SandboxService::templates().back()},
        {"pharmacie", &SandboxService::templates().at(2)},
        {"Pharmacie", nullptr},
        {" pharmacie", nullptr},
        {"", nullptr},
        {"inconnu", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SandboxService::templateByCode(c.code), c.expected) << toStd(c.code);
}

// 31 demo rows in the documented order, each under its own UUID, never queued,
// with ids from the counters 1000 to 1030.
TEST_F(SandboxServiceTest, ApplyWritesThirtyOneDemoRowsInOrderWithoutQueue)
{
    awaitTask(service().applyTemplate(activity("boutique_generale")));

    const std::vector<StoredRow> stored = storedRows();
    // 3 clients, 2 suppliers, 4 expense categories, 1 cash register, 6 products with 6 movements,
    // 3 sales with 3 payments and 3 expenses add up to 31.
    ASSERT_EQ(stored.size(), 31u);
    std::vector<std::string> resources;
    for (const StoredRow& row : stored)
        resources.push_back(row.resource);
    // Records come before those that embed or reference them: clients and the cash register before
    // sales, a product just before its movement, a sale just before its payment. Moving a row also
    // changes its id, which follows the position.
    const std::vector<std::string> expectedOrder = {
        "clients", "clients", "clients", "fournisseurs", "fournisseurs",
        "depense_categories", "depense_categories", "depense_categories", "depense_categories", "caisses",
        "products", "stock_movements", "products", "stock_movements", "products", "stock_movements",
        "products", "stock_movements", "products", "stock_movements", "products", "stock_movements",
        "sales", "paiements", "sales", "paiements", "sales", "paiements", "depenses", "depenses", "depenses"};
    EXPECT_EQ(resources, expectedOrder);

    // Keeps the last eight digits of the clock. For 1700000123456 that is 123456, so row 0 expects
    // -(123456 + 1000) = -124456 and row 30 expects -124486.
    const qint64 millis = clock.now().toMSecsSinceEpoch() % 100'000'000;
    for (std::size_t n = 0; n < stored.size(); ++n) {
        const StoredRow& row = stored[n];
        EXPECT_EQ(row.status, "sandbox_only");
        // The cast keeps the sum signed. With an unsigned 64-bit n, the negation would wrap to a
        // huge positive number.
        EXPECT_EQ(row.payload["id"], -(millis + 1000 + static_cast<qint64>(n))) << n;
        EXPECT_EQ(row.id, row.payload["entity_uuid"]) << row.resource;
        EXPECT_EQ(row.payload["sync_status"], "sandbox_only");
    }
    // Demo rows must stay local, so applying a template may not leave any work for
    // synchronisation.
    EXPECT_EQ(count("sync_queue"), 0);
}

// The demo marks come last, in their order, with the batch and the template.
TEST_F(SandboxServiceTest, EveryRecordCarriesTheDemoMarks)
{
    awaitTask(service().applyTemplate(activity("pharmacie")));
    // The list isn't alphabetical, so the comparison below holds only while the JSON type keeps
    // keys in insertion order.
    const std::vector<std::string> marks = {
        "is_demo", "created_for_demo", "demo_sector", "demo_session_id", "demo_module", "is_sandbox", "sandbox",
        "sandbox_batch_id", "sandbox_activity", "sandbox_activity_label", "data_mode", "device_id", "sync_status",
        "created_at", "updated_at", "pending"};
    // The time stored in the preferences must equal created_at in the rows: one timestamp serves
    // the whole application. value() throws if the key was not written.
    const std::string appliedAt = toStd(prefs().getString(SandboxKeys::loadedAt).value());
    std::set<std::string> batches;
    for (const StoredRow& row : storedRows()) {
        const std::vector<std::string> keys = testsupport::keysOf(row.payload);
        // Guards the next line, where stepping back 16 keys from the end would otherwise run past
        // the start of a shorter list.
        ASSERT_GE(keys.size(), marks.size());
        EXPECT_EQ(std::vector<std::string>(keys.end() - static_cast<long>(marks.size()), keys.end()), marks);
        EXPECT_EQ(row.payload["demo_sector"], "pharmacie");
        EXPECT_EQ(row.payload["sandbox_activity_label"], "Pharmacie");
        EXPECT_EQ(row.payload["data_mode"], "demonstration");
        EXPECT_EQ(row.payload["created_at"], appliedAt);
        EXPECT_EQ(row.payload["pending"], false);
        EXPECT_EQ(row.payload["demo_session_id"], row.payload["sandbox_batch_id"]);
        batches.insert(row.payload["sandbox_batch_id"].get<std::string>());
    }
    // One id shared by all rows. This also fails when no rows were read, a case the loop above
    // would pass silently.
    EXPECT_EQ(batches.size(), 1u);
}

TEST_F(SandboxServiceTest, GeneralShopRecordsHaveTheirAmountsAndLinks)
{
    awaitTask(service().applyTemplate(activity("boutique_generale")));

    const std::vector<Json> clients = payloadsOf("clients");
    ASSERT_EQ(clients.size(), 3u);
    // The last digits follow the position: client 0 ends in 10 and client 2 in 12.
    EXPECT_EQ(clients[0]["telephone"], "0555010010");
    EXPECT_EQ(clients[2]["telephone"], "0555010012");
    EXPECT_EQ(payloadsOf("fournisseurs").at(1)["telephone"], "081000002");

    const Json cashRegister = payloadsOf("caisses").at(0);
    EXPECT_EQ(cashRegister["solde_initial"], "250000.00");
    EXPECT_EQ(cashRegister["caisse_uuid"], cashRegister["client_uuid"]);

    const std::vector<Json> products = payloadsOf("products");
    ASSERT_EQ(products.size(), 6u);
    const Json& first = products[0];
    EXPECT_EQ(first["code"], "DEMO-001");
    EXPECT_EQ(first["code_barres"], "DEMOBAR12026");
    // Amounts are strings with two decimals, so the format is checked along with the value. Here
    // 1750.00 is 70 % of the 2500.00 sale price.
    EXPECT_EQ(first["prix_achat"], "1750.00");
    EXPECT_EQ(first["prix_vente"], "2500.00");
    EXPECT_EQ(first["stock"], 24);
    EXPECT_EQ(first["categorie_nom"], "Articles courants");
    EXPECT_EQ(first["description"], "Produit exemple pour Boutique generale");
    // Four category names serve six products, so the list starts again: index 4 falls on 4 % 4 =
    // 0, the category of the first product.
    EXPECT_EQ(products[4]["categorie_nom"], "Articles courants");
    EXPECT_EQ(products[5]["prix_vente"], "10000.00");

    const Json movement = payloadsOf("stock_movements").at(0);
    EXPECT_EQ(movement["produit_uuid"], first["produit_uuid"]);
    // The movement embeds the complete product payload, demo marks included. A copy taken before
    // the product was finished would differ.
    EXPECT_EQ(movement["produit"], first);
    EXPECT_EQ(movement["stock_apres"], 24);
    EXPECT_EQ(movement["type"], "ENTREE");

    const std::vector<Json> sales = payloadsOf("sales");
    ASSERT_EQ(sales.size(), 3u);
    const Json& third = sales[2];
    EXPECT_EQ(third["numero"], "DEMO-VTE-3");
    // The third sale has one line of 3 units at 5500.00, which gives 16500.00. The same amount
    // must appear in the line total, the sale total and the payment.
    EXPECT_EQ(third["total"], "16500.00");
    EXPECT_EQ(third["client"], clients[2]);
    EXPECT_EQ(third["client_uuid"], clients[2]["client_uuid"]);
    EXPECT_EQ(third["caisse"], cashRegister);
    const Json& line = third["lignes"].at(0);
    EXPECT_EQ(line["designation"], "Chargeur telephone");
    EXPECT_EQ(line["quantite"], 3);
    EXPECT_EQ(line["prix_unitaire"], "5500.00");
    EXPECT_EQ(line["total"], "16500.00");
    EXPECT_EQ(third["paiements"].at(0)["montant"], "16500.00");
    // The payment exists twice, nested in the sale and as a row of its own. The separate row
    // points back through sale_uuid.
    const Json payment = payloadsOf("paiements").at(2);
    EXPECT_EQ(payment["sale_uuid"], third["sale_uuid"]);
    EXPECT_EQ(payment["reference"], "DEMO-PAIEMENT-3");

    const std::vector<Json> expenses = payloadsOf("depenses");
    const std::vector<Json> categories = payloadsOf("depense_categories");
    ASSERT_EQ(expenses.size(), 3u);
    // Each amount is 4500 above the last: 8500, 13000, 17500.
    const char* amounts[] = {"8500.00", "13000.00", "17500.00"};
    const char* categoryNames[] = {"Achat marchandises", "Transport", "Fournitures"};
    // Expense k belongs to category k by name and by UUID. Four categories are written for three
    // expenses, so the last one stays without any.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(expenses[k]["montant"], amounts[k]);
        EXPECT_EQ(expenses[k]["categorie_nom"], categoryNames[k]);
        EXPECT_EQ(expenses[k]["depense_categorie_uuid"], categories[k]["depense_categorie_uuid"]);
        EXPECT_EQ(expenses[k]["beneficiaire"], k == 0 ? "Fournisseur exemple" : "Prestataire exemple");
    }
}

TEST_F(SandboxServiceTest, OpeningStockAndCashFollowTheTemplate)
{
    awaitTask(service().applyTemplate(activity("depot_entrepot")));
    std::vector<qint64> stocks;
    for (const Json& product : payloadsOf("products"))
        stocks.push_back(product["stock_initial"].get<qint64>());
    // Stock rises by 4 per product from the template's opening value: 60 + 4 × 5 = 80 for the
    // sixth.
    EXPECT_EQ(stocks, (std::vector<qint64>{60, 64, 68, 72, 76, 80}));
    EXPECT_EQ(payloadsOf("caisses").at(0)["solde_actuel"], "750000.00");

    // Applied over the first demo without an exit. Index 0 below is the new template's product
    // because the earlier rows have been replaced.
    awaitTask(service().applyTemplate(activity("commerce_simple")));
    EXPECT_EQ(payloadsOf("products").at(0)["quantite_stock"], 5);
}

// A second template replaces the first one's rows; real rows stay.
TEST_F(SandboxServiceTest, SecondTemplateReplacesTheFirstAndKeepsRealRows)
{
    // Stored before either application, so the row has to survive both the first cleanup and the
    // replacement.
    putRow({.id = "real-1", .resource = "products", .payload = R"({"nom":"Vrai"})", .entityUuid = "real-1"});
    awaitTask(service().applyTemplate(activity("boutique_generale")));
    awaitTask(service().applyTemplate(activity("alimentation")));

    std::size_t demo = 0;
    for (const StoredRow& row : storedRows()) {
        if (row.id == "real-1")
            continue;
        ++demo;
        EXPECT_EQ(row.payload["demo_sector"], "alimentation");
    }
    // Had the first set stayed, there would be 62. The exact count also rules out a loop that
    // found no demo rows.
    EXPECT_EQ(demo, 31u);
    // Compared as text, so even a rewrite that only changed spacing or key order would fail.
    EXPECT_EQ(storedRow("real-1")["payload"], R"({"nom":"Vrai"})");
    EXPECT_EQ(prefs().getString(SandboxKeys::activityCode), "alimentation");
    EXPECT_EQ(prefs().getString(SandboxKeys::activityLabel), "Alimentation");
}

// The flag, the stored keys and activeNotifier agree after each operation.
TEST_F(SandboxServiceTest, ActiveNotifierFollowsEachOperation)
{
    // Attached before the first operation, since a spy records only signals sent after its
    // creation.
    QSignalSpy changes(&service().activeNotifier(), &BoolNotifier::changed);
    EXPECT_FALSE(service().activeNotifier().value());

    awaitTask(service().applyTemplate(activity("salon_beaute")));
    EXPECT_TRUE(service().activeNotifier().value());
    EXPECT_EQ(prefs().getBool(SandboxKeys::active), true);
    const SandboxStatus status = awaitTask(service().status());
    EXPECT_TRUE(status.active);
    EXPECT_EQ(status.activityCode, "salon_beaute");
    EXPECT_EQ(awaitTask(service().currentActivityLabel()), "Salon de coiffure / beaute");

    awaitTask(service().exitSandbox());
    EXPECT_FALSE(service().activeNotifier().value());
    EXPECT_FALSE(awaitTask(service().loadState()));

    // A change made elsewhere reaches the notifier at the next read.
    prefs().setBool(SandboxKeys::active, true);
    EXPECT_TRUE(awaitTask(service().loadState()));
    EXPECT_TRUE(service().activeNotifier().value());
    // The three signals are on after applying, off after leaving and on after the outside change
    // is read. Reads that confirm the current value, such as status() or the loadState() after
    // leaving, must not signal.
    EXPECT_EQ(changes.count(), 3);
}

// Leaving deletes leftover demo rows and the keys even when the flag is already off.
TEST_F(SandboxServiceTest, ExitWithFlagAlreadyOffStillCleansUp)
{
    putRow({.id = "real-1", .resource = "clients", .entityUuid = "real-1"});
    awaitTask(service().applyTemplate(activity("quincaillerie")));
    // Leaves the rows and the other keys in place with the flag off, a state in which an exit that
    // returned early on the flag would clean up nothing.
    prefs().setBool(SandboxKeys::active, false);

    awaitTask(service().exitSandbox());
    EXPECT_EQ(count("local_entities"), 1);
    // The keys must be gone altogether; a stored false for the flag or an empty label would not
    // pass.
    for (const char* key : {SandboxKeys::active, SandboxKeys::activityCode, SandboxKeys::activityLabel,
                            SandboxKeys::loadedAt})
        EXPECT_FALSE(prefs().contains(key)) << key;
}

// A reset reapplies the stored template with fresh records, or leaves the demo
// when no template has the stored code.
TEST_F(SandboxServiceTest, ResetReappliesKnownCodeOrLeaves)
{
    awaitTask(service().applyTemplate(activity("restaurant_snack")));
    // An application writes a single cash register, so its row is a simple place to read the batch
    // id.
    const std::string firstBatch = payloadsOf("caisses").at(0)["sandbox_batch_id"].get<std::string>();
    awaitTask(service().resetCurrentSandbox());
    EXPECT_EQ(count("local_entities"), 31);
    // A new batch id proves that the rows were written again; the count of 31 would also hold if
    // the reset had done nothing.
    EXPECT_NE(payloadsOf("caisses").at(0)["sandbox_batch_id"], firstBatch);
    EXPECT_TRUE(service().activeNotifier().value());

    // Differs from the real code in letter case alone. The exact lookup finds no template, so the
    // reset ends the demo instead of loading a similar one.
    prefs().setString(SandboxKeys::activityCode, "Restaurant_Snack");
    awaitTask(service().resetCurrentSandbox());
    EXPECT_EQ(count("local_entities"), 0);
    EXPECT_FALSE(prefs().contains(SandboxKeys::activityCode));
    EXPECT_FALSE(service().activeNotifier().value());
}

// The screens' refresh: stock state reset, then the forced rebuild with its
// reason in a safe window, then the data-changed signal; a failing step is skipped.
TEST_F(SandboxServiceTest, RefreshRunsItsStepsInOrderPastFailures)
{
    std::vector<std::string> calls;
    SessionHooks::StockRequest seen;
    SessionHooks::set(SessionHooks::Hook::ResetStockEngine, [&]() -> QCoro::Task<> {
        calls.push_back("reset");
        throw std::runtime_error("engine busy");
        // Never reached, but it makes the lambda a coroutine, so the exception travels through the
        // awaited task instead of leaving the call directly.
        co_return;
    });
    SessionHooks::setStock(SessionHooks::StockHook::Rebuild, [&](SessionHooks::StockRequest request) -> QCoro::Task<> {
        calls.push_back("rebuild");
        seen = request;
        co_return;
    });
    auto& controller = DataChangedBroadcast::instance();
    QSignalSpy dataChanged(&controller, &DataChangedBroadcast::dataChanged);

    awaitTask(service().applyTemplate(activity("centre_formation")));
    // The rebuild is still called after the reset threw; the failure appears in the log and
    // doesn't reach the caller.
    EXPECT_EQ(calls, (std::vector<std::string>{"reset", "rebuild"}));
    EXPECT_EQ(seen.resources, (QStringList{"stock", "products"}));
    EXPECT_EQ(seen.reason, "sandbox_rebuild_seed_data");
    EXPECT_TRUE(seen.force);
    EXPECT_TRUE(seen.waitForSafeWindow);
    EXPECT_EQ(testsupport::lastLoggedEvent("SANDBOX_STOCK_RESET_FAILED")["error"], "engine busy");

    // The broadcast waits for a delay before signalling. Moving the fake clock by that delay fires
    // it without real waiting, and one application must give one signal.
    testsupport::advanceTimers(clock, DataChangedBroadcast::kDefaultDelay);
    EXPECT_EQ(dataChanged.count(), 1);

    // Empties the record of the first run, so the check shows that leaving triggers both steps by
    // itself.
    calls.clear();
    awaitTask(service().exitSandbox());
    EXPECT_EQ(calls, (std::vector<std::string>{"reset", "rebuild"}));
}

// A failing write stops the application and leaves demo mode as it was.
TEST_F(SandboxServiceTest, DatabaseFailureReachesTheCallerWithDemoModeUnchanged)
{
    // Refuses products alone, so the ten rows that precede them in write order are accepted and
    // the failure strikes in the middle of the batch.
    exec("CREATE TRIGGER refuse_products BEFORE INSERT ON local_entities WHEN NEW.resource = 'products' "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    EXPECT_ANY_THROW(awaitTask(service().applyTemplate(activity("boutique_generale"))));
    // The key must be absent, not false: the flag may be written only once the rows are stored.
    EXPECT_FALSE(prefs().contains(SandboxKeys::active));
    EXPECT_FALSE(service().activeNotifier().value());

    exec("DROP TRIGGER refuse_products");
    // Leaving must work after a failed application too, and whatever it had written must be gone
    // afterwards.
    awaitTask(service().exitSandbox());
    EXPECT_EQ(count("local_entities"), 0);
}

} // namespace
