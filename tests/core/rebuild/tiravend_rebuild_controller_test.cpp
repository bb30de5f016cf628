/*
 * Puts one product and one stock movement in a local store, moves time by hand with a fake clock,
 * and judges the scheduling of stock rebuilds by the diagnostic events they log. Signals and
 * requests enter through the coordinator, or directly at the controller. The runtime guard, which
 * navigation events keep busy for 30 s, decides whether an unforced run may start. A finished run
 * publishes its lists in the memory cache, where later requests find them while nothing they
 * depend on has changed. These objects are shared instances, so within a test the order of
 * signals, clock steps and awaits is part of what is checked.
 */
#include "core/rebuild/tiravend_rebuild_controller.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/rebuild/trc_navigator_observer.h"
#include "core/rebuild/trc_runtime_guard.h"
#include "core/session/runtime_reset_guard.h"
#include "core/stock/stock_merge_guard_service.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Used both as the product's uuid and as the movement's produit_uuid: this match is what ties the
// 6 units to the product.
constexpr const char* kSavon = "aaaaaaaa-0000-4000-8000-000000000001";

// The clock is a member, so it exists before SetUp runs and the guard's 30 s are counted on it. A
// test that needs an idle interface first advances 31 s; one that does not is still in the busy
// period.
class RebuildSchedulingTest : public EntityStoreTest {
public:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        putRow({.id = "p1", .resource = "products",
                .payload = Json{{"id", 1}, {"code", "SAV"}, {"nom", "Savon"}, {"produit_uuid", kSavon}}.dump(),
                .entityUuid = std::string(kSavon)});
        // The row names its product but holds no resolved product. The first rebuild writes that
        // back to the store and so makes its own result stale, which is why the freshness tests
        // rebuild a second time before they expect a skip.
        putRow({.id = "r1", .resource = "stock_movements",
                .payload = Json{{"mouvement_uuid", "m-1"}, {"produit_uuid", kSavon}, {"quantite", 6},
                                {"type", "ENTREE"}, {"date_mouvement", "2024-01-02T10:00:00"}}.dump()});
        TrcRuntimeGuard::instance(); // created now: busy for 30 s from here
    }

    // Gives the starts logged so far, not those since the last call; a test that has already
    // rebuilt compares with a count taken beforehand.
    static std::vector<Json> started() { return testsupport::loggedEventsNamed("TRC_REBUILD_STARTED"); }

    FakeClock clock;
};

// Each signal restarts a 350 ms delay. With signals at 0, 100 and 200 ms the run is due at 550 ms,
// not at the 350 ms the first signal alone would give.
TEST_F(RebuildSchedulingTest, BurstOfSignalsMakesOneRebuild)
{
    clock.advance(31s);
    StockRebuildCoordinator& coordinator = StockRebuildCoordinator::instance();
    coordinator.markDirty({"stock"}, "a");
    testsupport::advanceTimers(clock, 100ms);
    // The capital and the trailing space are deliberate: the resource must come out as "sales" in
    // the logged list.
    coordinator.markDirty({"Sales "}, "b");
    testsupport::advanceTimers(clock, 100ms);
    coordinator.markDirty({"products"}, "c");
    testsupport::advanceTimers(clock, 349ms);
    // Now at 549 ms, one short of the delay counted from the last signal.
    EXPECT_TRUE(started().empty());
    testsupport::advanceTimers(clock, 1ms);
    // The timer has started the run but it has not finished, so the request below finds something
    // to join.
    ASSERT_TRUE(TiravendRebuildController::instance().isRunning());
    // Joins the deferred run rather than starting another.
    testsupport::awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded({"stock"}, "join", true, false));

    ASSERT_EQ(started().size(), 1u);
    // Reasons are joined in order of arrival, while the resources are listed alphabetically.
    EXPECT_EQ(started()[0].at("reason"), "a|b|c");
    EXPECT_EQ(started()[0].at("resources"), (Json{"products", "sales", "stock"}));
    EXPECT_EQ(started()[0].at("component"), "TRC/C");
    EXPECT_DOUBLE_EQ(MemoryCacheService::instance().stocks()->at(0).quantite, 6);
}

// A request naming only resources that do not affect stock ends in a logged skip, even with the
// interface idle. Names are trimmed and compared without regard to case, so " Stock " counts.
TEST_F(RebuildSchedulingTest, RelevanceOfResources)
{
    clock.advance(31s);
    // The controller takes the force flag before the reason, the coordinator after it; take care
    // when moving a call from one to the other.
    TiravendRebuildController& controller = TiravendRebuildController::instance();
    testsupport::awaitTask(controller.requestStockRebuild({"clients"}, false, "clients only", false));
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_SKIPPED_NO_STOCK_SIGNAL").at("reason"), "clients only");
    EXPECT_TRUE(started().empty());

    const StockData data = testsupport::awaitTask(controller.requestStockRebuild({" Stock "}, false, "stock", false));
    EXPECT_EQ(started().size(), 1u);
    EXPECT_EQ(data.stocks.size(), 1u);
}

// The clock is not advanced, so only the force flag lets the first request run. The second names
// no resource and still gets the full answer, because it shares the run in progress.
TEST_F(RebuildSchedulingTest, ForcedRequestSharesRunningRebuild)
{
    TiravendRebuildController& controller = TiravendRebuildController::instance();
    QCoro::Task<StockData> first = controller.requestStockRebuild({"stock"}, true, "first", false);
    // The task runs up to its first suspension as soon as it is called, so the controller is
    // already running before anything is awaited.
    ASSERT_TRUE(controller.isRunning());
    QCoro::Task<StockData> second = controller.requestStockRebuild({}, true, "second", true);
    // The later request is awaited first: its answer must not depend on the first caller having
    // collected its own.
    EXPECT_EQ(testsupport::awaitTask(std::move(second)).mouvements.size(), 1u);
    EXPECT_EQ(testsupport::awaitTask(std::move(first)).mouvements.size(), 1u);
    EXPECT_EQ(started().size(), 1u);
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_ALREADY_RUNNING").at("reason"), "second");
}

// Forced and waiting runs at once, right after a navigation.
TEST_F(RebuildSchedulingTest, ForcedWaitingRequestIgnoresActivity)
{
    TrcNavigatorObserver::didPush(QString("/ventes"));
    testsupport::awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded({"stock"}, "now", true, true));
    EXPECT_EQ(started().size(), 1u);
}

// Navigation at 31 s makes the interface busy until 61 s. The request at 36 s therefore has 25 s
// to wait, the 25000 ms logged.
TEST_F(RebuildSchedulingTest, RequestAfterNavigationIsQueuedThenRescheduled)
{
    clock.advance(31s);
    TrcNavigatorObserver::didPush(QString("/ventes"));
    clock.advance(5s);
    const StockData answer =
        testsupport::awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded({"stock"}, "sale", false, false));
    // The caller does not wait, so it gets what memory holds at that moment, and nothing has been
    // rebuilt yet.
    EXPECT_TRUE(answer.stocks.empty());
    const Json queued = testsupport::lastLoggedEvent("TRC_REBUILD_QUEUED");
    EXPECT_EQ(queued.at("wait_ms"), 25000);
    EXPECT_EQ(queued.at("route"), "/ventes");
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_BLOCKED_UI_ACTIVE").at("route"), "/ventes");

    // One second before the queued run is due, another navigation begins a new 30 s period. When
    // the timer fires 29 s of it remain, so the run is queued again under its reason prefixed with
    // "reschedule:".
    testsupport::advanceTimers(clock, 24s);
    TrcNavigatorObserver::didPop(QString("/stock"));
    testsupport::advanceTimers(clock, 1s);
    EXPECT_TRUE(started().empty());
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_QUEUED").at("reason"), "reschedule:sale");
    EXPECT_EQ(TiravendRebuildController::instance().pendingReason(), std::optional<QString>("reschedule:sale"));
}

// A waiting request checks every 500 ms until the interface is idle, and logs
// its block once, not at every check.
TEST_F(RebuildSchedulingTest, WaitingRequestRunsOnceIdle)
{
    // The task is kept rather than awaited here, because the test itself has to move the clock
    // while the request waits.
    QCoro::Task<StockData> waiting =
        StockRebuildCoordinator::instance().rebuildIfNeeded({"stock"}, "refresh", false, true);
    testsupport::advanceTimers(clock, 1000ms);
    EXPECT_EQ(testsupport::loggedEventsNamed("TRC_REBUILD_BLOCKED_UI_ACTIVE").size(), 1u);
    EXPECT_TRUE(started().empty());
    testsupport::advanceTimers(clock, 10000ms);
    EXPECT_EQ(testsupport::loggedEventsNamed("TRC_REBUILD_BLOCKED_UI_ACTIVE").size(), 1u);
    EXPECT_TRUE(started().empty());
    // The steps add up to 30.5 s, past the end of the 30 s busy period with room for one more
    // check.
    testsupport::advanceTimers(clock, 19500ms);
    EXPECT_EQ(testsupport::awaitTask(std::move(waiting)).mouvements.size(), 1u);
    EXPECT_EQ(started().size(), 1u);
}

// A reset in progress takes precedence over the force flag: both passes are skipped, and the event
// carries the reason given to the scope.
TEST_F(RebuildSchedulingTest, ResetInProgressAnswersFromMemory)
{
    RuntimeResetScope reset("logout");
    for (const bool force : {false, true}) {
        testsupport::awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded({"stock"}, "r", force, false));
        EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_SKIPPED_RESET").at("reset_reason"), "logout");
    }
    EXPECT_TRUE(started().empty());
}

// The steps registered by the services when they are created.
TEST_F(RebuildSchedulingTest, RegisteredSessionSteps)
{
    StockRebuildCoordinator::instance();
    OfflineStockApplyEngine::instance();
    StockMergeGuardService::instance();
    PreferencesStore::instance().setString("applied_movements_cache_v1", "{}");
    testsupport::awaitTask(SessionHooks::run(SessionHooks::Hook::ResetStockEngine));
    EXPECT_FALSE(PreferencesStore::instance().contains("applied_movements_cache_v1"));
    // Written again so that the second hook has to remove the key by itself, not find it already
    // gone.
    PreferencesStore::instance().setString("applied_movements_cache_v1", "{}");
    testsupport::awaitTask(SessionHooks::run(SessionHooks::Hook::ResetStockMergeGuard));
    EXPECT_FALSE(PreferencesStore::instance().contains("applied_movements_cache_v1"));

    testsupport::awaitTask(SessionHooks::run(SessionHooks::Hook::MarkStockDirty, "session_stock_rebuild_signal"));
    const Json marked = testsupport::lastLoggedEvent("TRC_MARK_DIRTY");
    EXPECT_EQ(marked.at("reason"), "session_stock_rebuild_signal");
    EXPECT_EQ(marked.at("resources"), Json{"stock"});

    {
        // The inner block ends the reset before the same request is repeated. The fields are
        // resources, reason, force and wait; being forced, the repeat runs although the clock has
        // not moved.
        RuntimeResetScope reset("demo_refresh");
        testsupport::awaitTask(SessionHooks::runStock(SessionHooks::StockHook::Rebuild, {{"stock"}, "demo", true, true}));
        EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_SKIPPED_RESET").at("reset_reason"), "demo_refresh");
    }
    testsupport::awaitTask(SessionHooks::runStock(SessionHooks::StockHook::Rebuild, {{"stock"}, "demo", true, true}));
    EXPECT_EQ(started().size(), 1u);
}

// The warm-up loads products and movements and leaves a rebuild queued.
TEST_F(RebuildSchedulingTest, WarmCachesFillsCacheAndQueuesRebuild)
{
    StockRebuildCoordinator::instance(); // registers the warm-up step
    testsupport::awaitTask(SessionHooks::run(SessionHooks::Hook::WarmCaches));
    EXPECT_EQ(MemoryCacheService::instance().produits()->size(), 1u);
    EXPECT_EQ(MemoryCacheService::instance().mouvements()->size(), 1u);
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_MARK_DIRTY").at("reason"), "memory_cache_warm_stock_signal");

    RuntimeResetScope reset("logout");
    // Emptied first, so any product found afterwards could only come from a warm-up that ignored
    // the reset.
    MemoryCacheService::instance().clearAll();
    testsupport::awaitTask(CacheWarmup::warmCaches());
    EXPECT_TRUE(MemoryCacheService::instance().produits()->empty());
}

// A stock rebuilt since the last change of what it reads costs nothing more;
// each change below makes exactly the next request rebuild.
TEST_F(RebuildSchedulingTest, UnchangedStockIsNotRebuiltAgain)
{
    clock.advance(31s);
    StockRebuildCoordinator& coordinator = StockRebuildCoordinator::instance();
    testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, "first"));
    // That rebuild stored the movement's resolved product, a write made while
    // it read: one more, which writes nothing, and the stock is current.
    testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, "settle"));
    ASSERT_EQ(started().size(), 2u);

    const StockData again = testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, "again"));
    EXPECT_EQ(started().size(), 2u);
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_SKIPPED_UNCHANGED").at("reason"), "again");
    ASSERT_EQ(again.stocks.size(), 1u);
    EXPECT_DOUBLE_EQ(again.stocks[0].quantite, 6);
    // Shared, that answer is the memory cache's own lists, nothing copied; a
    // local refresh then leaves the published lists as they are.
    const MemoryCacheService& cache = MemoryCacheService::instance();
    const SharedList<StockMovement> published = cache.mouvements();
    const auto shared = testsupport::awaitTask(coordinator.rebuildIfNeededShared({"stock"}, "shared"));
    // These compare shared pointers, so equality means the very same list, not lists with equal
    // contents.
    EXPECT_EQ(shared.stocks, cache.stocks());
    EXPECT_EQ(shared.mouvements, published);
    EXPECT_EQ(shared.produits, cache.produits());
    testsupport::awaitTask(CacheWarmup::forceLocalRefresh());
    EXPECT_EQ(cache.mouvements(), published);
    EXPECT_EQ(started().size(), 2u);

    struct Case {
        const char* change;
        std::function<void()> apply;
        bool rebuilds;
    };
    // The cases run in order on one store and build on each other: the client deleted is the one
    // written earlier, and the quantity 9 must last to the end. Client rows share the table with
    // stock rows but do not make the stock stale, whereas a product's sync status does, even with
    // its payload untouched.
    const std::vector<Case> cases = {
        {"a client written", [] { putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Ada"})"}); }, false},
        {"a movement changed",
         [] {
             exec("UPDATE local_entities SET payload = json_set(payload, '$.quantite', 9) WHERE id = 'r1'");
         },
         true},
        {"a sale written", [] { putRow({.id = "s1", .resource = "sales", .payload = R"({"numero":"V-1"})"}); }, true},
        {"a product's sync status changed",
         [] { exec("UPDATE local_entities SET sync_status = 'synced' WHERE id = 'p1'"); },
         true},
        {"a client deleted", [] { exec("DELETE FROM local_entities WHERE id = 'c1'"); }, false},
        {"a dirty signal", [] { StockRebuildCoordinator::instance().markDirty({"stock"}, "pull"); }, true},
        {"the memory stock replaced", [] { MemoryCacheService::instance().setStocks({}); }, true},
        {"nothing", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply();
        const std::size_t before = started().size();
        testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, c.change));
        EXPECT_EQ(started().size(), before + (c.rebuilds ? 1 : 0));
    }
    // The stock had been emptied in memory by a case above; the rebuild that followed put it back,
    // with the changed quantity.
    EXPECT_DOUBLE_EQ(MemoryCacheService::instance().stocks()->at(0).quantite, 9);

    // Forced, it rebuilds all the same.
    testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, "forced", true));
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_STARTED").at("reason"), "forced");
    // Shared, a rebuild's answer is the list it moved into the memory cache,
    // not a copy of it.
    const auto rebuilt = testsupport::awaitTask(coordinator.rebuildIfNeededShared({"stock"}, "forced shared", true));
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_STARTED").at("reason"), "forced shared");
    EXPECT_EQ(rebuilt.mouvements, cache.mouvements());
    ASSERT_EQ(rebuilt.stocks->size(), 1u);
    EXPECT_DOUBLE_EQ(rebuilt.stocks->at(0).quantite, 9);
}

// The lists a rebuild published are only known again, never kept: once the
// cache has replaced them (a year of movements is hundreds of megabytes),
// they go with its last reference, and the stock is no longer current.
TEST_F(RebuildSchedulingTest, ReplacedListsAreNotKeptForTheFreshnessCheck)
{
    clock.advance(31s);
    StockRebuildCoordinator& coordinator = StockRebuildCoordinator::instance();
    testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, "first"));
    testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, "settle"));
    OfflineStockApplyEngine::_waitForStockCacheWrites(); // a write holds the lists it writes
    MemoryCacheService& cache = MemoryCacheService::instance();
    // A weak pointer, so the test does not itself keep alive the list whose release it checks.
    const std::weak_ptr<const std::vector<StockMovement>> published = cache.mouvements();
    ASSERT_EQ(published.lock()->size(), 1u);

    // The temporary from lock() holds the old list while it is copied and drops it at the end of
    // the statement. Freshness goes by the list itself, so equal contents in a new list still call
    // for a rebuild.
    cache.setMouvements(std::vector<StockMovement>(*published.lock())); // the same movements, a new list
    StockFacade::releaseStalePicture();
    QThreadPool::globalInstance()->waitForDone(); // lists are let go of on the thread pool
    EXPECT_TRUE(published.expired());

    const std::size_t before = started().size();
    testsupport::awaitTask(coordinator.rebuildIfNeeded({"stock"}, "replaced"));
    EXPECT_EQ(started().size(), before + 1);
}

// A deferred rebuild whose signal came before a rebuild that has since
// completed has nothing left to do.
TEST_F(RebuildSchedulingTest, QueuedSignalCoveredByLaterRebuildIsSkipped)
{
    clock.advance(31s);
    // Starts the 350 ms delay, which stays pending through both forced rebuilds because the clock
    // does not move until they are done.
    StockRebuildCoordinator::instance().markDirty({"stock"}, "warm");
    testsupport::awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded({"stock"}, "now", true));
    // The first rebuild stored the movement's resolved product: it is stale at once.
    testsupport::awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded({"stock"}, "settle", true));
    ASSERT_EQ(started().size(), 2u);
    testsupport::advanceTimers(clock, 350ms);
    EXPECT_EQ(started().size(), 2u);
    // The skip is logged under the signal's own reason, and the pending reason is cleared with it,
    // so nothing stays queued.
    EXPECT_EQ(testsupport::lastLoggedEvent("TRC_REBUILD_SKIPPED_UNCHANGED").at("reason"), "warm");
    EXPECT_FALSE(TiravendRebuildController::instance().pendingReason().has_value());
}

// Needs a guard that has seen no navigation yet, since it first expects the route "boot". The
// clock is declared before the guard is fetched, so that the guard's 30 s start on it.
TEST(TrcRuntimeGuard, BlankRouteKeepsLastOne)
{
    FakeClock clock;
    TrcRuntimeGuard& guard = TrcRuntimeGuard::instance();
    EXPECT_FALSE(guard.isSafeForHeavyWork());
    EXPECT_EQ(guard.route(), "boot");
    // The route is stored trimmed. The missing and the blank route that follow leave it in place.
    TrcNavigatorObserver::didReplace(QString(" /caisse "));
    TrcNavigatorObserver::didRemove(std::nullopt);
    TrcNavigatorObserver::didPop(QString("  "));
    EXPECT_EQ(guard.route(), "/caisse");
    // At 29999 ms 1 ms remains; at exactly 30 s the guard already allows heavy work, so the limit
    // itself counts as idle.
    clock.advance(29999ms);
    EXPECT_EQ(guard.remainingIdleDelay(), 1ms);
    clock.advance(1ms);
    EXPECT_TRUE(guard.isSafeForHeavyWork());
}

} // namespace
