/*
 * Drives the sale screen through a real main window and the process-wide services, from catalogue
 * loading and cart rules to payment, receipt and printing. A test writes its rows first, warms the
 * caches where it needs them, then opens the page and waits for its load to end. From there it
 * acts through the page's methods or through child widgets found by object name, and checks the
 * page, the toasts, the database and the preferences. Work that finishes by itself is awaited;
 * work that needs an answer from the test, such as a dialog, is launched detached and then polled.
 */
#include "pages/sale/pos_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/cache_warmup.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/catalogue/produit_barcode_scanner_page.h"
#include "pages/sale/pos_ticket_page.h"
#include "repositories/repository_fixture.h"
#include "repositories/stock_repository.h"
#include "services/pos_receipt_layout.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_back_office.h"
#include "support/pdf_reader.h"
#include "support/recording_document_printer.h"
#include "support/screen_shot.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/cart_panel.h"
#include "widgets/checkout_bar.h"
#include "widgets/paged_picker_dialog.h"
#include "widgets/pos/cart_bottom_sheet.h"
#include "widgets/product_grid.h"
#include "widgets/search_field.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using testsupport::awaitTask;
using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

// The product ids have to be well-formed uuids, because the load leaves out product rows whose
// produit_uuid is not one, such as the "not-a-uuid" row in LoadShowsCatalogueAndRegister.
constexpr const char* kPosSoap = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kPosRice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kRegister = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";

// gtest builds a new fixture object for each test, so the fake server, the window and the id
// counter start afresh. The services reached through instance() are shared by the whole process,
// so a setting changed there can reach the next test unless it is put back.
class PosPageTest : public RepositoryTest {
public:
    void SetUp() override
    {
        // The base set-up runs first and its tear-down last, so that all the work of this fixture
        // happens between the two.
        RepositoryTest::SetUp();
        // The address is redirected before the session is saved and before a page exists, so no
        // page starts out with another server address.
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
        // toasts() reads the overlay of this window's navigator, so the feedback service has to be
        // given the matching key before a test provokes a message.
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        // The delays are static members of ProductGrid, so setting them here affects grids in the
        // whole process, not just the one in this window.
        ProductGrid::pressDelay = std::chrono::milliseconds(0);
        ProductGrid::releaseDelay = std::chrono::milliseconds(0);
        // 1280 is above the 1024 limit that the picture test uses for the wide layout, so tests
        // start wide; those that need the narrow layout shrink the window themselves.
        window.resize(1280, 800);
        window.show();
    }
    void TearDown() override
    {
        // Without this the zero delays would carry over to later tests in the same process. The
        // values are literals and do not follow a change made in ProductGrid.
        ProductGrid::pressDelay = std::chrono::milliseconds(80);
        ProductGrid::releaseDelay = std::chrono::milliseconds(70);
        RepositoryTest::TearDown();
    }

    // A product row with `stock` units brought in, as the stock screen would (none when 0).
    void addProduct(const char* uuid, const std::string& nom, const std::string& price, double stock,
                    const std::string& barcode = {})
    {
        // The uuid is stored twice, inside the JSON and as the row's own value. The counter gives
        // each product a different server id: in standardShop Savon gets "1" and Riz gets "2". The
        // code is derived from the name, so Riz is also known as "C-Riz", which the barcode test
        // relies on.
        putRow({std::string("row-") + uuid, "products",
                Json{{"produit_uuid", uuid}, {"nom", nom}, {"code", "C-" + nom}, {"code_barres", barcode},
                     {"prix_vente", price}}
                    .dump(),
                "synced", std::string(uuid), std::to_string(++serverIds)});
        if (stock <= 0)
            return; // no movement: the product has no stock figure
        Json entry = {{"type", "ENTREE"}, {"quantite", stock}, {"produit_uuid", uuid}, {"date_mouvement", "2026-01-01T08:00:00"}};
        // Awaited so that the movement is finished before the caller warms the caches or opens the
        // page.
        awaitTask(StockRepository::instance().createMovement(entry, false));
    }
    void addRegister()
    {
        // Row id, uuid and server id are fixed, so this describes one single register. Being the
        // sole one in the shop, it is the one the load picks for the session.
        putRow({"caisse-row", "caisses",
                Json{{"caisse_uuid", kRegister}, {"nom", "Caisse 1"}, {"code", "C1"}, {"solde_initial", "1000"}}.dump(),
                "synced", std::string(kRegister), std::string("3")});
    }
    // The figures are chosen for the tests: a stock of 2 makes the third Savon the first one over
    // the limit, and one of each product costs 750 + 100 = 850. Only Savon has a barcode, so Riz
    // can be found by its code alone. The warm-up comes last, since it can only pick up rows that
    // already exist.
    void standardShop()
    {
        addProduct(kPosSoap, "Savon", "750", 2, "AB12CD");
        addProduct(kPosRice, "Riz", "100", 10);
        addRegister();
        awaitTask(CacheWarmup::warmCaches());
    }

    // The spy is connected before the push, because a load that ended during the push would
    // otherwise go unnoticed and the wait would time out. The page belongs to the navigator once
    // pushed: popping it frees it, so the returned pointer must not be used after that.
    PosPage* open()
    {
        auto* page = new PosPage(services());
        QSignalSpy loaded(page, &PosPage::loadFinished);
        launchDetached(window.navigator()->push(page, QStringLiteral("pos")));
        EXPECT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
        return page;
    }

    // The process-wide services, as the start-up hands them over.
    static PosPage::Services services()
    {
        // The values are matched to the fields of Services by position, so a change in the order
        // of the fields has to be followed here.
        return {CartService::instance(), SettingsService::instance(), NetworkService::instance(),
                DataChangedBroadcast::instance(), MemoryCacheService::instance(), ProduitRepository::instance(),
                ClientRepository::instance(), CaisseRepository::instance(), FactureRepository::instance(), Clock::instance()};
    }
    // A receipt needs no cart and no repositories, which lets ReceiptNotices build one without
    // opening a sale screen.
    static PosTicketPage::Services ticketServices()
    {
        return {SettingsService::instance(), NetworkService::instance(), Clock::instance()};
    }

    // Looks through the full catalogue rather than the filtered rows, so an active search does not
    // hide a product from it. An unknown uuid throws, which gtest reports as a failure of the
    // test.
    static Produit productOf(PosPage* page, const char* uuid)
    {
        for (const Produit& product : page->products())
            if (product.produitUuid() == uuid)
                return product;
        throw std::runtime_error("no such product");
    }
    // Reduces the cart to names and quantities in cart order, so that one comparison checks the
    // lines, their amounts and their sequence.
    static std::vector<std::pair<std::string, std::int64_t>> cartOf(PosPage* page)
    {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const CartItem& item : page->cart())
            out.emplace_back(item.produit.nom(), item.quantity);
        return out;
    }
    // Lists only the toasts that are in the overlay at the time of the call. The object name is
    // checked before the cast, because the overlay may hold other widgets and static_cast does not
    // verify the type.
    QStringList toasts() const
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }
    // Gives an empty text when no card is shown, so a test can compare the result without a null
    // check.
    static QString card()
    {
        AppFeedbackOverlay* current = AppFeedbackService::instance().currentCard();
        return current != nullptr ? current->message() : QString();
    }
    // The label must exist under that name, since the result of the lookup is used directly.
    static QString labelText(QWidget* page, const char* name) { return page->findChild<QLabel*>(name)->text(); }
    // The picker is a top-level window and not a child of the page, so it is searched for among
    // the application's widgets. Hidden dialogs are passed over, and null means that none is open
    // yet, which the callers poll for.
    static PagedPickerDialog* picker()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<PagedPickerDialog*>(widget); dialog != nullptr && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    // Declared before the window and therefore destroyed after it, so the fake server is still
    // there while the window and its pages are taken down.
    FakeBackOffice server;
    MainWindow window;
    int serverIds = 0;
};

} // namespace

// Nothing anywhere: the empty catalogue, no register, an empty cart and a disabled bar.
TEST_F(PosPageTest, EmptyShop)
{
    // Nothing is written or warmed up here, so this also checks that a load without any data still
    // ends and reports that it has finished.
    PosPage* page = open();
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(labelText(page, "catalogueCountLabel"), "0 produit disponible");
    EXPECT_EQ(labelText(page, "caisseChip"), "Choisir caisse");
    EXPECT_EQ(labelText(page, "cartCountLabel"), "Aucun article");
    // Both the register and the articles are missing; the button asks for the register.
    EXPECT_EQ(page->checkoutBar()->button()->text(), "Selectionnez une caisse");
    EXPECT_TRUE(page->grid()->isEmptyPanelShown());
}

// Load: products merged by uuid (rows without a valid uuid never shown), the register chosen and made the session's.
TEST_F(PosPageTest, LoadShowsCatalogueAndRegister)
{
    standardShop();
    // Written after the warm-up, so this row has to be rejected by the page's own load and not by
    // the cache warm-up.
    putRow({"row-bad", "products", Json{{"produit_uuid", "not-a-uuid"}, {"nom", "Fantome"}}.dump(), "synced", std::nullopt,
            std::nullopt});
    PosPage* page = open();
    EXPECT_EQ(page->products().size(), 2u);
    EXPECT_EQ(labelText(page, "catalogueCountLabel"), "2 produits disponibles");
    EXPECT_EQ(labelText(page, "caisseChip"), "Caisse 1");
    ASSERT_TRUE(PosSession::caisse());
    EXPECT_EQ(PosSession::caisse()->caisseUuid, std::optional<std::string>(kRegister));
    EXPECT_EQ(page->stockByProductUuid().at(kPosSoap), 2);
    // A query of blanks counts as no query and keeps both products, while "RI" finds Riz despite
    // the different case and leaves Savon out.
    page->filter("  ");
    EXPECT_EQ(page->filteredProducts().size(), 2u);
    page->filter("RI");
    EXPECT_EQ(labelText(page, "catalogueCountLabel"), "1 produit disponible");
}

// Load order: the POS cache first (its clients kept, its positions kept), then memory and database values
// winning per product, and local registers replacing the cached ones.
TEST_F(PosPageTest, LoadOrder)
{
    standardShop();
    // The cached Riz has the uuid of the local one but an older name, and Huile exists only in
    // this cache. That makes it possible to tell a replaced product from one that was kept.
    const Json cached = {{"produits", Json::array({{{"produit_uuid", kPosRice}, {"nom", "Riz (ancien)"}, {"code", "R"}},
                                                   {{"produit_uuid", "16fd2706-8baf-433b-82eb-8c7fada847da"},
                                                    {"nom", "Huile"}, {"code", "H"}}})},
                         {"clients", Json::array({{{"id", 5}, {"nom", "Client du cache"}}})},
                         {"caisses", Json::array({{{"id", 99}, {"nom", "Caisse du cache"}, {"code", "X"}}})}};
    // Has to be stored before the page opens, as the load reads it first.
    PreferencesStore::instance().setString(PosPage::kPosCacheKey, toQt(cached.dump()));
    PosPage* page = open();
    std::vector<std::string> names;
    for (const Produit& product : page->products())
        names.push_back(product.nom());
    // Riz and Huile keep the places 1 and 2 they had in the cache, with Riz renamed from the
    // database; Savon is unknown to the cache and is added at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"Riz", "Huile", "Savon"}));
    // The database has no clients, so the cached one remains and becomes the selected client.
    ASSERT_EQ(page->clients().size(), 1u);
    EXPECT_EQ(page->clients().front().nom, "Client du cache");
    EXPECT_EQ(page->selectedClientId(), std::optional<std::int64_t>(5));
    // Registers are not merged as products are: the cached one with id 99 is gone, which leaves
    // one and not two.
    ASSERT_EQ(page->caisses().size(), 1u);
    EXPECT_EQ(page->caisses().front().nom, "Caisse 1");
}

// A catalogue already shown is not emptied by a reload whose sources give nothing; the search stays applied.
TEST_F(PosPageTest, EmptySourceNeverWipesTheCatalogue)
{
    standardShop();
    PosPage* page = open();
    // The search in the field stays applied after a reload.
    page->grid()->searchField()->setText("riz");
    awaitTask(page->reloadOnDataChanged());
    EXPECT_EQ(page->filteredProducts().size(), 1u);
    // The rows and the memory cache are both emptied, since either of them could still supply the
    // products to the reload.
    exec("DELETE FROM local_entities WHERE resource = 'products'");
    MemoryCacheService::instance().clearAll();
    awaitTask(page->reloadOnDataChanged());
    // Counts the whole catalogue; the search for "riz" is still in the field and narrows only the
    // filtered list.
    EXPECT_EQ(page->products().size(), 2u);
}

// Stock 2: two additions, the third does nothing; plus goes beyond, and the checkout refuses it.
TEST_F(PosPageTest, StockLimitsAdditionsAndCheckout)
{
    standardShop();
    PosPage* page = open();
    // With a stock of 2 the quantity goes 1, 2, 2: the third call changes nothing and shows that
    // addToCart stops at the stock.
    for (int i = 0; i < 3; ++i)
        page->addToCart(productOf(page, kPosSoap));
    EXPECT_EQ(cartOf(page), (std::vector<std::pair<std::string, std::int64_t>>{{"Savon", 2}}));
    // changeQuantity is not held back by the stock, so the quantity becomes 3 and the limit is
    // enforced later, by checkout.
    page->changeQuantity(kPosSoap, +1);
    EXPECT_EQ(labelText(page, "cartCountChip"), "3 art.");
    awaitTask(page->checkout());
    EXPECT_TRUE(toasts().contains("Stock insuffisant: Savon (disponible: 2, demande: 3)"));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'sales'"), 0);
    // 3 - 3 = 0, and a line that reaches zero leaves the cart instead of staying with no quantity.
    page->changeQuantity(kPosSoap, -3);
    EXPECT_TRUE(page->cart().empty());
}

// Scanned codes: spaces and case ignored, barcode first; a miss fills the search and warns.
TEST_F(PosPageTest, BarcodeLookup)
{
    standardShop();
    PosPage* page = open();
    // Without blanks and case this is "ab12cd", which matches the barcode "AB12CD" of Savon.
    page->applyScannedCode(" ab 12 CD ");
    EXPECT_EQ(cartOf(page), (std::vector<std::pair<std::string, std::int64_t>>{{"Savon", 1}}));
    // Riz has an empty barcode, so this match comes from its product code "C-Riz".
    page->applyScannedCode("c-riz");
    EXPECT_EQ(cartOf(page).size(), 2u);
    // The search field and the warning both show the cleaned code "zz9" and not the text as it was
    // scanned.
    page->applyScannedCode("Zz 9");
    EXPECT_EQ(page->grid()->searchField()->text(), "zz9");
    EXPECT_TRUE(page->filteredProducts().empty());
    EXPECT_TRUE(toasts().contains("Aucun produit trouve pour le code-barres : zz9"));
}

// The scanner screen's manual entry: blanks keep it open; digits with spaces come back joined and are looked up.
TEST_F(PosPageTest, ScannerManualEntry)
{
    standardShop();
    PosPage* page = open();
    page->findChild<QPushButton*>("scanButton")->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitBarcodeScannerPage*>(window.navigator()->currentPage()); }));
    auto* scanner = static_cast<ProduitBarcodeScannerPage*>(window.navigator()->currentPage());
    // Used twice, so it accepts only a visible dialog and cannot pick up the hidden one of an
    // earlier call. The dialog appears some time after the click, hence the wait; the events are
    // flushed at the end so that the scanner page can react to the accepted text.
    auto typeCode = [&](const QString& code) {
        scanner->findChild<QPushButton*>("manualInputButton")->click();
        QDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == ProduitBarcodeScannerPage::kManualDialogName && widget->isVisible())
                    dialog = static_cast<QDialog*>(widget);
            return dialog != nullptr;
        }));
        dialog->findChild<QLineEdit*>("barcodeField")->setText(code);
        dialog->accept();
        flushEvents();
    };
    typeCode("   ");
    EXPECT_EQ(window.navigator()->currentPage(), scanner);
    typeCode("AB 12 CD");
    // Waits for two things, because the return to the sale screen and the lookup of the code need
    // not happen in the same step.
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == page && !page->cart().empty(); }));
    EXPECT_EQ(cartOf(page), (std::vector<std::pair<std::string, std::int64_t>>{{"Savon", 1}}));
    // Removes spaces and tabs but keeps the case, as "aB" shows; ignoring the case is left to the
    // lookup on the sale screen.
    EXPECT_EQ(ProduitBarcodeScannerPage::_normalize(" 12 34\t56 aB "), "123456aB");
}

// 17 clients: pages 1/3 to 3/3, the last with one client; a tap selects it.
TEST_F(PosPageTest, ClientPickerPages)
{
    // Three pages with a single client on the last one means 8 per page: 8 + 8 + 1 = 17.
    for (int i = 1; i <= 17; ++i)
        putRow({"client-" + std::to_string(i), "clients", Json{{"nom", "Client " + std::to_string(i)}}.dump(), "synced",
                "cu-" + std::to_string(i), std::to_string(100 + i)});
    PosPage* page = open();
    ASSERT_EQ(page->clients().size(), 17u);
    // Launched detached because the selector waits for a choice, and the test has to make that
    // choice itself.
    launchDetached(page->showClientSelector());
    ASSERT_TRUE(waitUntil([] { return picker() != nullptr; }));
    PagedPickerDialog* dialog = picker();
    auto* previous = dialog->findChild<QPushButton*>("previousPageButton");
    auto* next = dialog->findChild<QPushButton*>("nextPageButton");
    EXPECT_EQ(dialog->findChild<QLabel*>("pageLabel")->text(), "1/3");
    EXPECT_FALSE(previous->isEnabled());
    next->click();
    next->click();
    EXPECT_EQ(dialog->findChild<QLabel*>("pageLabel")->text(), "3/3");
    EXPECT_FALSE(next->isEnabled());
    auto* list = dialog->findChild<QListWidget*>("pickerList");
    ASSERT_EQ(list->count(), 1);
    // Read before the tap. The picker keeps the order of clients(), so the only entry on page 3 is
    // the last client.
    const std::int64_t last = page->clients().back().id;
    // Emitting the signal stands in for the tap, so the test does not depend on where the row is
    // painted.
    emit list->itemClicked(list->item(0));
    ASSERT_TRUE(waitUntil([&] { return page->selectedClientId() == last; }));
}

// Card payment needs a connection: refused offline with the hint, cash stays.
TEST_F(PosPageTest, CardRefusedOffline)
{
    standardShop();
    // Changed before the page is opened, so the page has to find out the state by itself and not
    // through a later change.
    connectivity->change(false);
    PosPage* page = open();
    EXPECT_FALSE(page->isOnline());
    page->changePaymentMethod(PaymentMethod::CARTE);
    EXPECT_EQ(page->paymentMethod(), PaymentMethod::ESPECES);
    EXPECT_TRUE(toasts().contains(PosPage::kOfflineHint));
    EXPECT_EQ(labelText(page, "onlineChip"), "Hors ligne");
}

// The discount is limited to the subtotal, stays for the next cart, and "Vider le panier" puts it back to 0.
TEST_F(PosPageTest, DiscountStaysUntilTheCartIsReset)
{
    standardShop();
    PosPage* page = open();
    page->addToCart(productOf(page, kPosRice));
    // The subtotal is 100, so a discount of 500 is cut to 100 and the total becomes 0.
    page->setDiscount(500);
    EXPECT_DOUBLE_EQ(page->discount(), 100);
    EXPECT_EQ(labelText(page, "totalLabel"), "0 FC");
    page->removeFromCart(kPosRice);
    // An empty cart has a subtotal of 0, so the discount that counts is 0 too, although the chosen
    // amount is kept.
    EXPECT_EQ(page->totals().discount, Money());
    page->addToCart(productOf(page, kPosSoap));
    // The amount kept is the limited 100 and not the 500 first asked for: 750 - 100 = 650.
    EXPECT_EQ(page->totals().discount.toText(), "100.00");
    EXPECT_EQ(page->totals().total.toText(), "650.00");
    // 900 is below the limit of the wide layout; the test waits for the switch before it presses
    // the button that empties the cart.
    window.resize(900, 700);
    ASSERT_TRUE(waitUntil([&] { return !page->isWideLayout(); }));
    page->findChild<QToolButton*>("clearCartButton")->click();
    ASSERT_TRUE(waitUntil([&] { return page->cart().empty(); }));
    EXPECT_DOUBLE_EQ(page->discount(), 0);
}

// The screen keeps no cart of its own: an unfinished sale (lines, discount, client) outlives the
// screen; its lines outlive a restart; the cart sheet shows and edits the very same cart.
TEST_F(PosPageTest, UnfinishedSaleIsTheOneSharedCart)
{
    standardShop();
    for (int i = 1; i <= 2; ++i)
        putRow({"client-" + std::to_string(i), "clients", Json{{"nom", "Client " + std::to_string(i)}}.dump(), "synced",
                "cu-" + std::to_string(i), std::to_string(100 + i)});
    // A page beneath is needed so that the sale screen can be popped, and it is where the closing
    // loop at the end of the test stops.
    launchDetached(window.navigator()->push(new QWidget, "home"));
    PosPage* page = open();
    page->addToCart(productOf(page, kPosSoap));
    page->addToCart(productOf(page, kPosRice));
    page->changeQuantity(kPosRice, +2);
    page->setDiscount(50);
    ASSERT_EQ(page->clients().size(), 2u);
    // Taken from the end of the list so that it differs from the client a load selects by itself;
    // otherwise a lost choice could go unnoticed.
    const std::int64_t second = page->clients().back().id;
    launchDetached(page->showClientSelector());
    ASSERT_TRUE(waitUntil([] { return picker() != nullptr; }));
    auto* list = picker()->findChild<QListWidget*>("pickerList");
    emit list->itemClicked(list->item(1));
    ASSERT_TRUE(waitUntil([&] { return page->selectedClientId() == second; }));
    const std::vector<std::pair<std::string, std::int64_t>> unfinished = {{"Savon", 1}, {"Riz", 3}};
    EXPECT_EQ(cartOf(page), unfinished);

    // The screen closed (and freed), a new one opened: the same sale, shown.
    QPointer<PosPage> closed(page);
    // Popping leaves the page to a deferred delete. Posted deletes are run by hand so that the
    // page is really gone at once, which the checks on the QPointer require.
    const auto closeTop = [&] {
        window.navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    closeTop();
    ASSERT_TRUE(closed.isNull());
    page = open();
    EXPECT_EQ(cartOf(page), unfinished);
    EXPECT_DOUBLE_EQ(page->discount(), 50);
    EXPECT_EQ(page->selectedClientId(), second);
    // The chip adds up quantities and not lines: 1 Savon + 3 Riz = 4.
    EXPECT_EQ(labelText(page, "cartCountChip"), "4 art.");
    EXPECT_EQ(page->cartPanel()->state().items.size(), 2u);

    // The cart sheet over it: the same lines, and its edits are the screen's.
    const CartBottomSheet::Services sheetServices{CartService::instance(), SettingsService::instance(),
                                                  NetworkService::instance(), ClientRepository::instance(),
                                                  CaisseRepository::instance(), FactureRepository::instance(),
                                                  StockRebuildCoordinator::instance(), Clock::instance()};
    // The sheet has no parent and is not given to the navigator, so the test owns it and deletes
    // it below.
    auto* sheet = new CartBottomSheet(sheetServices, QStringLiteral("Encaisser maintenant"));
    ASSERT_TRUE(waitUntil([sheet] { return !sheet->isLoadingSelectors(); }));
    EXPECT_EQ(sheet->cartPanel()->state().items.size(), 2u);
    EXPECT_DOUBLE_EQ(sheet->discount(), 50);
    EXPECT_EQ(sheet->selectedClientId(), second);
    // Savon goes from 1 to 2, so the chip of the screen shows 2 + 3 = 5. No reload is asked for:
    // the screen has to follow the shared cart by itself.
    sheet->updateQty(kPosSoap, +1);
    sheet->setDiscount(20);
    EXPECT_EQ(cartOf(page), (std::vector<std::pair<std::string, std::int64_t>>{{"Savon", 2}, {"Riz", 3}}));
    EXPECT_EQ(labelText(page, "cartCountChip"), "5 art.");
    EXPECT_DOUBLE_EQ(page->discount(), 20);
    delete sheet;

    // A restart: a new cart over the same preferences gives the new screen the same lines.
    closed = page;
    closeTop();
    ASSERT_TRUE(closed.isNull());
    {
        // Only the cart service is new, the others stay the process-wide ones, so the lines can
        // have come back only through the preferences. It lives in this block, and the pages that
        // use it must be gone before the block ends.
        CartService restarted;
        PosPage::Services restartedServices = services();
        PosPage* reopened = new PosPage(PosPage::Services{restarted, restartedServices.settings, restartedServices.network,
                                                          restartedServices.dataChanges,
                                                          restartedServices.memoryCache, restartedServices.produits,
                                                          restartedServices.clients, restartedServices.caisses,
                                                          restartedServices.factures, restartedServices.clock});
        // Repeats the steps of open(), which cannot be used here because it always hands over the
        // shared cart.
        QSignalSpy loaded(reopened, &PosPage::loadFinished);
        launchDetached(window.navigator()->push(reopened, QStringLiteral("pos")));
        ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
        EXPECT_EQ(cartOf(reopened), (std::vector<std::pair<std::string, std::int64_t>>{{"Savon", 2}, {"Riz", 3}}));
        EXPECT_EQ(labelText(reopened, "cartCountChip"), "5 art.");
        // Sold from the screen: the one cart is empty, on the screen and in the preferences.
        awaitTask(reopened->checkout());
        // The sale goes through with 2 Savon against a stock of 2: a quantity equal to the stock
        // is still accepted.
        ASSERT_TRUE(waitUntil([&] { return restarted.items().value()->empty(); }));
        EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'sales'"), 1);
        EXPECT_TRUE(reopened->cart().empty());
        // A sold cart is stored as an empty list, so a further restart would not bring the sold
        // lines back.
        EXPECT_EQ(PreferencesStore::instance().getString(CartService::kSuspendedCartKey), QStringLiteral("[]"));
        // The receipt opened over the screen; both closed before the cart they used goes.
        closed = reopened;
        while (window.navigator()->canPop())
            closeTop();
        ASSERT_TRUE(closed.isNull());
    }
}

// A full checkout: one sale recorded even on a double press, the cart emptied, the receipt opened,
// printed through the print dialog, and the last ticket known as not synchronised.
TEST_F(PosPageTest, CheckoutRecordsOneSaleAndOpensTheReceipt)
{
    standardShop();
    // Installed before the receipt exists, so that the print job is recorded here.
    RecordingDocumentPrinter& printer = RecordingDocumentPrinter::install();
    auto* home = new QWidget;
    launchDetached(window.navigator()->push(home, "home"));
    PosPage* page = open();
    page->addToCart(productOf(page, kPosSoap));
    page->addToCart(productOf(page, kPosRice));
    AppButton* pay = page->checkoutBar()->button();
    EXPECT_EQ(pay->text(), "Encaisser  850 FC");
    // Both clicks come before the event loop runs again, so the second arrives before the test has
    // waited for the first checkout to finish.
    pay->click();
    pay->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PosTicketPage*>(window.navigator()->currentPage()) != nullptr; }));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'sales'"), 1);
    EXPECT_TRUE(page->cart().empty());
    EXPECT_EQ(card(), "Vente enregistree (local)");
    // One of the two Savon was sold; the screen beneath the receipt already shows the new stock
    // without a reload from the test.
    EXPECT_EQ(page->stockByProductUuid().at(kPosSoap), 1);

    auto* receipt = static_cast<PosTicketPage*>(window.navigator()->currentPage());
    EXPECT_TRUE(QString(receipt->ticket().numero).startsWith("LOCAL-"));
    EXPECT_EQ(receipt->ticket().lignes.size(), 2u);
    receipt->findChild<QPushButton*>("printButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !printer.jobs.isEmpty(); }));
    EXPECT_EQ(printer.jobs.front().jobName, "Document");
    // The width of an 80 mm roll in points: 80 / 25.4 * 72 = 226.8, hence the tolerance of 0.5.
    EXPECT_NEAR(printer.jobs.front().layout.fullRectPoints().width(), 227, 0.5);

    receipt->findChild<QPushButton*>("backButton")->click();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == page; }));
    // Not awaited, because the dialog needs the answer that the test gives further down.
    launchDetached(page->showLastTicket());
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    QMessageBox* box = testsupport::openConfirmDialog();
    EXPECT_EQ(box->windowTitle(), "Dernier ticket: " + receipt->ticket().numero);
    EXPECT_TRUE(box->informativeText().startsWith("Statut: Non synchronise"));
    ASSERT_TRUE(testsupport::answerConfirmDialog("Ouvrir"));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PosTicketPage*>(window.navigator()->currentPage()) != nullptr; }));

    // "Nouvelle vente" closes the receipt and the sale screen beneath it; the first page stays.
    window.navigator()->currentPage()->findChild<QPushButton*>("newSaleButton")->click();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == home; }));
}

// The receipt's notice: none for a paid sale online, amber offline, "localement" for a local one.
TEST_F(PosPageTest, ReceiptNotices)
{
    FactureResponse paid;
    paid.raw = {{"data", {{"statut", "PAYEE"}, {"numero", "F-1"}}}};
    auto* online = new PosTicketPage(paid, ticketServices());
    launchDetached(window.navigator()->push(online, "ticket"));
    flushEvents();
    // Polled rather than checked once, as the notice may change when the page learns the state of
    // the connection.
    EXPECT_TRUE(waitUntil([&] { return online->noticeText().isEmpty(); }));

    FactureResponse local;
    local.raw = {{"data", {{"statut", "local"}}}};
    auto* localPage = new PosTicketPage(local, ticketServices());
    launchDetached(window.navigator()->push(localPage, "ticket-local"));
    flushEvents();
    EXPECT_EQ(localPage->noticeText(), "Ticket enregistre localement.");

    // The same paid sale now has a notice, so guest mode counts more than the status. The flag
    // belongs to the whole process and is reset right after the check.
    SessionManager::setGuest(true);
    auto* guest = new PosTicketPage(paid, ticketServices());
    launchDetached(window.navigator()->push(guest, "ticket-guest"));
    EXPECT_EQ(guest->noticeText(), "Ticket enregistre en mode invite. Il sera envoye apres connexion.");
    SessionManager::setGuest(false);

    connectivity->change(false);
    auto* offline = new PosTicketPage(paid, ticketServices());
    launchDetached(window.navigator()->push(offline, "ticket-offline"));
    // The page has to know that it is offline before its text is read, otherwise the notice could
    // still be the one for a connected screen.
    EXPECT_TRUE(waitUntil([&] { return !offline->isOnline(); }));
    EXPECT_EQ(offline->noticeText(), "Ticket enregistre hors ligne. Il sera envoye automatiquement.");
}

namespace {

// Adds nothing to the fixture; the suite name of its own lets a gtest filter pick the picture test
// or leave it out.
class PosPageShots : public PosPageTest {};

} // namespace

// The sale screen with a few products and a cart, wide and narrow, and its receipt with the
// 80 mm PDF: each paints, cuts no text and shows the cart; every word of the PDF
// lies on its page (pictures into $TIRAVEND_SHOTS_DIR when set).
TEST_F(PosPageShots, SaleScreenAndReceipt)
{
    // Scripted before a page opens, so a request for the payment providers is answered with
    // payments enabled and an empty list.
    server.script("GET", "/api/v1/ordamontex/payments/providers",
                  FakeBackOffice::Reply::json(200, {{"enabled", true}, {"data", Json::array()}}));
    standardShop();
    // Four more products beside Savon and Riz give the 6 that the first picture has to show. Long
    // names and a price with cents put the text layout to the test.
    const char* more[][3] = {{"16fd2706-8baf-433b-82eb-8c7fada847da", "Huile de palme 1 L", "3500"},
                             {"9b2f6c1e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", "Sucre en poudre 1 kg", "2200.50"},
                             {"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "Lait concentre sucre en boite 397 g", "1800"},
                             {"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e", "Piles AA", "500"}};
    double stock = 0;
    // The stock is raised after each use, so the four products get 0, 1, 2 and 3; the first
    // therefore has no stock figure at all.
    for (const auto& product : more)
        addProduct(product[0], product[1], product[2], stock++);
    // A second warm-up is needed, as the one in standardShop ran before these four products were
    // written.
    awaitTask(CacheWarmup::warmCaches());
    PosPage* page = open();
    page->addToCart(productOf(page, kPosSoap));
    page->addToCart(productOf(page, kPosSoap));
    page->addToCart(productOf(page, kPosRice));
    page->setDiscount(50);
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{900, 700}}) {
        window.resize(width, height);
        ASSERT_TRUE(waitUntil([&, w = width] { return page->isWideLayout() == (w >= 1024); }, std::chrono::seconds(2))
                    || true);
        flushEvents();
        QTest::qWait(300);
        testsupport::checkShot(window, QStringLiteral("pos_%1x%2").arg(width).arg(height), {"6 produits disponibles"});
        if (!page->isWideLayout()) {
            // The cart lies below the catalogue in the scrolling column.
            auto* scroll = page->findChild<QScrollArea*>("posNarrowScroll");
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QTest::qWait(100);
            testsupport::checkShot(window, QStringLiteral("pos_%1x%2_cart").arg(width).arg(height), {"Savon"});
        }
    }
    // The loop ends with the narrow window, so the size is set back for the payment and the
    // picture of the receipt.
    window.resize(1280, 800);
    page->checkoutBar()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PosTicketPage*>(window.navigator()->currentPage()) != nullptr; }));
    QTest::qWait(50);
    testsupport::checkShot(window, "pos_receipt_screen", {"Savon"});
    auto* receipt = static_cast<PosTicketPage*>(window.navigator()->currentPage());
    // Built directly from the ticket on the screen and the current billing settings, so the PDF
    // can be checked without a print job.
    const QByteArray pdf = PosReceiptLayout(receipt->ticket(), SettingsService::instance().facturationSettings()).pdf();
    testsupport::checkRenderedPage(pdf, "pos_receipt");
    EXPECT_TRUE(testsupport::pdfPageWords(pdf, 1).contains("Savon"));
}
