/*
 * Checks the step order, the error handling and the wiring of StartupSequence::run. SetUp puts
 * recording callbacks into the shared SyncRequests and RealtimeHooks, and quietSteps builds a
 * Steps object whose callbacks write to the same list, order. Each test starts from quietSteps,
 * swaps in what it wants to break or make real, runs the sequence to its end with awaitTask, then
 * compares order, the captured console or the logged events. Hooks have to be set before the run,
 * because the sequence calls them while it runs.
 */
#include "shell/startup_sequence.h"

#include "core/db/local_database.h"
#include "core/feedback/user_feedback.h"
#include "core/network/network_service.h"
#include "core/notifications/native_notification_service.h"
#include "core/notifications/notification_bus.h"
#include "core/notifications/notification_service.h"
#include "core/platform/document_printer.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/realtime_hooks.h"
#include "core/platform/session_hooks.h"
#include "core/platform/share_service.h"
#include "core/platform/url_opener.h"
#include "core/session/session_manager.h"
#include "core/startup/startup_integrity_audit_service.h"
#include "core/sync_engine/sync_requests.h"
#include "support/await_task.h"
#include "support/browser_stub.h"
#include "support/console_capture.h"
#include "support/diagnostic_log.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_desktop_notifier.h"
#include "support/recording_document_printer.h"
#include "support/recording_share_service.h"
#include "support/scripted_file_dialogs.h"
#include "ui/app_feedback_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using testsupport::awaitTask;
using testsupport::waitUntil;
using Steps = StartupSequence::Steps;

namespace {

// Google Test builds a new fixture for each test, so order starts empty. A test that wants to look
// at one run among several has to clear it first.
class StartupSequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        SyncRequests::setStart([this](bool, bool, QString reason) -> QCoro::Task<Json> {
            record("sync:start:" + reason.toStdString());
            co_return Json{{"ok", true}};
        });
        SyncRequests::setStartPeriodicPull([this] { record("periodic:start"); });
        SyncRequests::setStopPeriodicPull([this] { record("periodic:stop"); });
        SyncRequests::setScheduleSync([this](QString reason) { record("schedule:" + reason.toStdString()); });
        RealtimeHooks::setNotificationHandlerStart([this]() -> QCoro::Task<> {
            record("handler");
            co_return;
        });
        recordChannel();
    }

    // The callbacks from SetUp capture this fixture, which is destroyed after the test, so they
    // must not stay behind in SyncRequests.
    void TearDown() override { SyncRequests::resetForTesting(); }

    void record(std::string step) { order.push_back(std::move(step)); }

    void recordChannel()
    {
        // The id and the token both go into the entry: tenant 7 with srv-token gives
        // channel:7:srv-token, which shows what reached the hook.
        RealtimeHooks::setChannelStart([this](qint64 tenantId, QString token) -> QCoro::Task<> {
            record("channel:" + std::to_string(tenantId) + ":" + token.toStdString());
            co_return;
        });
    }

    // Every step records its name and does nothing else.
    Steps quietSteps()
    {
        Steps steps;
        steps.prepareDatabase = [this] { record("database"); };
        steps.createServices = [this] { record("services"); };
        steps.bootstrap = [this]() -> QCoro::Task<> {
            record("bootstrap");
            co_return;
        };
        steps.audit = [this]() -> QCoro::Task<> {
            record("audit");
            co_return;
        };
        // These five factories record nothing, so the expected order has no entry for them. Each
        // call makes a new test double and hands over its ownership.
        steps.desktopNotifier = [] { return std::make_unique<RecordingDesktopNotifier>(); };
        steps.fileDialogs = [] { return std::make_unique<ScriptedFileDialogs>(); };
        steps.urlOpener = [] { return std::make_unique<BrowserStub>(); };
        steps.documentPrinter = [] { return std::make_unique<RecordingDocumentPrinter>(); };
        steps.shareService = [] { return std::make_unique<RecordingShareService>(); };
        // Besides recording its name, this step initialises the real NativeNotificationService.
        steps.initNotifications = [this] {
            record("notifications");
            NativeNotificationService::instance().initialize();
        };
        steps.loadSettings = [this]() -> QCoro::Task<> {
            record("settings");
            co_return;
        };
        steps.loadPosSession = [this]() -> QCoro::Task<> {
            record("pos");
            co_return;
        };
        steps.initDeepLinks = [this] { record("links"); };
        steps.showRoot = [this] { record("root"); };
        return steps;
    }

    // A bootstrap that leaves this session behind, as a restored one would.
    static std::function<QCoro::Task<>()> sessionBootstrap(UserSession session)
    {
        // The coroutine reads session from the lambda object, not from its own frame, so the
        // std::function must stay alive until the task has ended.
        return [session]() -> QCoro::Task<> { co_await SessionManager::saveSession(session); };
    }

    bool reached(const std::string& step) const { return std::find(order.begin(), order.end(), step) != order.end(); }

    InMemorySecretStore secrets;
    std::vector<std::string> order;
};

// The steps in order, nothing printed; afterwards the feedback, the file
// dialogs and the notice store wait for the screens.
TEST_F(StartupSequenceTest, RunsTheStepsInOrderAndInstallsWhatWaitsForThem)
{
    ConsoleCapture console;
    awaitTask(StartupSequence::run(quietSteps()));

    // Comparing the whole list also catches a repeated or additional step. The quiet bootstrap
    // saves no session, so no channel entry is expected.
    EXPECT_EQ(order, (std::vector<std::string>{"database", "services", "bootstrap", "audit", "notifications", "handler",
                                               "settings", "pos", "links", "root", "sync:start:app_start",
                                               "periodic:start"}));
    EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
    EXPECT_EQ(&UserFeedback::instance(), static_cast<UserFeedback*>(&AppFeedbackService::instance()));
    EXPECT_NO_THROW(FileDialogs::installed());
    EXPECT_NO_THROW(UrlOpener::installed());
    EXPECT_NO_THROW(DocumentPrinter::installed());
    EXPECT_NO_THROW(ShareService::installed());

    NotificationBus::instance().emitEvent({{"title", "Vente enregistree"}, {"body", "Ticket 12"}});
    // The notice need not be stored when emitEvent returns, so the store is polled for up to five
    // seconds, the default of waitUntil, until it holds exactly this one notice.
    EXPECT_TRUE(waitUntil([] {
        const Json notices = awaitTask(NotificationService::instance().getAll());
        return notices.size() == 1 && notices[0]["title"] == "Vente enregistree";
    }));
}

// Each failing step prints exactly its lines (the error's type stands where a
// stack trace would be) or nothing, a quiet one still leaves its diagnostic record,
// and the start still reaches the root and the sync engine.
TEST_F(StartupSequenceTest, AFailingStepPrintsItsLinesAndTheStartGoesOn)
{
    // breakStep changes the Steps object or replaces a shared hook. The lines are the whole
    // expected console output, so an empty list means silence; a null event means that no
    // diagnostic record is checked.
    struct Case {
        const char* name;
        std::function<void(Steps&)> breakStep;
        QStringList lines;
        const char* event = nullptr;
    };
    const auto fail = [](const char* error) { return [error] { throw std::runtime_error(error); }; };
    const auto failAsync = [](const char* error) {
        // The co_return is never reached, but it makes the lambda a coroutine. The error is
        // therefore kept in the task and rethrown where it is awaited, not thrown by the call
        // itself.
        return [error]() -> QCoro::Task<> {
            throw std::runtime_error(error);
            co_return;
        };
    };
    const UserSession realSession{"a@b.c", "7", "srv-token", "dev-1"};
    const Case cases[] = {
        {"database", [&](Steps& s) { s.prepareDatabase = fail("engine"); }, {"DatabaseFactoryService init error: engine"}},
        {"bootstrap", [&](Steps& s) { s.bootstrap = failAsync("boot"); },
         {"OfflineBootstrapService.init error: boot", "std::runtime_error"}},
        {"notifications", [&](Steps& s) { s.initNotifications = fail("tray"); },
         {"NativeNotificationService init error: tray", "std::runtime_error"}},
        {"realtime channel", [&](Steps& s) {
             // The channel starts only for a session with a token and a positive tenant id, so
             // without this bootstrap the throwing hook would not be called.
             s.bootstrap = sessionBootstrap(realSession);
             RealtimeHooks::setChannelStart([](qint64, QString) -> QCoro::Task<> {
                 throw std::runtime_error("socket");
                 co_return;
             });
         }, {"RealtimeService init error: socket"}},
        {"deep links", [&](Steps& s) { s.initDeepLinks = fail("link"); }, {"AppDeepLinkService init error: link"}},
        {"audit", [&](Steps& s) { s.audit = failAsync("audit"); }, {}, "STARTUP_AUDIT_FAILED"},
        {"settings", [&](Steps& s) { s.loadSettings = failAsync("prefs"); }, {}, "STARTUP_SETTINGS_LOAD_FAILED"},
        {"pos session", [&](Steps& s) { s.loadPosSession = failAsync("caisse"); }, {}, "STARTUP_POS_SESSION_LOAD_FAILED"},
        {"notification handler", [&](Steps&) {
             RealtimeHooks::setNotificationHandlerStart([]() -> QCoro::Task<> {
                 throw std::runtime_error("bus");
                 co_return;
             });
         }, {}},
        {"periodic pull", [&](Steps&) { SyncRequests::setStartPeriodicPull([] { throw std::runtime_error("pull"); }); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases replace a shared hook, such as the channel start or the periodic pull.
        // Setting up again restores the recording ones, and it must come before breakStep, or it
        // would undo the break of the current case.
        SetUp();
        order.clear();
        // The realtime channel case saves a session; without this the cases after it would start
        // with that session and open a channel too.
        awaitTask(SessionManager::clear(false));
        Steps steps = quietSteps();
        c.breakStep(steps);

        ConsoleCapture console;
        awaitTask(StartupSequence::run(std::move(steps)));
        EXPECT_EQ(console.lines(), c.lines);
        if (c.event != nullptr) {
            EXPECT_NE(testsupport::lastLoggedEvent(c.event), Json(nullptr));
        }
        EXPECT_TRUE(reached("root"));
        EXPECT_TRUE(reached("sync:start:app_start"));
    }
}

// Without initialised notifications the bus handler stays stopped; the rest runs.
TEST_F(StartupSequenceTest, FailedNotificationsLeaveTheHandlerStopped)
{
    Steps steps = quietSteps();
    steps.initNotifications = [] { throw std::runtime_error("tray"); };
    awaitTask(StartupSequence::run(std::move(steps)));
    EXPECT_FALSE(reached("handler"));
    EXPECT_TRUE(reached("settings") && reached("links") && reached("root") && reached("periodic:start"));
}

// The channel starts only for a token and a tenant id that reads as a whole number above 0.
TEST_F(StartupSequenceTest, RealtimeChannelOnlyForARealSession)
{
    struct Case {
        const char* tenant;
        const char* token;
        bool started;
    };
    // Only the first row passes both checks. The others fail on an empty token, on zero or a
    // negative id, or on an id that is no number (abc and the empty text).
    const Case cases[] = {{"7", "srv-token", true}, {"7", "", false}, {"0", "srv-token", false},
                          {"abc", "srv-token", false}, {"", "srv-token", false}, {"-3", "srv-token", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tenant) + "/" + c.token);
        order.clear();
        Steps steps = quietSteps();
        steps.bootstrap = sessionBootstrap({"a@b.c", c.tenant, c.token, "dev-1"});
        ConsoleCapture console;
        awaitTask(StartupSequence::run(std::move(steps)));
        EXPECT_EQ(reached(std::string("channel:") + c.tenant + ":" + c.token), c.started);
        EXPECT_TRUE(console.lines().isEmpty());
    }

    // No session at all (guest or nobody): nothing either.
    awaitTask(SessionManager::clear(false));
    order.clear();
    awaitTask(StartupSequence::run(quietSteps()));
    // Looks for the prefix alone, so a channel started for whatever tenant or token fails the
    // test. The session of the last row was cleared first because quietSteps does not replace it.
    EXPECT_TRUE(std::none_of(order.begin(), order.end(), [](const std::string& s) { return s.rfind("channel", 0) == 0; }));
}

// The services that register session steps or starts exist before the session is restored.
TEST_F(StartupSequenceTest, ServicesRegisterTheirStepsBeforeTheSessionIsRestored)
{
    // Drops the recording hooks from SetUp; otherwise hasChannel and hasNotificationHandler would
    // be true even if createServices registered nothing.
    RealtimeHooks::setChannelStart(nullptr);
    RealtimeHooks::setNotificationHandlerStart(nullptr);
    Steps steps = quietSteps();
    steps.createServices = &StartupSequence::createServices;
    bool registered = false;
    steps.bootstrap = [&registered]() -> QCoro::Task<> {
        using Hook = SessionHooks::Hook;
        // Read inside the bootstrap step, because a check after the run could not tell whether the
        // hooks were set before the session is restored or later.
        registered = SessionHooks::isSet(Hook::ClearMemoryCache) && SessionHooks::isSet(Hook::StopConnectivityMonitoring)
                     && SessionHooks::isSet(Hook::DisconnectRealtime) && SessionHooks::isSet(Hook::ResetSyncIdempotency)
                     && SessionHooks::isSet(Hook::ClearCart) && RealtimeHooks::hasChannel()
                     && RealtimeHooks::hasNotificationHandler();
        co_return;
    };
    awaitTask(StartupSequence::run(std::move(steps)));
    EXPECT_TRUE(registered);
}

// The real audit: one line for issues (the map in plain text), none for an
// empty store, and a crash logged as a diagnostic event, printed nowhere.
TEST_F(StartupSequenceTest, AuditPrintsIssuesAndLogsACrash)
{
    // Only the audit step is real here. The lines are returned by value, so each call gives the
    // output of its own run.
    const auto runWithRealAudit = [this] {
        Steps steps = quietSteps();
        steps.audit = [] { return StartupIntegrityAuditService::instance().runAtStartup(); };
        ConsoleCapture console;
        awaitTask(StartupSequence::run(std::move(steps)));
        return console.lines();
    };
    awaitTask(LocalDatabase::instance().init(""));
    EXPECT_TRUE(runWithRealAudit().isEmpty());

    // No sale with the local id gone is inserted, so this queue row is an orphan:
    // orphan_sync_items is 1, the other counts stay 0 and the total is 1.
    awaitTask(LocalDatabase::instance().execute(
        "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, updated_at) "
        "VALUES ('q1', 'sale', 'create', 'gone', 'u-gone', '{}', 'pending', 't', 't')"));
    EXPECT_EQ(runWithRealAudit(),
              QStringList{"STARTUP AUDIT DETECTED ISSUES => {orphan_sync_items: 1, orphan_local_entities: 0, "
                          "rejected_entities: 0, blocked_sync_items: 0, dead_letter_sync_items: 0, total_issues: 1}"});

    // Without its table the audit cannot read the sync queue, which forces the crash path.
    awaitTask(LocalDatabase::instance().execute("DROP TABLE sync_queue"));
    EXPECT_TRUE(runWithRealAudit().isEmpty());
    const Json crash = testsupport::lastLoggedEvent("STARTUP_AUDIT_CRASH");
    EXPECT_EQ(testsupport::keysOf(crash),
              (std::vector<std::string>{"event", "error", "stacktrace", "timestamp", "logged_at"}));
    EXPECT_TRUE(reached("root"));
}

// "backend" starts the periodic pull and asks for a sync; any other level stops it.
TEST_F(StartupSequenceTest, PeriodicPullFollowsTheNetworkStatus)
{
    // The run connects the listener to the network status. Clearing order afterwards leaves only
    // what the signals below cause.
    awaitTask(StartupSequence::run(quietSteps()));
    order.clear();
    NetworkService& network = NetworkService::instance();
    emit network.statusChanged(NetworkStatus::internet);
    emit network.statusChanged(NetworkStatus::backend);
    emit network.statusChanged(NetworkStatus::none);
    emit network.statusChanged(NetworkStatus::local);
    emit network.statusChanged(NetworkStatus::backend);
    // Five signals give seven entries: each backend adds a start and then a schedule, each other
    // level one stop. The none and local signals in a row both stop the pull, so a repeated stop
    // is not filtered out. The list is read without running the event loop, so the listener must
    // act before emit returns.
    EXPECT_EQ(order, (std::vector<std::string>{"periodic:stop", "periodic:start", "schedule:backend_reachable",
                                               "periodic:stop", "periodic:stop", "periodic:start",
                                               "schedule:backend_reachable"}));

    // A failing engine call is swallowed: the listener goes on with the next status.
    SyncRequests::setScheduleSync([](QString) { throw std::runtime_error("engine"); });
    ConsoleCapture console;
    order.clear();
    emit network.statusChanged(NetworkStatus::backend);
    emit network.statusChanged(NetworkStatus::none);
    // The periodic pull starts before the sync is scheduled, so its entry is there although the
    // schedule call throws. The stop after it shows that the listener is still connected.
    EXPECT_EQ(order, (std::vector<std::string>{"periodic:start", "periodic:stop"}));
    EXPECT_TRUE(console.lines().isEmpty());
}

} // namespace
