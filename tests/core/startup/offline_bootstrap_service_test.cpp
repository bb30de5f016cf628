/*
 * Runs the start-up sequence against a scripted server and checks its steps, their order and the
 * events they log. init() first checks the session's token, then warms the caches, asks for a
 * stock rebuild and starts connectivity monitoring. The two middle steps are reached through
 * global hooks, which the tests replace with versions that note each call in a list and can be
 * told to throw. The log also serves as evidence, read back through a filter for the sequence's
 * own events.
 */
#include "core/startup/offline_bootstrap_service.h"

#include "core/db/local_database.h"
#include "core/network/server_address.h"
#include "core/platform/session_hooks.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_back_office.h"
#include "support/fake_connectivity_source.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using testsupport::awaitTask;
using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;
using Hook = SessionHooks::Hook;

namespace {

// Success and failure codes are both listed, so an unexpected failure shows up as an extra or
// changed entry and is not filtered away.
const std::set<std::string> kBootEvents = {"AUTH_BOOTSTRAP_RESULT", "BOOT_WARM_CACHE_DONE", "BOOT_WARM_CACHE_FAILED",
    "BOOT_STOCK_REBUILD_DONE", "BOOT_STOCK_REBUILD_FAILED"};

class OfflineBootstrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        // The check for a network outside the shop is pointed at the same server and answered with
        // an empty 204, so the tests do not depend on a real internet connection.
        ServerAddress::setOutsideCheckUrlForTesting(server.origin() + "/generate_204");
        server.script("GET", "/generate_204", Reply::text(204, ""));
        server.script("GET", "/api/v1/ping", Reply::envelope("pong"));
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
    }

    // Records the two steps as the caches and the stock register them.
    void recordSteps(bool failing = false)
    {
        // The hooks are global and hold a pointer to this fixture, so each test registers its own
        // before init(). The captures live in the stored lambda and not in the coroutine, so a
        // hook must not be replaced while its step is running.
        SessionHooks::set(Hook::WarmCaches, [this, failing]() -> QCoro::Task<> {
            // Noted before the possible throw, so a failing step still appears in the list.
            steps.push_back("warm");
            if (failing)
                throw std::runtime_error("cache broken");
            co_return;
        });
        SessionHooks::set(Hook::MarkStockDirty, SessionHooks::ReasonedAction([this, failing](QString reason) -> QCoro::Task<> {
            steps.push_back("stock:" + reason.toStdString());
            if (failing)
                throw std::runtime_error("stock broken");
            co_return;
        }));
    }

    // The bootstrap's own events, in the order logged.
    static std::vector<Json> bootEvents()
    {
        std::vector<Json> events;
        for (const Json& event : testsupport::loggedEvents()) {
            if (kBootEvents.count(event.value("event", "")) > 0)
                events.push_back(event);
        }
        return events;
    }

    static std::vector<std::string> codesOf(const std::vector<Json>& events)
    {
        std::vector<std::string> codes;
        for (const Json& event : events)
            codes.push_back(event["event"]);
        return codes;
    }

    bool monitoringStarted() const
    {
        // The first ping may arrive after init() has returned, so this waits for it instead of
        // checking once.
        return waitUntil([this] { return !server.requestsTo("GET", "/api/v1/ping").empty(); });
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    FakeConnectivitySource connectivity{true};
    std::vector<std::string> steps;
};

// The token check reaches the server only for a server session; the other
// steps run in order, the stock request with its reason, then monitoring.
TEST_F(OfflineBootstrap, EventsForEachKindOfSession)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> prepare;
        bool tokenPresent;
        bool valid;
        size_t checks;
    };
    // A local pending session does have a token, but one the server never gave out: it is reported
    // as present and not valid, without a request. Only the third case costs one.
    const Case cases[] = {
        {"guest", [] { return SessionManager::startGuestSession(); }, false, false, 0},
        {"local pending", [] { return SessionManager::saveLocalPendingSession("a@b.c"); }, true, false, 0},
        {"server", [] { return SessionManager::saveSession({"a@b.c", "7", "srv-token", "dev-1"}); }, true, true, 1},
    };
    server.script("GET", "/api/v1/auth/me", Reply::envelope({{"id", 1}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        awaitTask(SessionManager::clear(false));
        awaitTask(c.prepare());
        recordSteps();
        steps.clear();
        server.clearRequests();
        // The log keeps growing from case to case. Only the events after this position belong to
        // the current run.
        const size_t before = bootEvents().size();

        awaitTask(OfflineBootstrapService::instance().init());
        const std::vector<Json> all = bootEvents();
        const std::vector<Json> events(all.begin() + long(before), all.end());
        EXPECT_EQ(codesOf(events),
            (std::vector<std::string>{"AUTH_BOOTSTRAP_RESULT", "BOOT_WARM_CACHE_DONE", "BOOT_STOCK_REBUILD_DONE"}));
        // Names and order of the fields are both compared, so adding or moving a field in this
        // event needs a change here.
        EXPECT_EQ(testsupport::keysOf(events.at(0)),
            (std::vector<std::string>{"event", "token_present", "valid", "timestamp", "logged_at"}));
        EXPECT_EQ(events.at(0)["token_present"], c.tokenPresent);
        EXPECT_EQ(events.at(0)["valid"], c.valid);
        EXPECT_EQ(server.requestsTo("GET", "/api/v1/auth/me").size(), c.checks);
        EXPECT_EQ(steps, (std::vector<std::string>{"warm", "stock:boot_stock_rebuild_signal"}));
        EXPECT_TRUE(LocalDatabase::instance().isOpen());
        EXPECT_TRUE(monitoringStarted());
    }
}

// Each failing step is logged and the next one still runs; a token check
// that throws leaves no result line.
TEST_F(OfflineBootstrap, FailingStepsDoNotStopTheStart)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "srv-token", "dev-1"}));
    recordSteps(true);
    OfflineBootstrapService::instance().setSessionCheckForTesting([]() -> QCoro::Task<bool> {
        throw std::runtime_error("check broken");
        // Never reached, but the keyword makes the lambda a coroutine, so the exception comes out
        // when the task is awaited, as it would from a real check.
        co_return true;
    });

    awaitTask(OfflineBootstrapService::instance().init());
    const std::vector<Json> events = bootEvents();
    // The result event of the token check is absent, while both later steps still report. No
    // exception may leave init() either, since it would end the test above.
    EXPECT_EQ(codesOf(events), (std::vector<std::string>{"BOOT_WARM_CACHE_FAILED", "BOOT_STOCK_REBUILD_FAILED"}));
    EXPECT_EQ(events.at(0)["error"], "cache broken");
    EXPECT_EQ(events.at(1)["error"], "stock broken");
    EXPECT_EQ(steps, (std::vector<std::string>{"warm", "stock:boot_stock_rebuild_signal"}));
    EXPECT_TRUE(monitoringStarted());
}

} // namespace
