/*
 * Hands out shared objects that other classes hold and keeps none of its own; only loading the
 * session does work, as a coroutine that finishes once PosSession::init() does.
 */
#include "core/ui/app_globals.h"

#include "core/navigation/navigator_key.h"
#include "core/session/pos_session.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync/trc_debounced_sync_controller.h"
#include "core/utils/singleton_registry.h"

NavigatorKey& AppGlobals::navigatorKey()
{
    return processInstance<NavigatorKey>();
}

TrcDebouncedSyncController& AppGlobals::syncStreamController()
{
    return TrcDebouncedSyncController::instance();
}

SyncStatusHolder& AppGlobals::syncStatus()
{
    return SyncStatusHolder::instance();
}

QCoro::Task<> AppGlobals::loadPosSession()
{
    co_await PosSession::init();
}
