/*
 * Runs LoginEntry against a fake server and checks what an entry leaves behind: the current
 * session, the preferences, the open database file, the page on the stack and the notices. The
 * fixture puts counting stubs in place of the first pull, the sync start and the dashboard, so a
 * test can tell that work ran and also that it did not. Background work goes on after the awaited
 * entry has ended, so tests that expect it wait for its closing notice before they read counters
 * or tables.
 */
#include "pages/entry/login_entry.h"

#include "core/device/device_identity_service.h"
#include "core/network/server_address.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"
#include "support/sync_queue_fixture.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// Put in both the sale's payload and its queue row, so the two rows name the same entity.
constexpr const char* kSaleUuid = "11111111-2222-4333-8444-555555555555";

// Builds an accepted answer with a fixed token and tenant 7, which the session holds as the text
// "7". No device and an empty device are different inputs here: the first leaves deviceUuid unset,
// the second sets it to "".
LoginResponse answerFor(const std::string& email, std::optional<std::string> device = std::nullopt)
{
    LoginResponse answer;
    answer.token = "server-token";
    answer.user.email = email;
    answer.tenantId = 7;
    answer.deviceUuid = std::move(device);
    return answer;
}

// Adds a sign-in environment to the queue fixture. The stubs registered in SetUp capture this and
// are held by process-wide singletons, so TearDown has to take them out before the members are
// destroyed.
class LoginEntryTest : public SyncQueueTest {
protected:
    void SetUp() override
    {
        SyncQueueTest::SetUp();
        ServerAddress::setOriginForTesting(server.origin());
        // Obtained before the two handlers are set, so nothing done on the engine's first use can
        // come later and replace the stubs.
        SyncEngine::instance();
        // The answer is read from bootstrapAnswer when the pull is made, so a test can change it
        // between two entries without registering the stub again.
        SyncRequests::setBootstrap([this]() -> QCoro::Task<Json> {
            ++bootstraps;
            co_return Json(bootstrapAnswer);
        });
        SyncRequests::setStart([this](bool, bool, QString) -> QCoro::Task<Json> {
            ++syncStarts;
            co_return Json{{"ok", true}, {"sent", 0}, {"message", "ok"}};
        });
        // The object name is how tests recognise the dashboard on the stack, and the property
        // keeps the isOnline argument it was opened with for a later check.
        RouteKeyRegistry::instance().registerScreen(
            QStringLiteral("dashboard"), [this](const RouteKeyRegistry::ScreenArgs& args) {
                ++dashboards;
                auto* page = new QLabel(QStringLiteral("dashboard"));
                page->setObjectName(QStringLiteral("dashboardStub"));
                page->setProperty("isOnline", args.isOnline);
                return page;
            });
        // Collects the status word at each change, so a word that is soon replaced by another one
        // can still be checked afterwards.
        statusConnection = QObject::connect(&SyncStatusHolder::instance(), &SyncStatusHolder::changed, [this] {
            statuses << QString::fromStdString(SyncStatusHolder::instance().value().value("status", ""));
        });
        screen = new QWidget;
        window.navigator()->setHome(screen);
        window.show();
    }

    void TearDown() override
    {
        // Status changes after this point would write to a list that is about to be destroyed, so
        // the connection goes first.
        QObject::disconnect(statusConnection);
        RouteKeyRegistry::instance().registerScreen(QStringLiteral("dashboard"), {});
        SyncRequests::resetForTesting();
    }

    static PreferencesStore& prefs() { return PreferencesStore::instance(); }

    // Keeps the order in which getAll returns the records; the server entry test expects the
    // later, closing notice ahead of the sign-in notice.
    static QStringList noticeTitles()
    {
        QStringList titles;
        for (const Json& record : awaitTask(NotificationService::instance().getAll()))
            titles << QString::fromStdString(record.value("title", ""));
        return titles;
    }

    // The background task has pushed its closing notice.
    static bool backgroundDone()
    {
        // Polls until the title turns up and returns false when the wait runs out, so callers wrap
        // it in ASSERT_TRUE. A notice left from an earlier entry would satisfy it at once.
        return waitUntil([] { return noticeTitles().contains("Donnees en cours de mise a jour"); });
    }

    // Members are destroyed in reverse order, so the window and its pages go while the fake server
    // and the secret store still exist.
    InMemorySecretStore secrets;
    FakeBackOffice server;
    MainWindow window;
    // Turns null by itself when the widget is deleted, which lets a test hand a closed screen to
    // the entry.
    QPointer<QWidget> screen;
    Json bootstrapAnswer{{"ok", true}, {"pulled_count", 0}};
    int bootstraps = 0;
    int syncStarts = 0;
    int dashboards = 0;
    QStringList statuses;
    QMetaObject::Connection statusConnection;
};

} // namespace

// The server entry: session from the answer (e-mail in lower case, so one
// person always opens one file), the server
// preferences, the account's own file, then the dashboard, the notice and the
// background work.
TEST_F(LoginEntryTest, ServerEntrySavesTheSessionAndOpensTheDashboard)
{
    // Seeded so that the later contains check shows a removal and not merely a key that was never
    // there.
    prefs().setString(QStringLiteral("guest_started_at"), QStringLiteral("2026-12-01T08:00:00"));
    awaitTask(LoginEntry::enterServerSession(screen, answerFor("Awa@Shop.test", "dev-answer"), false));

    const UserSession session = *SessionManager::currentSession();
    EXPECT_EQ(session, (UserSession{"awa@shop.test", "7", "server-token", "dev-answer"}));
    EXPECT_FALSE(SessionManager::isGuest());
    EXPECT_EQ(prefs().getString("device_id_awa@shop.test"), "dev-answer");
    EXPECT_EQ(prefs().getBool("is_guest"), false);
    EXPECT_FALSE(prefs().contains("guest_started_at"));
    EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), true);
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), true);
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");
    EXPECT_EQ(prefs().getString("tiravend_remote_session_message"), LoginEntry::kConnectedMessage);
    EXPECT_EQ(db().currentUserId(), "awa@shop.test");
    // first() needs a non-empty list, hence the ASSERT. The opening word has to come before
    // whatever the background work publishes.
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), "openingDashboard");

    ASSERT_TRUE(waitUntil([this] { return window.navigator()->currentPage()->objectName() == "dashboardStub"; }));
    EXPECT_TRUE(window.navigator()->currentPage()->property("isOnline").toBool());
    // Depth 1 shows that the dashboard took the place of the screen instead of being pushed on top
    // of it.
    EXPECT_EQ(window.navigator()->depth(), 1);
    ASSERT_TRUE(backgroundDone());
    // Lower bounds: the test asks that the pull and the sync ran, not how many times.
    EXPECT_GE(bootstraps, 1);
    EXPECT_GE(syncStarts, 1);
    EXPECT_EQ(noticeTitles(), (QStringList{"Donnees en cours de mise a jour", "Connexion reussie"}));
}

// The device id: the answer's, else the one kept for that user, else the installation's.
TEST_F(LoginEntryTest, DeviceIdOrder)
{
    // Read before the cases run, since the last one expects exactly this value.
    const QString installation = awaitTask(DeviceIdentityService::instance().getDeviceUuid());
    struct Case {
        std::string email;
        std::optional<std::string> answered;
        QString stored;
        QString expected;
    };
    // In the second case the empty answer counts as none, so "dev-stored" wins just as it does for
    // the unset answer in the third. The fourth has neither an answer nor a stored id and falls
    // through to the installation's.
    const std::vector<Case> cases = {{"a@shop.test", "dev-answer", "dev-stored", "dev-answer"},
                                     {"b@shop.test", "", "dev-stored", "dev-stored"},
                                     {"c@shop.test", std::nullopt, "dev-stored", "dev-stored"},
                                     {"d@shop.test", std::nullopt, "", installation}};
    for (const Case& c : cases) {
        const QString key = QStringLiteral("device_id_") + QString::fromStdString(c.email);
        // An empty entry in the table means the key is left absent, not stored as an empty text.
        if (!c.stored.isEmpty())
            prefs().setString(key, c.stored);
        // Without a screen: the session only.
        awaitTask(LoginEntry::enterServerSession(nullptr, answerFor(c.email, c.answered), false));
        EXPECT_EQ(SessionManager::currentSession()->deviceId, c.expected) << c.email;
        // The chosen id is also written back: in the first case "dev-stored" is replaced by
        // "dev-answer", and in the last the installation's id appears under a key that did not
        // exist.
        EXPECT_EQ(prefs().getString(key), c.expected) << c.email;
    }
    EXPECT_EQ(dashboards, 0);
}

// An answer without an e-mail: a fresh UUID is the user, and names the database file.
TEST_F(LoginEntryTest, AnswerWithoutEmailGetsItsOwnUserAndFile)
{
    awaitTask(LoginEntry::enterServerSession(nullptr, answerFor(""), false));
    const QString userId = SessionManager::currentSession()->userId;
    // The pattern is that of a random (version 4) UUID: a 4 opens the third group and 8, 9, a or b
    // the fourth.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(userId)
                    .hasMatch())
        << userId.toStdString();
    EXPECT_EQ(QFileInfo(db().currentFilePath()).fileName(), "ordamontex_" + userId + ".db");
}

// The screen closed before the answer is handled: the session and the file are
// switched, but no dashboard, notice or background work follows.
TEST_F(LoginEntryTest, ClosedScreenGetsNoDashboardNorBackgroundWork)
{
    // Deleting the widget nulls the QPointer, so the entry below is started with a screen that is
    // already gone.
    delete screen;
    awaitTask(LoginEntry::enterServerSession(screen, answerFor("awa@shop.test"), false));
    EXPECT_EQ(SessionManager::currentSession()->token, "server-token");
    EXPECT_EQ(db().currentUserId(), "awa@shop.test");
    // Gives queued work a turn, so that the zero counts below do not pass merely because nothing
    // had been processed yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(dashboards, 0);
    EXPECT_EQ(bootstraps, 0);
    EXPECT_EQ(syncStarts, 0);
    EXPECT_TRUE(noticeTitles().isEmpty());
    // Names one word instead of asking for an empty list, so other status changes do not fail the
    // test.
    EXPECT_FALSE(statuses.contains("openingDashboard"));
}

// Which first-pull answers let the guest work in.
TEST(LoginEntryGuestImport, AcceptedAnswers)
{
    // With ok false, either background true or a positive count is enough. The count may be text:
    // "3" is read as three, while "abc" counts as nothing. A missing count, an empty object and
    // null are refused.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"ok":true})", true},
        {R"({"ok":false,"background":true})", true},
        {R"({"ok":false,"pulled_count":1})", true},
        {R"({"ok":false,"pulled_count":"3"})", true},
        {R"({"ok":false,"pulled_count":0})", false},
        {R"({"ok":false,"pulled_count":"abc"})", false},
        {R"({"ok":false})", false},
        {R"({})", false},
        {R"(null)", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LoginEntry::acceptsGuestImport(Json::parse(text)), expected) << text;
}

// Guest work asked for: exported before the switch, imported into the account's
// file once the first pull answers ok; dropped when it reports nothing.
TEST_F(LoginEntryTest, GuestWorkFollowsTheAccountOnlyWhenThePullAnswers)
{
    // The first account must end with one row in each table, the second with none, from the same
    // guest data.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"ok@shop.test", Json{{"ok", true}}}, {"down@shop.test", Json{{"ok", false}, {"pulled_count", 0}}}};
    for (const auto& [email, answer] : cases) {
        // The guest session comes first and the file is opened after it, so the rows below are
        // written before the entry switches to the account's file.
        awaitTask(SessionManager::startGuestSession());
        awaitTask(db().init(QString()));
        // The second pass may open a file that still holds the first pass's rows, so both tables
        // are emptied before the sale is put in.
        exec("DELETE FROM local_entities");
        exec("DELETE FROM sync_queue");
        putRow({.id = "sale-1", .resource = "sales",
                .payload = R"({"total":"12.00","entity_uuid":")" + std::string(kSaleUuid) + R"("})"});
        putQueueRow({.id = "s1", .localId = "sale-1", .entityUuid = kSaleUuid});
        ASSERT_TRUE(SessionManager::isGuest());

        bootstrapAnswer = answer;
        // The first pass leaves the closing notice in the list; without this, backgroundDone would
        // succeed in the second pass before its work had run.
        awaitTask(NotificationService::instance().clearAll());
        // The first entry put the dashboard in place of the previous screen, so the second needs a
        // fresh one to start from.
        screen = new QWidget;
        window.navigator()->setHome(screen);
        awaitTask(LoginEntry::enterServerSession(screen, answerFor(email), true));
        ASSERT_TRUE(backgroundDone()) << email;
        EXPECT_EQ(db().currentUserId(), QString::fromStdString(email));
        // The expected counts follow the ok flag of the case: true gives 1 and 1, false gives 0
        // and 0.
        const bool imported = answer.value("ok", false);
        EXPECT_EQ(count("sync_queue"), imported ? 1 : 0) << email;
        EXPECT_EQ(count("local_entities"), imported ? 1 : 0) << email;
    }
}

// Transfer asked for outside a guest session: nothing is exported.
TEST_F(LoginEntryTest, TransferOutsideAGuestSessionExportsNothing)
{
    awaitTask(db().init(QString()));
    putRow({.id = "sale-1", .resource = "sales", .payload = "{}"});
    putQueueRow({.id = "s1", .localId = "sale-1"});
    // The precondition of the test: the transfer flag passed below is true, but the session is not
    // a guest one.
    ASSERT_FALSE(SessionManager::isGuest());
    awaitTask(LoginEntry::enterServerSession(screen, answerFor("awa@shop.test"), true));
    ASSERT_TRUE(backgroundDone());
    // Counted in the account's own file, which is the open one by now; the row queued above stayed
    // in the file that was open before.
    EXPECT_EQ(count("sync_queue"), 0);
}

// The local entry: the account's file, the local preferences, no status word,
// no notice and no synchronisation.
TEST_F(LoginEntryTest, LocalEntryStaysLocal)
{
    LocalTiravendAccount account;
    account.email = QStringLiteral("owner@shop.test");
    awaitTask(LoginEntry::enterLocalAccount(screen, account));

    // The session of a local entry carries this fixed word where a server entry holds the server's
    // token.
    EXPECT_EQ(SessionManager::currentSession()->token, "local_pending_verification");
    // The account brings no device id, so the test asks for some value without fixing which one.
    EXPECT_FALSE(prefs().getString("device_id_owner@shop.test").value_or(QString()).isEmpty());
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "local_pending");
    EXPECT_EQ(prefs().getString("tiravend_remote_session_message"), LoginEntry::kLocalPendingMessage);
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), false);
    EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), false);
    EXPECT_EQ(db().currentUserId(), "owner@shop.test");
    // The dashboard is the last thing awaited; the events processed after it give stray background
    // work a chance to show before the zero checks.
    ASSERT_TRUE(waitUntil([this] { return dashboards == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(bootstraps, 0);
    EXPECT_EQ(syncStarts, 0);
    EXPECT_TRUE(noticeTitles().isEmpty());
}
