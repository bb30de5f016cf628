#include "core/db/local_database.h"
#include "core/network/network_service.h"
#include "core/network/server_address.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/catalogue/stock_movement_card.h"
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
#include "widgets/ordamontex_layout.h"
#include "widgets/top_bar.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QMenu>
#include <QTest>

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

    // The frame's route switch, as the header menu's chips and "Plus" call it;
    // waits past the navigation guard's 450 ms first.
    void go(const QString& routeKey)
    {
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(500));
        QWidget* before = page();
        auto* frame = before->findChild<OrdamontexLayout*>();
        if (frame == nullptr)
            frame = qobject_cast<OrdamontexLayout*>(before);
        ASSERT_NE(frame, nullptr) << before->objectName().toStdString();
        launchDetached(frame->onSelect(routeKey));
        ASSERT_TRUE(waitUntil([&] { return page() != before; }, std::chrono::seconds(5))) << routeKey.toStdString();
    }

    // After a step: the card on screen, if any, is no error (a missing route or
    // a failed background refresh must not show one).
    void expectNoErrorCard(const char* step)
    {
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        const AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        if (card != nullptr)
            EXPECT_NE(card->type(), FeedbackType::error) << step << ": " << card->message().toStdString();
    }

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
    // Every message the request wrapper would show goes here instead, to be counted.
    RecordingFeedback wrapperMessages;

    // Splash, then the welcome screen; sign in with the server account.
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("loginButton") != nullptr; }, std::chrono::seconds(10)));
    click("loginButton");
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() == "loginPage"; }));
    type("loginEmail", "awa@shop.test");
    type("loginPassword", "secret 1");
    click("loginSubmit");
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() == "dashboardPage"; }, std::chrono::seconds(15)));

    // A register.
    go("caisses");
    click("createButton");
    type("nomField", "Caisse comptoir");
    type("codeField", "C1");
    type("soldeField", "0");
    click("submitButton");
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() != "caisseCreatePage" && on<QAbstractButton>("submitButton") == nullptr; },
                          std::chrono::seconds(10)));

    expectNoErrorCard("register");

    // A product.
    go("produits");
    click("createButton");
    type("nomField", "Savon vert");
    type("codeField", "SAV-1");
    type("prixVenteField", "1500");
    type("prixAchatField", "1000");
    click("submitButton");
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("submitButton") == nullptr; }, std::chrono::seconds(10)));

    expectNoErrorCard("product");

    // A client: its route is missing too; the client is kept, not lost.
    go("clients");
    click("createButton");
    type("nomField", "Binta");
    click("submitButton");
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("submitButton") == nullptr; }, std::chrono::seconds(10)));

    expectNoErrorCard("client");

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
    expectNoErrorCard("stock entry");

    // The sale: two soaps, paid in cash with the exact total (no confirmation
    // of a smaller cash amount exists on this branch).
    go("pos");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PosPage*>(page()) != nullptr; }));
    auto* pos = qobject_cast<PosPage*>(page());
    ASSERT_TRUE(waitUntil([&] { return !pos->products().empty() && pos->selectedCaisseId().has_value(); },
                          std::chrono::seconds(10)));
    pos->addToCart(pos->products().front());
    pos->addToCart(pos->products().front());
    pos->checkoutBar()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PosTicketPage*>(page()) != nullptr; }, std::chrono::seconds(10)));

    // The sale opens from the sales list, from the device's own database.
    go("factures");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FacturesPage*>(page()) != nullptr; }));
    auto* factures = qobject_cast<FacturesPage*>(page());
    ASSERT_TRUE(waitUntil([&] { return factures->grid()->cards()->rowCount() > 0; }, std::chrono::seconds(10)));
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    emit factures->grid()->cardActivated(0);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FactureDetailPage*>(page()) != nullptr; }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FactureDetailPage*>(page())->paymentCard() != nullptr; },
                          std::chrono::seconds(10)));
    for (const FakeBackOffice::Request& request : server.requests())
        EXPECT_EQ(request.path.find("/factures/-"), std::string::npos) << request.target;

    // Sync from the top bar's sync screen.
    click("syncButton");
    ASSERT_TRUE(waitUntil([&] { return on<QAbstractButton>("sendNowButton") != nullptr; }, std::chrono::seconds(5)));
    click("sendNowButton");
    ASSERT_TRUE(waitUntil([&] { return sync.recordCount("sale") == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(sync.recordCount("caisse"), 1u);
    EXPECT_EQ(sync.recordCount("product"), 1u);
    EXPECT_EQ(sync.recordCount("client"), 1u);
    EXPECT_GE(sync.recordCount("stock_movement"), 1u);
    EXPECT_TRUE(sync.violations().empty()) << (sync.violations().empty() ? "" : sync.violations().front());

    // Sign out from the profile menu, on this screen: asked, then the welcome screen alone.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    auto* bar = page()->findChild<TopBar*>();
    ASSERT_NE(bar, nullptr);
    bar->profileMenu()->actions().at(1)->trigger();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    ASSERT_TRUE(testsupport::answerConfirmDialog("Se deconnecter"));
    ASSERT_TRUE(waitUntil([&] { return page()->objectName() == "welcomePage"; }, std::chrono::seconds(10)));
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(sync.recordCount("sale"), 1u) << "each record reached the server once";
}
