#include "core/db/local_database.h"
#include "core/network/network_service.h"
#include "core/network/server_address.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "services/cart_service.h"
#include "pages/catalogue/stock_movement_card.h"
#include "pages/catalogue/produits_page.h"
#include "pages/catalogue/stocks_page.h"
#include "pages/invoices/facture_detail_page.h"
#include "pages/invoices/factures_page.h"
#include "pages/sale/pos_page.h"
#include "pages/sale/pos_ticket_page.h"
#include "shell/main_window.h"
#include "shell/my_app.h"
#include "shell/shell_screens.h"
#include "shell/startup_sequence.h"
#include "support/await_task.h"
#include "support/browser_stub.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_auth_routes.h"
#include "support/fake_back_office.h"
#include "support/fake_connectivity_source.h"
#include "support/fake_sync_server.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_desktop_notifier.h"
#include "support/recording_document_printer.h"
#include "support/recording_share_service.h"
#include "support/recording_feedback.h"
#include "support/scripted_file_dialogs.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/checkout_bar.h"
#include "widgets/form_text_field.h"
#include "widgets/produit_card_model.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QComboBox>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <memory>

using testsupport::awaitTask;
using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;

namespace {

// One day of a shop, from the program's own start to the sign-out, against the
// fake back office. The routes of the server-first creations are missing (as
// on the back office tried), so registers, products, clients and the stock
// entry are kept on the device and reach the server by sync.
class ShopkeeperDayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        ServerAddress::setOutsideCheckUrlForTesting(server.origin() + "/generate_204");
        server.script("GET", "/generate_204", Reply::text(204, ""));
        server.script("GET", "/api/v1/ping", Reply::envelope("pong"));
        auth.addAccount("awa@shop.test", "secret 1");
        NetworkService::instance().setConnectivitySourceForTesting(&connectivity);
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
    }

    NavigationStack& stack() { return *root.window().navigator(); }
    QWidget* page() { return stack().currentPage(); }

    template <typename T>
    T* on(const char* name)
    {
        QWidget* current = page();
        return current == nullptr ? nullptr : current->findChild<T*>(QString::fromLatin1(name));
    }

    // Waits for the page shown to hold a widget of that type and name, then clicks it.
    void click(const char* name)
    {
        ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>(name) != nullptr && on<QAbstractButton>(name)->isEnabled(); },
                              std::chrono::seconds(10)))
            << name << " on " << page()->objectName().toStdString();
        on<QAbstractButton>(name)->click();
    }

    void type(const char* field, const QString& text)
    {
        ASSERT_TRUE(waitUntil([&] { return on<FormTextField>(field) != nullptr; })) << field;
        on<FormTextField>(field)->setText(text);
    }

    // The header's chip of that screen, clicked as a person would; waits past
    // the navigation guard's 450 ms first.
    void go(const QString& routeKey)
    {
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(500));
        QWidget* before = page();
        auto* chip = before->findChild<QAbstractButton*>(QStringLiteral("chip_") + routeKey);
        ASSERT_NE(chip, nullptr) << routeKey.toStdString() << " on " << before->objectName().toStdString();
        chip->click();
        ASSERT_TRUE(waitUntil([&] { return page() != before; }, std::chrono::seconds(5))) << routeKey.toStdString();
    }

    // The text of the label of that name on the page shown, once it reads `expected`.
    void expectText(const char* name, const QString& expected)
    {
        const bool shown = waitUntil([&] {
            const auto* label = on<QLabel>(name);
            return label != nullptr && label->text() == expected;
        }, std::chrono::seconds(5));
        const auto* label = on<QLabel>(name);
        EXPECT_TRUE(shown) << name << ": " << (label != nullptr ? label->text().toStdString() : std::string("none"));
    }

    // The paths the program asked for, to name the request behind a message.
    std::string requested() const
    {
        std::string paths;
        for (const FakeBackOffice::Request& request : server.requests())
            paths += " " + request.method + " " + request.target;
        return paths;
    }

    // After a step: no error on screen. The card shown, if any, is no error;
    // the request wrapper said nothing (a missing route or a failed background
    // refresh is logged, never shown); no label of the window reads as one.
    void expectNoErrorShown(const char* step)
    {
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        const AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        if (card != nullptr) {
            EXPECT_NE(card->type(), FeedbackType::error) << step << ": " << card->message().toStdString();
        }
        if (wrapperMessages) {
            for (const RecordingFeedback::Call& call : wrapperMessages->calls)
                EXPECT_FALSE(call.kind == "error" || call.type == FeedbackType::error)
                    << step << ": " << call.message.toStdString() << " after" << requested();
            wrapperMessages->calls.clear();
        }
        for (const QLabel* label : root.window().findChildren<QLabel*>()) {
            if (!label->isVisible())
                continue;
            for (const char* words : {"introuvable", "Une erreur est survenue", "Chargement impossible", "Route "})
                EXPECT_FALSE(label->text().contains(QLatin1String(words)))
                    << step << ": " << label->objectName().toStdString() << " reads " << label->text().toStdString();
        }
    }

    // Every message the request wrapper would show goes here instead, to be counted.
    std::unique_ptr<RecordingFeedback> wrapperMessages;
    FakeBackOffice server;
    FakeAuthRoutes auth{server};
    FakeSyncServer sync{server};
    FakeConnectivitySource connectivity{true};
    InMemorySecretStore secrets;
    MyApp root{SettingsService::instance()};
};

} // namespace

TEST_F(ShopkeeperDayTest, SignInSetUpSellSyncAndSignOut)
{
    registerShellScreens();
    StartupSequence::Steps steps = StartupSequence::defaultSteps(root, std::nullopt, nullptr);
    steps.desktopNotifier = [] { return std::make_unique<RecordingDesktopNotifier>(); };
    steps.fileDialogs = [] { return std::make_unique<ScriptedFileDialogs>(); };
    steps.urlOpener = [] { return std::make_unique<BrowserStub>(); };
    steps.documentPrinter = [] { return std::make_unique<RecordingDocumentPrinter>(); };
    steps.shareService = [] { return std::make_unique<RecordingShareService>(); };
    awaitTask(StartupSequence::run(std::move(steps)), std::chrono::seconds(20));
    root.window().resize(1366, 768);
    wrapperMessages = std::make_unique<RecordingFeedback>();

    // Splash, then the welcome screen; sign in with the server account.
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("loginButton") != nullptr; }, std::chrono::seconds(10)));
    click("loginButton");
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() == "loginPage"; }));
    type("loginEmail", "awa@shop.test");
    type("loginPassword", "secret 1");
    click("loginSubmit");
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() == "dashboardPage"; }, std::chrono::seconds(15)));
    expectNoErrorShown("sign-in");

    // A register.
    go("caisses");
    click("createButton");
    type("nomField", "Caisse comptoir");
    type("codeField", "C1");
    type("soldeField", "0");
    click("submitButton");
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() != "caisseCreatePage" && on<QAbstractButton>("submitButton") == nullptr; },
                          std::chrono::seconds(10)));

    expectNoErrorShown("register");

    // A product.
    go("produits");
    click("createButton");
    type("nomField", "Savon vert");
    type("codeField", "SAV-1");
    type("prixVenteField", "1500");
    type("prixAchatField", "1000");
    click("submitButton");
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("submitButton") == nullptr; }, std::chrono::seconds(10)));

    expectNoErrorShown("product");

    // A client: its route is missing too; the client is kept, not lost.
    go("clients");
    click("createButton");
    type("nomField", "Binta");
    click("submitButton");
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("submitButton") == nullptr; }, std::chrono::seconds(10)));

    expectNoErrorShown("client");

    // A stock entry of 5.
    go("stocks");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<StocksPage*>(page()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] {
        auto* product = on<QComboBox>("entreeProductField");
        return product != nullptr && product->count() == 1;
    }, std::chrono::seconds(10)));
    auto* product = on<QComboBox>("entreeProductField");
    product->setCurrentIndex(0);
    emit product->activated(0);
    type("entreeQuantityField", "5");
    click("entreeSubmitButton");
    ASSERT_TRUE(waitUntil([] {
        const AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        return card != nullptr && card->message() == "Stock augmente.";
    }, std::chrono::seconds(10)));
    expectNoErrorShown("stock entry");

    // The sale: two soaps of 1 500, paid in full. The amount reads the same
    // in the cart, on the checkout button and on the receipt.
    go("pos");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PosPage*>(page()) != nullptr; }));
    auto* pos = qobject_cast<PosPage*>(page());
    ASSERT_TRUE(waitUntil([&] { return !pos->products().empty() && pos->selectedCaisseId().has_value(); },
                          std::chrono::seconds(10)));
    pos->addToCart(pos->products().front());
    pos->addToCart(pos->products().front());
    expectText("totalLabel", "3 000 FC");
    EXPECT_EQ(on<QAbstractButton>("checkoutButton")->text(), "Encaisser  3 000 FC");
    click("checkoutButton");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PosTicketPage*>(page()) != nullptr; }, std::chrono::seconds(10)));
    expectText("ticketTotal", "3 000 FC");
    expectNoErrorShown("sale");

    // A second sale from the products screen's cart, with 1 000 received on
    // 1 500: asked, confirmed, recorded with 500 still owed.
    go("produits");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitsPage*>(page()) != nullptr; }));
    auto* produits = qobject_cast<ProduitsPage*>(page());
    ASSERT_TRUE(waitUntil([&] { return produits->cards()->rowCount() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(produits->cards()->card(0).price, "1 500 FC");
    CartService::instance().addToCart(produits->produits().front());
    click("cartButton");
    QLineEdit* received = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == "amountReceivedField" && widget->isVisible())
                received = qobject_cast<QLineEdit*>(widget);
        return received != nullptr;
    }, std::chrono::seconds(10)));
    auto* sheet = received->window()->findChild<QWidget*>("cartBottomSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("amountTotalLabel")->text(), "Total 1 500 FC");
    received->setText("1000");
    ASSERT_TRUE(waitUntil([&] {
        auto* checkout = sheet->findChild<QAbstractButton*>("checkoutNowButton");
        return checkout != nullptr && checkout->isEnabled();
    }));
    sheet->findChild<QAbstractButton*>("checkoutNowButton")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_TRUE(testsupport::openConfirmDialog()->informativeText().contains("500")) << "the remainder is named";
    auto* accept = testsupport::openConfirmDialog()->findChild<QAbstractButton*>("confirmAcceptButton");
    ASSERT_NE(accept, nullptr);
    accept->click();
    // The toast names what remains owed, in the same amount format.
    ASSERT_TRUE(waitUntil([] {
        for (QWidget* widget : QApplication::allWidgets()) {
            const auto* label = qobject_cast<QLabel*>(widget);
            if (label != nullptr && label->isVisible() && label->text().contains("Reste a payer : 500 FC"))
                return true;
        }
        return false;
    }, std::chrono::seconds(10)));
    expectNoErrorShown("short cash sale");

    // Both sales open from the sales list, from the device's own database,
    // with their amounts as the counter wrote them.
    go("factures");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FacturesPage*>(page()) != nullptr; }));
    auto* factures = qobject_cast<FacturesPage*>(page());
    ASSERT_TRUE(waitUntil([&] { return factures->grid()->cards()->rowCount() == 2; }, std::chrono::seconds(10)));
    int shortRow = -1;
    QStringList amounts;
    for (int row = 0; row < 2; ++row) {
        amounts << factures->cardText(row)->amount;
        if (factures->cardText(row)->amount == "1 500 FC")
            shortRow = row;
    }
    EXPECT_TRUE(amounts.contains("3 000 FC")) << amounts.join(" | ").toStdString();
    ASSERT_GE(shortRow, 0) << amounts.join(" | ").toStdString();
    expectNoErrorShown("sales list");
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    emit factures->grid()->cardActivated(shortRow);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FactureDetailPage*>(page()) != nullptr; }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FactureDetailPage*>(page())->paymentCard() != nullptr; },
                          std::chrono::seconds(10)));
    expectText("heroTotal", "1 500 FC");
    QStringList summary;
    for (const QLabel* value : page()->findChildren<QLabel*>("summaryValue"))
        summary << value->text();
    EXPECT_EQ(summary.mid(summary.size() - 3), (QStringList{"1 500 FC", "1 000 FC", "500 FC"})) << "total, paid, owed";
    for (const FakeBackOffice::Request& request : server.requests())
        EXPECT_EQ(request.path.find("/factures/-"), std::string::npos) << request.target;
    expectNoErrorShown("sale detail");

    // Sync from the top bar's sync screen.
    click("syncButton");
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("sendNowButton") != nullptr; }, std::chrono::seconds(5)));
    click("sendNowButton");
    ASSERT_TRUE(waitUntil([&] { return sync.recordCount("sale") == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(sync.recordCount("caisse"), 1u);
    EXPECT_EQ(sync.recordCount("product"), 1u);
    EXPECT_EQ(sync.recordCount("client"), 1u);
    EXPECT_GE(sync.recordCount("stock_movement"), 1u);
    EXPECT_TRUE(sync.violations().empty()) << (sync.violations().empty() ? "" : sync.violations().front());
    // The server holds the short sale as recorded: 1 000 paid, 500 still owed.
    std::vector<Json> sales;
    for (const Json& item : sync.pushedItems())
        if (item.value("type", "") == "sale")
            sales.push_back(item.value("data", Json::object()));
    ASSERT_EQ(sales.size(), 2u);
    const auto owing = std::find_if(sales.begin(), sales.end(),
                                    [](const Json& sale) { return sale.value("reste_a_payer", "") != "0.00"; });
    ASSERT_NE(owing, sales.end());
    EXPECT_EQ(owing->value("statut", ""), "VALIDEE") << owing->dump();
    EXPECT_EQ(owing->at("paiements").at(0).value("montant", ""), "1000.00");
    EXPECT_EQ(owing->value("montant_paye", ""), "1000.00");
    EXPECT_EQ(owing->value("reste_a_payer", ""), "500.00");
    expectNoErrorShown("sync");

    // The dashboard counts both sales, in the same amount format.
    go("dashboard");
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() == "dashboardPage"; }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return !page()->findChildren<QLabel*>("recentSaleTotal").isEmpty(); }, std::chrono::seconds(10)));
    QStringList recent;
    for (const QLabel* total : page()->findChildren<QLabel*>("recentSaleTotal"))
        recent << total->text();
    recent.sort();
    EXPECT_EQ(recent, (QStringList{"1 500 FC", "3 000 FC"}));
    expectNoErrorShown("dashboard");

    // Sign out from the profile menu, on this screen: asked, then the welcome screen alone.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    auto* exit = page()->findChild<QAction*>("exitAction");
    ASSERT_NE(exit, nullptr);
    exit->trigger();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    testsupport::openConfirmDialog()->findChild<QAbstractButton*>("confirmAcceptButton")->click();
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() == "welcomePage"; }, std::chrono::seconds(10)));
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(sync.recordCount("sale"), 2u) << "each record reached the server once";
    expectNoErrorShown("sign-out");
}
