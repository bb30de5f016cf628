/*
 * Drives the cart payment sheet from opening to recorded sale, with the process-wide services, a
 * local database and a fake back office behind it. A test first stores its registers, clients and
 * products, fills the cart, then opens the sheet, which loads its selectors while opening, so rows
 * added later come too late for the preselection. It then acts on the sheet's widgets or
 * coroutines and checks labels, feedback messages, the session's register and the rows of
 * local_entities. Calls that wait for a user's answer are launched detached and followed by
 * polling. Cart, session, settings and guest flag outlive a test, so whatever one changes has to
 * be put back.
 */
#include "widgets/pos/cart_bottom_sheet.h"

#include "core/cache/memory_cache_service.h"
#include "core/network/server_address.h"
#include "core/rebuild/cache_warmup.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"
#include "repositories/repository_fixture.h"
#include "repositories/stock_repository.h"
#include "services/cart_service.h"
#include "services/sale/sale_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/screen_shot.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/pos/bottom_sheet.h"
#include "widgets/pos/pos_calculator_sheet.h"
#include "widgets/pos/sheet_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

using testsupport::awaitTask;
using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

// Fixed ids let a test store a row under an id and later find the same id in the session or in the
// sale map.
constexpr const char* kSoap = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kRice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kOil = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kSugar = "9b2f6c1e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
constexpr const char* kRegisterA = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
constexpr const char* kRegisterB = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kClientA = "a3bb189e-8bf9-4888-9912-ace4e6543002";
constexpr const char* kClientB = "c56a4180-65aa-42ec-a945-5fd21dec0538";

// The process-wide services, as the products screen hands them over.
CartBottomSheet::Services services()
{
    // The values are matched to the fields of Services by position, so their order here must
    // follow its declaration.
    return {CartService::instance(), SettingsService::instance(), NetworkService::instance(),
            ClientRepository::instance(), CaisseRepository::instance(), FactureRepository::instance(),
            StockRebuildCoordinator::instance(), Clock::instance()};
}

// The sheet's answer, kept by a coroutine that outlives the test's statement.
QCoro::Task<> openInto(QWidget* parent, std::optional<bool>* answer)
{
    *answer = co_await CartBottomSheet::open(parent, services());
}

// Finds an open sheet among the application's top-level windows by the object name of its content,
// or gives null. A hidden sheet counts as closed even if its object still exists, which lets the
// tests poll this function both for a sheet's opening and for its disappearance.
BottomSheet* sheetHolding(const char* contentName)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<BottomSheet*>(widget);
        if (sheet != nullptr && sheet->isVisible() && sheet->content()->objectName() == QLatin1String(contentName))
            return sheet;
    }
    return nullptr;
}

// Gives the tests a shown window, a recorder for forced syncs and helpers to store rows and open
// the sheet. The sheet's result lands in a member, because the coroutine that writes it ends long
// after the statement that launched it.
class CartBottomSheetTest : public RepositoryTest {
public:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        // Replaces the scheduling of syncs with a recorder. Requests without the force option are
        // dropped, so forcedSyncs holds just the reasons of the forced ones and can be compared as
        // a whole.
        SyncRequests::setScheduleSyncWith([this](SyncRequests::ScheduleOptions options, QString reason) {
            if (options.force)
                forcedSyncs << reason;
        });
        window.resize(1024, 800);
        window.show();
        // The sheet opens over a pushed page, as it would over a products screen. The push is not
        // awaited; flushEvents lets it take place before the test goes on.
        launchDetached(window.navigator()->push(new QWidget, QStringLiteral("products")));
        flushEvents();
    }
    void TearDown() override
    {
        // The cart and the session's register live in process-wide services. They are emptied
        // while the base fixture is still up, or the next test would start with this one's lines
        // and preselected register.
        awaitTask(CartService::instance().clear());
        awaitTask(PosSession::clearAsync());
        RepositoryTest::TearDown();
    }

    // A product row, with `stock` units brought in (no stock line when 0).
    Produit addProduct(const char* uuid, const std::string& nom, const std::string& price, double stock = 0)
    {
        const Json fields = {{"produit_uuid", uuid}, {"nom", nom}, {"code", "C-" + nom}, {"prix_vente", price}};
        // The counter is raised while the row is built, and the product returned below takes the
        // same number as its id: the first product of a test gets 1 in both places.
        putRow({std::string("row-") + uuid, "products", fields.dump(), "synced", std::string(uuid), std::to_string(++serverIds)});
        if (stock > 0) {
            // Stock is brought in through an entry movement tied to the product by its uuid. With
            // a stock of 0 no movement is made, so the product has no stock line at all, which the
            // sheet treats differently from a line that is too short.
            Json entry = {{"type", "ENTREE"}, {"quantite", stock}, {"produit_uuid", uuid}, {"date_mouvement", "2026-01-01T08:00:00"}};
            awaitTask(StockRepository::instance().createMovement(entry, false));
        }
        Json product = fields;
        product["id"] = serverIds;
        return Produit::fromJson(product);
    }
    // Stores a register as an already synced row. A null uuid is left out of both the payload and
    // the row's uuid column. Tests with two registers pass different creation times, so that which
    // one comes first is settled.
    static void addRegister(const char* uuid, const char* nom, int serverId, const char* createdAt = "2024-01-01T00:00:00.000Z")
    {
        // The opening balance of 1000.5 is what the register picker is later expected to show as
        // "Solde 1 000.50 FC".
        Json payload = {{"nom", nom}, {"code", "C" + std::to_string(serverId)}, {"solde_initial", "1000.5"}};
        if (uuid != nullptr)
            payload["caisse_uuid"] = uuid;
        putRow({std::string("caisse-") + nom, "caisses", payload.dump(), "synced",
                uuid != nullptr ? std::optional<std::string>(uuid) : std::nullopt, std::to_string(serverId), createdAt});
    }
    // The phone number is the fixed prefix followed by the server id: id 12 gives 099000012, the
    // text looked for in the client picker.
    static void addClient(const char* uuid, const char* nom, int serverId, const char* createdAt)
    {
        putRow({std::string("client-") + uuid, "clients",
                Json{{"client_uuid", uuid}, {"nom", nom}, {"telephone", "0990000" + std::to_string(serverId)}}.dump(),
                "synced", std::string(uuid), std::to_string(serverId), createdAt});
    }
    // Puts lines in the cart through the service. addToCart brings in one unit and updateQty sets
    // the quantity outright rather than adding to it: three units of a 400 product end up as 3,
    // for a total of 1200.
    static void fill(const std::vector<std::pair<Produit, int>>& lines)
    {
        for (const auto& [product, quantity] : lines) {
            CartService::instance().addToCart(product);
            if (quantity != 1)
                CartService::instance().updateQty(QString::fromStdString(product.produitUuid()), quantity);
        }
    }

    // Opens the sheet and returns once its registers and clients are loaded. The opening is
    // launched detached because its task ends only when the sheet closes; awaiting it here would
    // block the test. A test that opens the sheet more than once must reset answer first, or its
    // later wait would be satisfied by the earlier result.
    CartBottomSheet* openSheet()
    {
        launchDetached(openInto(&window, &answer));
        EXPECT_TRUE(waitUntil([] { return sheetHolding("cartBottomSheet") != nullptr; }));
        auto* sheet = qobject_cast<CartBottomSheet*>(sheetHolding("cartBottomSheet")->content());
        EXPECT_TRUE(waitUntil([sheet] { return !sheet->isLoadingSelectors(); }));
        // The quick amounts follow the cart's first publication, a turn of the event loop later.
        waitUntil([sheet] { return !chipTexts(sheet).isEmpty(); });
        return sheet;
    }

    // Collects the feedback texts from two places, since a message can be a toast in the
    // navigator's overlay or the service's current card. The object name is what makes the cast of
    // an overlay entry valid. A text listed twice does no harm, as callers only look for its
    // presence.
    QStringList messages() const
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        if (AppFeedbackOverlay* current = AppFeedbackService::instance().currentCard())
            out << current->message();
        return out;
    }
    // Polls instead of looking once, because a message may appear some turns of the event loop
    // after the action; false means it did not come within the waiting time.
    bool shows(const QString& message) const
    {
        return waitUntil([&] { return messages().contains(message); });
    }
    // Reads the chips in the order findChildren gives them. isHidden looks at the chip's own
    // state, whereas isVisible would also depend on its parents being shown.
    static QStringList chipTexts(CartBottomSheet* sheet)
    {
        QStringList out;
        for (QPushButton* chip : sheet->findChildren<QPushButton*>("quickAmountChip"))
            if (!chip->isHidden())
                out << chip->text();
        return out;
    }
    static QString text(QWidget* sheet, const char* name) { return sheet->findChild<QLabel*>(name)->text(); }
    static qint64 sales() { return integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'sales'"); }
    // Reads the first stored sale, so at least one must have been recorded before the call.
    static Json storedSale()
    {
        return Json::parse(texts("SELECT payload FROM local_entities WHERE resource = 'sales'").at(0));
    }

    // Declared before the window, the server is destroyed after it and is still there while the
    // widgets go away.
    FakeBackOffice server;
    MainWindow window;
    int serverIds = 0;
    // Empty while the sheet is open, true once it closed on a recorded sale, false once it was
    // dismissed.
    std::optional<bool> answer;
    QStringList forcedSyncs;
};

} // namespace

// An empty cart: nothing to sell, and the quick amounts start from 0 (the 0 itself dropped).
TEST_F(CartBottomSheetTest, EmptyCart)
{
    // With a register in place, the disabled button further down can be put down to the empty cart
    // alone.
    addRegister(kRegisterA, "Caisse 1", 3);
    CartBottomSheet* sheet = openSheet();
    EXPECT_EQ(text(sheet, "cartSheetSubtitle"), "Aucun article");
    EXPECT_FALSE(sheet->checkoutButton()->isEnabled());
    // The chips are the total plus 0, 500, 1 000 and 5 000. For a total of 0 the first would be 0
    // and is left out, hence three chips instead of four.
    EXPECT_EQ(chipTexts(sheet), QStringList({"500 FC", "1 000 FC", "5 000 FC"}));
    EXPECT_TRUE(sheet->findChild<QLabel*>("changeLabel")->isHidden());
}

// A total of 1200: the quick amounts, the change never negative, blanks ignored in the amount typed.
TEST_F(CartBottomSheetTest, QuickAmountsAndChange)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    fill({{addProduct(kSoap, "Savon", "400"), 3}});
    CartBottomSheet* sheet = openSheet();
    // The subtitle counts cart lines, not units: three units of one product are one line.
    EXPECT_EQ(text(sheet, "cartSheetSubtitle"), "1 ligne \" 1 200 FC");
    EXPECT_EQ(text(sheet, "amountTotalLabel"), "Total 1 200 FC");
    EXPECT_EQ(chipTexts(sheet), QStringList({"1 200 FC", "1 700 FC", "2 200 FC", "6 200 FC"}));
    EXPECT_TRUE(sheet->checkoutButton()->isEnabled());

    QLabel* change = sheet->findChild<QLabel*>("changeLabel");
    // Against the total of 1200, 2000 leaves 800, 1000 would leave -200 and is shown as 0, and
    // 1250,5 typed with a comma leaves 50.50.
    const std::pair<const char*, const char*> cases[] = {{"2 000", "Monnaie : 800 FC"},
                                                         {"1000", "Monnaie : 0 FC"},
                                                         {"1250,5", "Monnaie : 50.50 FC"}};
    for (const auto& [typed, expected] : cases) {
        sheet->amountField()->setText(typed);
        EXPECT_FALSE(change->isHidden()) << typed;
        EXPECT_EQ(change->text(), expected) << typed;
    }
    // Text that is not a number hides the change, which differs from an amount that is too small,
    // where 0 is shown.
    sheet->amountField()->setText("abc");
    EXPECT_TRUE(change->isHidden());

    // The second chip is 1200 + 500. It writes a bare 1700 into the field, without the grouping
    // space or the currency, and the change follows as 1700 - 1200 = 500.
    sheet->findChildren<QPushButton*>("quickAmountChip").at(1)->click();
    flushEvents();
    EXPECT_EQ(sheet->amountField()->text(), "1700");
    EXPECT_EQ(change->text(), "Monnaie : 500 FC");
}

// Amounts with cents: a comma and two decimals on screen, a point in the field.
TEST_F(CartBottomSheetTest, AmountsWithCents)
{
    // Whole amounts show no decimals (150000 cents give 1 500), others show two, padded with
    // zeros: 5 cents give 0.05.
    const std::pair<qint64, const char*> money[] = {{150000, "1 500 FC"}, {1250, "12.50 FC"}, {5, "0.05 FC"}, {0, "0 FC"}};
    for (const auto& [cents, expected] : money)
        EXPECT_EQ(CartBottomSheet::money(Money::fromCents(cents), SettingsService::instance().currency()), expected);

    addRegister(kRegisterA, "Caisse 1", 3);
    fill({{addProduct(kSoap, "Savon", "12.5"), 1}});
    CartBottomSheet* sheet = openSheet();
    EXPECT_EQ(chipTexts(sheet).front(), "12.50 FC");
    sheet->findChildren<QPushButton*>("quickAmountChip").front()->click();
    flushEvents();
    EXPECT_EQ(sheet->amountField()->text(), "12.50");
}

// Card and mobile money stay on the sale screen: the sheet says so and keeps cash.
TEST_F(CartBottomSheetTest, OtherPaymentMethodsKeepCash)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    CartBottomSheet* sheet = openSheet();
    sheet->changePaymentMethod(PaymentMethod::CARTE);
    EXPECT_TRUE(shows("Paiement connecte a finaliser dans Nouvelle vente. Encaissement direct disponible en especes."));
    // The method is set back to cash rather than kept as card, so a checkout after the message
    // still records a cash sale.
    EXPECT_EQ(sheet->paymentMethod(), PaymentMethod::ESPECES);
}

// No local register: the picker refuses, the button says so, and the checkout stops before recording.
TEST_F(CartBottomSheetTest, NoLocalRegister)
{
    fill({{addProduct(kSoap, "Savon", "400"), 1}});
    CartBottomSheet* sheet = openSheet();
    EXPECT_EQ(sheet->findChild<QPushButton*>("sheetCaisseButton")->text(), "Choisir une caisse");
    // Can be awaited directly because the selector returns without opening a picker. With a
    // register to choose from, it would wait for an answer and has to be launched detached.
    awaitTask(sheet->showCaisseSelector());
    EXPECT_TRUE(shows("Aucune caisse locale disponible."));
    EXPECT_EQ(sheetHolding("sheetPicker"), nullptr);
    awaitTask(sheet->checkout());
    EXPECT_TRUE(shows("Veuillez choisir une caisse avant d'encaisser."));
    EXPECT_EQ(sales(), 0);
    // An early refusal must also end the submitting state, otherwise the sheet could not be tried
    // again after a register is chosen.
    EXPECT_FALSE(sheet->isSubmitting());
}

// A register without its local uuid cannot take a sale (the repository drops such rows; a source may not).
TEST_F(CartBottomSheetTest, RegisterWithoutUuid)
{
    fill({{addProduct(kSoap, "Savon", "400"), 1}});
    // Only the source of the registers is replaced. It returns one whose uuid is two spaces, which
    // shows that a blank uuid counts as missing.
    CartBottomSheet::LocalSources sources;
    sources.caisses = []() -> QCoro::Task<std::vector<Caisse>> {
        Caisse blank;
        blank.id = -2;
        blank.nom = "Caisse sans uuid";
        blank.caisseUuid = "  ";
        co_return std::vector<Caisse>{blank};
    };
    // Built directly, since this is where the sources can be passed in. As a local object it is
    // destroyed before the fixture's window, its parent, so the window does not delete it a second
    // time.
    CartBottomSheet sheet(services(), QStringLiteral("Encaisser maintenant"), sources, &window);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isLoadingSelectors(); }));
    // The register is selected in spite of its blank uuid, so the refusal below comes from the
    // checkout and not from a missing choice.
    ASSERT_EQ(sheet.selectedCaisseId(), std::optional<std::int64_t>(-2));
    awaitTask(sheet.checkout());
    EXPECT_TRUE(shows("Caisse invalide : identifiant local manquant."));
    EXPECT_EQ(sales(), 0);
    EXPECT_FALSE(sheet.isSubmitting());
}

// The session's register is found by id, else by uuid, else the first local register is taken.
TEST_F(CartBottomSheetTest, PreselectedRegister)
{
    addRegister(kRegisterA, "Caisse 1", 3, "2024-01-01T00:00:00.000Z");
    addRegister(kRegisterB, "Caisse 2", 4, "2024-01-02T00:00:00.000Z");
    struct Case {
        std::optional<Caisse> session;
        std::int64_t expected;
    };
    Caisse byUuid;
    // No stored register has the id 99, but the uuid is that of the second one. The sheet must
    // then select the stored register with id 4, not the session's outdated copy.
    byUuid.id = 99;
    byUuid.nom = "Caisse 2 (ancienne)";
    byUuid.caisseUuid = kRegisterB;
    Caisse unknown;
    // Neither id nor uuid matches a stored register, so the choice falls back to the first, id 3.
    unknown.id = 77;
    unknown.caisseUuid = "00000000-0000-4000-8000-000000000000";
    const Case cases[] = {{std::nullopt, 3}, {byUuid, 4}, {unknown, 3}};
    for (const Case& c : cases) {
        // Without the reset, the false left by the previous round would end the wait below before
        // this sheet has closed.
        answer.reset();
        // Set before the sheet opens, because the preselection is made while the selectors load.
        awaitTask(PosSession::setCaisseAsync(c.session));
        CartBottomSheet* sheet = openSheet();
        EXPECT_EQ(sheet->selectedCaisseId(), std::optional<std::int64_t>(c.expected));
        sheetHolding("cartBottomSheet")->reject();
        ASSERT_TRUE(waitUntil([this] { return answer.has_value(); }));
        EXPECT_EQ(answer, std::optional<bool>(false));
    }
}

// The register picker: "Solde" with a comma and the currency, the choice made the session's; dismissing keeps it.
TEST_F(CartBottomSheetTest, RegisterPicker)
{
    addRegister(kRegisterA, "Caisse 1", 3, "2024-01-01T00:00:00.000Z");
    addRegister(kRegisterB, "Caisse 2", 4, "2024-01-02T00:00:00.000Z");
    CartBottomSheet* sheet = openSheet();
    launchDetached(sheet->showCaisseSelector());
    ASSERT_TRUE(waitUntil([] { return sheetHolding("sheetPicker") != nullptr; }));
    QListWidget* list = static_cast<SheetPicker*>(sheetHolding("sheetPicker")->content())->list();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "Caisse 2\nSolde 1 000.50 FC");
    // Emitting the list's signal stands for a click on the row without needing its position on
    // screen.
    emit list->itemClicked(list->item(1));
    ASSERT_TRUE(waitUntil([sheet] { return sheet->selectedCaisseId() == std::optional<std::int64_t>(4); }));
    ASSERT_TRUE(PosSession::caisse());
    EXPECT_EQ(PosSession::caisse()->caisseUuid, std::optional<std::string>(kRegisterB));

    launchDetached(sheet->showCaisseSelector());
    ASSERT_TRUE(waitUntil([] { return sheetHolding("sheetPicker") != nullptr; }));
    sheetHolding("sheetPicker")->reject();
    ASSERT_TRUE(waitUntil([] { return sheetHolding("sheetPicker") == nullptr; }));
    // The picker is gone before the coroutine waiting for it has necessarily resumed. This lets it
    // finish, so that an unwanted change of the selection would be seen by the check.
    flushEvents();
    EXPECT_EQ(sheet->selectedCaisseId(), std::optional<std::int64_t>(4));
}

// The first client is preselected and goes into the sale; "Client comptoir" or a dismissed picker makes a counter sale.
TEST_F(CartBottomSheetTest, ClientChoice)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    addClient(kClientA, "Awa", 11, "2024-01-01T00:00:00.000Z");
    addClient(kClientB, "Bintou", 12, "2024-01-02T00:00:00.000Z");
    const Produit soap = addProduct(kSoap, "Savon", "400");
    CartBottomSheet* sheet = openSheet();
    ASSERT_EQ(sheet->clients().size(), 2u);
    EXPECT_EQ(sheet->selectedClientId(), std::optional<std::int64_t>(11));
    EXPECT_EQ(sheet->findChild<QPushButton*>("sheetClientButton")->text(), "Awa");
    // The draft takes its lines from the argument, so the cart can stay empty here; the client and
    // the register come from the sheet's selection.
    const Json named = SaleService::payload(sheet->draft({{soap, 1}}, *sheet->selectedCaisse(), QDateTime::currentDateTime()));
    EXPECT_EQ(named["client_id"], 11);
    EXPECT_EQ(named["client_uuid"], kClientA);
    EXPECT_EQ(named["client"]["nom"], "Awa");

    // Opens the client picker, answers it in the way given, then checks both the button and the
    // sale map. A named client must be selected beforehand: if none were, the wait for an empty
    // selection would pass before the picker had any effect.
    auto counterSaleAfter = [&](const std::function<void(BottomSheet*)>& answerPicker) {
        launchDetached(sheet->showClientSelector());
        EXPECT_TRUE(waitUntil([] { return sheetHolding("sheetPicker") != nullptr; }));
        answerPicker(sheetHolding("sheetPicker"));
        EXPECT_TRUE(waitUntil([sheet] { return !sheet->selectedClientId(); }));
        EXPECT_EQ(sheet->findChild<QPushButton*>("sheetClientButton")->text(), "Client comptoir");
        const Json counter = SaleService::payload(sheet->draft({{soap, 1}}, *sheet->selectedCaisse(), QDateTime::currentDateTime()));
        // A counter sale keeps the two client keys with null values, while the nested client
        // object is left out entirely.
        EXPECT_TRUE(counter["client_id"].is_null());
        EXPECT_TRUE(counter["client_uuid"].is_null());
        EXPECT_FALSE(counter.contains("client"));
    };
    counterSaleAfter([](BottomSheet* picker) {
        QListWidget* list = static_cast<SheetPicker*>(picker->content())->list();
        EXPECT_EQ(list->item(0)->text(), "Client comptoir\nVente sans client nomme");
        // Row 0 is the counter sale entry, so the clients start at row 1 and the second one is at
        // row 2.
        EXPECT_EQ(list->item(2)->text(), "Bintou\n099000012");
        emit list->itemClicked(list->item(0));
    });

    // Back to a named client, then the picker dismissed.
    launchDetached(sheet->showClientSelector());
    ASSERT_TRUE(waitUntil([] { return sheetHolding("sheetPicker") != nullptr; }));
    QListWidget* list = static_cast<SheetPicker*>(sheetHolding("sheetPicker")->content())->list();
    emit list->itemClicked(list->item(2));
    ASSERT_TRUE(waitUntil([sheet] { return sheet->selectedClientId() == std::optional<std::int64_t>(12); }));
    // Dismissing this picker clears the client, unlike the register picker, where dismissing keeps
    // the choice.
    counterSaleAfter([](BottomSheet* picker) { picker->reject(); });
}

// The sale map: the keys in their order, cash paid in full, the sheet's observation, never the amount received;
// a discount beyond the subtotal is the subtotal and leaves nothing to tax.
TEST_F(CartBottomSheetTest, SaleMap)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    FacturationSettings billing;
    billing.tvaPercent = 16;
    awaitTask(SettingsService::instance().setFacturation(billing, false));
    const Produit soap = addProduct(kSoap, "Savon", "750");
    const Produit rice = addProduct(kRice, "Riz", "100.5");
    fill({{soap, 2}, {rice, 1}});
    CartBottomSheet* sheet = openSheet();
    // An amount unlike the figures of the sale, so that looking for its digits in the whole map
    // below can prove that it was not stored.
    sheet->amountField()->setText("5000");
    // A fixed moment makes the sale number predictable, as it is built from the milliseconds since
    // the epoch.
    const QDateTime moment(QDate(2026, 3, 4), QTime(10, 5, 6, 7));
    Json sale = SaleService::payload(sheet->draft(*CartService::instance().items().value(), *sheet->selectedCaisse(), moment));
    std::vector<std::string> keys;
    for (const auto& [key, value] : sale.items())
        keys.push_back(key);
    const std::vector<std::string> expected = {"numero", "client_id", "client_uuid", "caisse_id", "caisse_uuid", "caisse",
                                               "mode_paiement", "payment_pending_vexo", "paiements", "observation",
                                               "lignes", "sous_total", "remise", "taxe", "tva_percent", "total",
                                               "montant_paye", "reste_a_payer", "statut", "date_facture"};
    // Compares the order as well as the names, so a key that is moved in the map fails here too.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(sale["numero"], "LOCAL-" + std::to_string(moment.toMSecsSinceEpoch()));
    EXPECT_EQ(sale["observation"], "Encaissement depuis panier Produits");
    EXPECT_EQ(sale["mode_paiement"], "ESPECES");
    // 2 x 750 + 100.5 = 1600.50; 16 % of that is 256.08; together 1856.58. The amount paid is this
    // total and not the 5000 received.
    EXPECT_EQ(sale["sous_total"], "1600.50");
    EXPECT_EQ(sale["taxe"], "256.08");
    EXPECT_EQ(sale["total"], "1856.58");
    EXPECT_EQ(sale["montant_paye"], "1856.58");
    EXPECT_EQ(sale["paiements"][0]["montant"], "1856.58");
    EXPECT_EQ(sale["paiements"][0]["caisse_uuid"], kRegisterA);
    EXPECT_EQ(sale["lignes"][1]["total_ligne"], "100.50");
    EXPECT_EQ(sale.dump().find("5000"), std::string::npos);

    sheet->setDiscount(99999);
    // The discount is cut to the subtotal of 1600.50 when it is set. The taxable base is then 0,
    // so tax and total are 0 as well.
    EXPECT_DOUBLE_EQ(sheet->discount(), 1600.5);
    sale = SaleService::payload(sheet->draft(*CartService::instance().items().value(), *sheet->selectedCaisse(), moment));
    EXPECT_EQ(sale["remise"], "1600.50");
    EXPECT_EQ(sale["taxe"], "0.00");
    EXPECT_EQ(sale["total"], "0.00");
    // The settings are shared by the whole process: the 16 % would otherwise enter the totals of
    // later tests.
    awaitTask(SettingsService::instance().setFacturation(FacturationSettings(), false));
}

// Short stock stops the sale and names the first three short products; a product without a stock line passes.
TEST_F(CartBottomSheetTest, InsufficientStock)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    const char* uuids[] = {kSoap, kRice, kOil, kSugar};
    std::vector<std::pair<Produit, int>> lines;
    // One unit in stock against three asked for makes each of these four products short.
    for (int i = 0; i < 4; ++i)
        lines.push_back({addProduct(uuids[i], "P" + std::to_string(i + 1), "100", 1), 3});
    // Built from its fields without storing a row or a movement, so no stock line exists and its
    // five units must not be reported.
    const Json unknown = {{"produit_uuid", "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e"}, {"nom", "Hors stock"}, {"prix_vente", "100"}};
    lines.push_back({Produit::fromJson(unknown), 5});
    // Done after the movements are stored and before the sheet compares quantities, so that the
    // caches hold the stock just brought in.
    awaitTask(CacheWarmup::warmCaches());
    fill(lines);
    CartBottomSheet* sheet = openSheet();
    // All four short products are found here, while the message below names just the first three.
    EXPECT_EQ(sheet->insufficientStock(*CartService::instance().items().value()).size(), 4u);
    awaitTask(sheet->checkout());
    EXPECT_TRUE(shows("Stock insuffisant : P1 (1 dispo / 3 demande), P2 (1 dispo / 3 demande), P3 (1 dispo / 3 demande)"));
    EXPECT_EQ(sales(), 0);
    EXPECT_EQ(CartService::instance().items().value()->size(), 5u);
    EXPECT_FALSE(sheet->isSubmitting());
    EXPECT_TRUE(sheet->checkoutButton()->isEnabled());
}

// The checkout: one sale however often the button is pressed, the cart emptied, a forced sync, the sheet closed with true.
TEST_F(CartBottomSheetTest, CheckoutRecordsOneSaleAndCloses)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    fill({{addProduct(kSoap, "Savon", "750"), 2}, {addProduct(kRice, "Riz", "100"), 1}});
    CartBottomSheet* sheet = openSheet();
    sheet->amountField()->setText("2000");
    AppButton* button = sheet->checkoutButton();
    // Three starts follow one another with no wait between them: two clicks and a direct call. The
    // first must mark the sheet as submitting at once for the other two to be dropped.
    button->click();
    button->click();
    launchDetached(sheet->checkout());
    ASSERT_TRUE(waitUntil([this] { return answer.has_value(); }));
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(sales(), 1);
    EXPECT_TRUE(CartService::instance().items().value()->empty());
    EXPECT_TRUE(shows("Vente encaissee depuis le panier."));
    EXPECT_EQ(forcedSyncs, QStringList({"product_cart_direct_checkout"}));
    ASSERT_TRUE(PosSession::caisse());
    // The register was preselected and not picked by hand; the checkout still makes it the
    // session's register.
    EXPECT_EQ(PosSession::caisse()->caisseUuid, std::optional<std::string>(kRegisterA));
    const Json stored = storedSale();
    EXPECT_EQ(stored["observation"], "Encaissement depuis panier Produits");
    EXPECT_EQ(stored["total"], "1600.00");
    // The sale totals 2 x 750 + 100 = 1600, so the digits 2000 could come only from the amount
    // received, which must not be stored.
    EXPECT_EQ(stored.dump().find("2000"), std::string::npos);
}

// Offline or as a guest the sale is recorded and the sheet closes, but no sync is asked.
TEST_F(CartBottomSheetTest, NoSyncOfflineOrAsGuest)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    const Produit soap = addProduct(kSoap, "Savon", "750");
    for (const bool guest : {false, true}) {
        // One flag drives both conditions in opposite ways: the first round is offline with a
        // user, the second online as a guest. Each condition is thus shown to prevent the sync by
        // itself.
        connectivity->change(guest);
        SessionManager::setGuest(guest);
        fill({{soap, 1}});
        answer.reset();
        CartBottomSheet* sheet = openSheet();
        launchDetached(sheet->checkout());
        ASSERT_TRUE(waitUntil([this] { return answer.has_value(); })) << guest;
        EXPECT_EQ(answer, std::optional<bool>(true));
    }
    SessionManager::setGuest(false);
    EXPECT_EQ(sales(), 2);
    EXPECT_TRUE(forcedSyncs.isEmpty());
}

// A refused recording: the error shown, the cart kept, the sheet open and ready for another try.
TEST_F(CartBottomSheetTest, RefusedRecordingKeepsTheCart)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    fill({{addProduct(kSoap, "Savon", "750"), 1}});
    CartBottomSheet* sheet = openSheet();
    // Makes SQLite refuse the insertion of a sale, so the failure happens during the recording,
    // after the sheet's own checks have passed.
    exec("CREATE TEMP TRIGGER fail_sale BEFORE INSERT ON local_entities WHEN NEW.resource = 'sales' "
         "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    awaitTask(sheet->checkout());
    // Only the presence of a card is checked, as the wording of the error is not fixed by this
    // test.
    EXPECT_TRUE(waitUntil([] { return AppFeedbackService::instance().currentCard() != nullptr; }));
    EXPECT_EQ(sales(), 0);
    EXPECT_EQ(CartService::instance().items().value()->size(), 1u);
    EXPECT_FALSE(sheet->isSubmitting());
    EXPECT_TRUE(sheet->checkoutButton()->isEnabled());
    EXPECT_EQ(sheet->checkoutButton()->text(), "Encaisser maintenant");
    EXPECT_FALSE(answer.has_value());
    EXPECT_NE(sheetHolding("cartBottomSheet"), nullptr);
    // A temporary trigger lasts as long as its database connection, so it is dropped for later
    // sales to go through.
    exec("DROP TRIGGER fail_sale");
}

// The calculator starts from the amount typed and writes its result back into the field.
TEST_F(CartBottomSheetTest, CalculatorFillsTheAmount)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    CartBottomSheet* sheet = openSheet();
    sheet->amountField()->setText("12,5");
    launchDetached(sheet->openCalculator());
    ASSERT_TRUE(waitUntil([] { return sheetHolding("posCalculatorSheet") != nullptr; }));
    auto* calculator = static_cast<PosCalculatorSheet*>(sheetHolding("posCalculatorSheet")->content());
    EXPECT_EQ(calculator->display(), "12.50");
    // The first digit replaces the starting 12.50 instead of being appended to it, so the keys
    // compute 7 ÷ 2 = 3.5, written back as 3.50.
    for (const char* key : {"7", "\u00F7", "2", "="})
        calculator->press(QString::fromUtf8(key));
    calculator->press("OK");
    ASSERT_TRUE(waitUntil([] { return sheetHolding("posCalculatorSheet") == nullptr; }));
    flushEvents();
    EXPECT_EQ(sheet->amountField()->text(), "3.50");
}

// A long cart: the sheet stays within 92 % of the window's height, anchored to its bottom edge.
TEST_F(CartBottomSheetTest, TallCartStaysWithinTheWindow)
{
    addRegister(kRegisterA, "Caisse 1", 3);
    std::vector<std::pair<Produit, int>> lines;
    for (int i = 0; i < 30; ++i) {
        // A new uuid per product keeps the thirty articles as separate cart lines; with a shared
        // one they could not be told apart.
        const Json fields = {{"produit_uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                             {"nom", "Article " + std::to_string(i)}, {"prix_vente", "100"}};
        lines.push_back({Produit::fromJson(fields), 1});
    }
    fill(lines);
    openSheet();
    BottomSheet* sheet = sheetHolding("cartBottomSheet");
    flushEvents();
    // At the fixture's height of 800 the limit is 736 pixels, which thirty lines would exceed if
    // the list did not scroll.
    EXPECT_LE(sheet->height(), static_cast<int>(window.height() * BottomSheet::kMaxHeightShare));
    // Both are top-level windows, so their geometries are in screen coordinates and can be
    // compared directly.
    EXPECT_EQ(sheet->geometry().bottom(), window.geometry().bottom());
}

namespace {

// A suite name of its own lets the picture tests be selected or left out with a test filter.
class CartBottomSheetShots : public CartBottomSheetTest {};

} // namespace

// The sheet with three lines and an amount received, wide and narrow, and its
// calculator: each paints, cuts no text and shows its lines (pictures into
// $TIRAVEND_SHOTS_DIR when set).
TEST_F(CartBottomSheetShots, SheetWithAmountReceived)
{
    addRegister(kRegisterA, "Caisse principale", 3);
    addClient(kClientA, "Awa Kabila", 11, "2024-01-01T00:00:00.000Z");
    fill({{addProduct(kSoap, "Savon de Marseille 400 g", "750"), 2},
          {addProduct(kRice, "Riz parfume 5 kg", "12500.5"), 1},
          {addProduct(kOil, "Huile de palme 1 L", "3500"), 3}});
    CartBottomSheet* sheet = openSheet();
    sheet->amountField()->setText("30000");
    for (const auto& [width, height] : {std::pair{1024, 800}, std::pair{600, 900}}) {
        window.resize(width, height);
        flushEvents();
        // The sheet is a window of its own, so it is placed again after the main window changes
        // size, before its picture is taken.
        sheetHolding("cartBottomSheet")->place();
        QTest::qWait(300);
        testsupport::checkShot(*sheetHolding("cartBottomSheet"), QStringLiteral("cart_sheet_%1x%2").arg(width).arg(height),
                               {"Savon de Marseille 400 g", "Huile de palme 1 L"});
    }
    launchDetached(sheet->openCalculator());
    ASSERT_TRUE(waitUntil([] { return sheetHolding("posCalculatorSheet") != nullptr; }));
    QTest::qWait(300);
    testsupport::checkShot(*sheetHolding("posCalculatorSheet"), "calculator");
}
