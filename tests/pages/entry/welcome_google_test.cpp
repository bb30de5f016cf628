#include "pages/entry/welcome_page.h"
#include "pages/entry/welcome_page_fixture.h"

#include "core/auth/google_windows_auth_service.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "support/browser_stub.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_auth_routes.h"
#include "support/fake_clock.h"
#include "support/sync_queue_fixture.h"
#include "widgets/action_card.h"
#include "widgets/loader_overlay.h"
#include "widgets/message_loader_service.h"

#include <QUrlQuery>

#include <mutex>

using testsupport::awaitTask;
using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;

namespace {

constexpr const char* kGoogleEmail = "google@tiravend.test";

class WelcomeGoogleTest : public welcometest::WelcomeFixture<SyncQueueTest> {
protected:
    void SetUp() override
    {
        WelcomeFixture::SetUp();
        // The engine registers its own start when made: made first, then recorded instead.
        SyncEngine::instance();
        SyncRequests::setStart([this](bool, bool, QString reason) -> QCoro::Task<Json> {
            syncReasons << reason;
            co_return Json{{"ok", true}, {"sent", 0}, {"message", "ok"}};
        });
    }
    void TearDown() override
    {
        SyncRequests::resetForTesting();
        WelcomeFixture::TearDown();
    }

    // Clicks the Google card and waits until the browser was sent to the back office.
    WelcomePage* startSignIn(WelcomePage* page = nullptr)
    {
        if (page == nullptr)
            page = open();
        page->findChild<ActionCard*>("googleCard")->click();
        EXPECT_TRUE(waitUntil([this] { return !browser.opened.empty(); }));
        return page;
    }

    // The user signs in on the Google page and the browser comes back with a ticket.
    void completeInBrowser() { EXPECT_EQ(BrowserStub::visit(browser.opened.at(0)).status, 200); }

    static QString loaderText()
    {
        LoaderOverlay* entry = MessageLoaderService::instance().entry();
        return entry != nullptr ? entry->shownMessage() : QString();
    }

    static QStringList notificationTitles()
    {
        QStringList titles;
        for (const Json& record : awaitTask(NotificationService::instance().getAll()))
            titles << toQt(record.value("title", "")) + " / " + toQt(record.value("body", ""));
        return titles;
    }

    BrowserStub& browser = BrowserStub::install();
    QStringList syncReasons;
};

// A fresh device: the loader from the start until the dashboard has taken the
// welcome screen's place, the session saved, the account's own file open.
TEST_F(WelcomeGoogleTest, FreshDeviceEntersTheDashboard)
{
    FakeAuthRoutes routes(server);
    startSignIn();
    EXPECT_EQ(loaderText(), "Connexion avec Google...");
    completeInBrowser();
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }, std::chrono::seconds(10)));
    EXPECT_TRUE(stack()->currentPage()->property("isOnline").toBool());
    EXPECT_EQ(stack()->depth(), 1);
    EXPECT_EQ(testsupport::openConfirmDialog(), nullptr) << "no guest question off a guest session";
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());

    const auto& session = SessionManager::currentSession();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->userId, kGoogleEmail);
    EXPECT_EQ(session->tenantId, "7");
    EXPECT_EQ(session->token, QString::fromStdString(FakeAuthRoutes::tokenFor(kGoogleEmail)));
    EXPECT_EQ(PreferencesStore::instance().getString("device_id_google@tiravend.test"), session->deviceId);
    EXPECT_FALSE(SessionManager::isGuest());
    EXPECT_EQ(LocalDatabase::instance().currentUserId(), kGoogleEmail);
    EXPECT_TRUE(waitUntil([this] { return syncReasons.size() >= 2; }));
    EXPECT_EQ(notificationTitles(), QStringList{"Connexion reussie / Bienvenue google@tiravend.test"});
}

// The same user signing in again on this device keeps its device id.
TEST_F(WelcomeGoogleTest, SecondSignInReusesTheDeviceId)
{
    FakeAuthRoutes routes(server);
    PreferencesStore::instance().setString("device_id_google@tiravend.test", "device-kept");
    startSignIn();
    completeInBrowser();
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }, std::chrono::seconds(10)));
    EXPECT_EQ(SessionManager::currentSession()->deviceId, "device-kept");
}

// A return that does not answer this attempt is refused in the browser with
// the browser step's own sentence; nothing is saved and the sign-in waits on
// for its own return.
TEST_F(WelcomeGoogleTest, ForeignStateIsRefusedAndTheSignInWaitsOn)
{
    FakeAuthRoutes routes(server);
    WelcomePage* page = startSignIn();
    const QUrl back(QUrlQuery(browser.opened.at(0)).queryItemValue("return_url", QUrl::FullyDecoded));
    QUrl wrong = back;
    wrong.setQuery("state=not-this-one&ticket=t1");
    const BrowserStub::Page refused = BrowserStub::visit(wrong);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("La reponse Google Windows ne correspond pas a cette tentative de connexion."),
              std::string::npos);
    testsupport::flushEvents();
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(stack()->currentPage(), page);
    EXPECT_FALSE(SessionManager::currentSession().has_value());

    // The real return still completes the sign-in.
    completeInBrowser();
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }, std::chrono::seconds(10)));
    EXPECT_TRUE(toasts().isEmpty());
}

// No return within the browser step's time: its time-out sentence.
TEST_F(WelcomeGoogleTest, NoReturnTimesOut)
{
    FakeClock clock;
    startSignIn();
    testsupport::advanceTimers(clock, GoogleWindowsAuthService::kReturnTimeout);
    ASSERT_TRUE(waitUntil([this] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{"La connexion Google Windows a expire. Recommencez."});
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// From a guest session: "Non" keeps the guest items out and says the account syncs;
// "Oui" carries the guest file's unsynced items into the account's file.
TEST_F(WelcomeGoogleTest, GuestSessionAsksWhetherToCarryItsItems)
{
    for (const bool transfer : {true, false}) {
        FakeAuthRoutes routes(server);
        awaitTask(SessionManager::clear(false));
        // The public view stays while a guest session starts behind it, as after
        // leaving the sector choice without choosing.
        WelcomePage* page = open();
        awaitTask(SessionManager::startGuestSession());
        const std::string uuid = transfer ? "11111111-2222-4333-8444-555555555555" : "22222222-2222-4333-8444-555555555555";
        const std::string id = transfer ? "sale-yes" : "sale-no";
        putRow({.id = id, .resource = "sales", .payload = R"({"total":"12.00","entity_uuid":")" + uuid + R"("})"});
        putQueueRow({.id = "q-" + id, .localId = id, .entityUuid = uuid});
        browser.opened.clear();
        startSignIn(page);
        completeInBrowser();
        ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
        EXPECT_FALSE(MessageLoaderService::instance().isShowing()) << "no loader above the question";
        ASSERT_TRUE(testsupport::answerConfirmDialog(transfer ? "Oui" : "Non"));
        ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }, std::chrono::seconds(10)));

        const auto carried = rows("SELECT entity_uuid FROM sync_queue WHERE entity_uuid = ?", sqlArgs(uuid));
        EXPECT_EQ(carried.size(), transfer ? 1u : 0u) << transfer;
        EXPECT_EQ(toasts().contains("Transfert invite ignore. Synchronisation du compte en cours..."), !transfer);
        EXPECT_FALSE(SessionManager::isGuest());
        EXPECT_EQ(PreferencesStore::instance().getBool("is_guest"), false);
        EXPECT_FALSE(PreferencesStore::instance().contains("guest_started_at"));
        server.clearRequests();
    }
}

// The account is signed in elsewhere: "Annuler" leaves the user on the welcome
// screen silently; "Forcer" exchanges the same ticket again and enters without notices.
TEST_F(WelcomeGoogleTest, ActiveSessionElsewhereCanBeForced)
{
    FakeAuthRoutes routes(server);
    std::mutex mutex;
    std::vector<Json> exchanges;
    server.scriptHandler("POST", "/api/v1/auth/google/windows/exchange", [&](const FakeBackOffice::Request& request) {
        const Json body = request.json();
        std::lock_guard lock(mutex);
        exchanges.push_back(body);
        if (!body.value("force", false))
            return Reply::json(409, {{"message", "Ce compte est deja connecte sur un autre appareil."}});
        return Reply::envelope({{"access_token", "forced-token"},
                                {"user", {{"id", 5}, {"email", "force@shop.cd"}}},
                                {"tenants", Json::array({{{"id", 7}}})}});
    });

    WelcomePage* page = startSignIn();
    completeInBrowser();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    ASSERT_TRUE(testsupport::answerConfirmDialog("Annuler"));
    testsupport::flushEvents();
    EXPECT_EQ(stack()->currentPage(), page);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_FALSE(SessionManager::currentSession().has_value());

    browser.opened.clear();
    page->findChild<ActionCard*>("googleCard")->click();
    ASSERT_TRUE(waitUntil([this] { return !browser.opened.empty(); }));
    completeInBrowser();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    ASSERT_TRUE(testsupport::answerConfirmDialog("Forcer"));
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }, std::chrono::seconds(10)));

    std::lock_guard lock(mutex);
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[2].value("ticket", ""), exchanges[1].value("ticket", ""));
    EXPECT_EQ(exchanges[2].value("state", ""), exchanges[1].value("state", ""));
    EXPECT_EQ(exchanges[2].value("force", false), true);
    EXPECT_EQ(SessionManager::currentSession()->token, "forced-token");
    EXPECT_TRUE(notificationTitles().isEmpty()) << "the forced path pushes no notice";
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

} // namespace
