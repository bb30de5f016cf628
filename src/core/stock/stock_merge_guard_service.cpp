/*
 * Makes a session reset also clear the merge guard's stored preference: constructing the service
 * registers the hook, and the hook calls reset.
 */
#include "core/stock/stock_merge_guard_service.h"

#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/utils/singleton_registry.h"

StockMergeGuardService::StockMergeGuardService()
{
    SessionHooks::set(SessionHooks::Hook::ResetStockMergeGuard, []() -> QCoro::Task<> {
        StockMergeGuardService::instance().reset();
        co_return;
    });
}

StockMergeGuardService& StockMergeGuardService::instance()
{
    return processInstance<StockMergeGuardService>();
}

void StockMergeGuardService::reset()
{
    // The async lock is left alone here, so a merge in progress keeps its turn.
    runBestEffort("STOCK_MERGE_GUARD_RESET_FAILED",
                  [] { PreferencesStore::instance().remove(QStringLiteral("applied_movements_cache_v1")); });
}
