#include "core/rebuild/stock_rebuild_coordinator.h"

#include "core/cache/pulled_movement_counter.h"
#include "core/platform/session_hooks.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/tiravend_rebuild_controller.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_pull_applier.h"
#include "core/utils/singleton_registry.h"

namespace {

// The reason the pull's end gives when it asks for a rebuild.
constexpr const char* kPullStockDirtyReason = "sync_engine_pull_stock_dirty";

} // namespace

StockRebuildCoordinator::StockRebuildCoordinator()
{
    // The warm-up ends by marking the stock dirty here, so it is registered with the coordinator.
    SessionHooks::set(SessionHooks::Hook::WarmCaches, []() -> QCoro::Task<> { co_await CacheWarmup::warmCaches(); });
    SessionHooks::set(SessionHooks::Hook::MarkStockDirty, [](QString reason) -> QCoro::Task<> {
        StockRebuildCoordinator::instance().markDirty(QStringList(QStringLiteral("stock")), reason);
        co_return;
    });
    // The answer is not read: shared, so no copy of every movement is made for it.
    SessionHooks::setStock(SessionHooks::StockHook::Rebuild, [](SessionHooks::StockRequest request) -> QCoro::Task<> {
        co_await StockRebuildCoordinator::instance().rebuildIfNeededShared(request.resources, request.reason,
                                                                           request.force, request.waitForSafeWindow);
    });
    // A pull's movements are counted batch by batch by their own rows; its end
    // rebuilds in full only when they could not all be.
    SyncPullApplier::setBatchCommitted(
        [](const Json& batch) -> QCoro::Task<> { co_await PulledMovementCounter::instance().batchCommitted(batch); });
    SyncEngine::instance().setStockDirtyMarker([](QString reason) -> QCoro::Task<> {
        if (reason == QLatin1String(kPullStockDirtyReason) && !PulledMovementCounter::instance().takeRebuildNeeded())
            co_return;
        StockRebuildCoordinator::instance().markDirty(QStringList(QStringLiteral("stock")), reason);
    });
}

StockRebuildCoordinator& StockRebuildCoordinator::instance()
{
    return processInstance<StockRebuildCoordinator>();
}

void StockRebuildCoordinator::markDirty(const QStringList& resources, const QString& reason)
{
    TiravendRebuildController::instance().markDirty(resources, reason);
}

QCoro::Task<StockData> StockRebuildCoordinator::rebuildIfNeeded(QStringList resources, QString reason, bool force,
                                                                bool waitForSafeWindow)
{
    co_return co_await TiravendRebuildController::instance().requestStockRebuild(std::move(resources), force,
                                                                                 std::move(reason), waitForSafeWindow);
}

QCoro::Task<TiravendRebuildController::SharedStock> StockRebuildCoordinator::rebuildIfNeededShared(
    QStringList resources, QString reason, bool force, bool waitForSafeWindow)
{
    co_return co_await TiravendRebuildController::instance().requestSharedStock(std::move(resources), force,
                                                                                std::move(reason), waitForSafeWindow);
}
