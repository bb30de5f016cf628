#include "core/ui/app_globals.h"

#include "core/navigation/navigator_key.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync/trc_debounced_sync_controller.h"
#include "core/utils/singleton_registry.h"

namespace {

struct PosSessionStep {
    AppGlobals::PosSessionInit init;
};

} // namespace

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
    const PosSessionInit init = processInstance<PosSessionStep>().init;
    if (!init)
        co_return;
    try {
        co_await init();
    } catch (...) {
        // A register that cannot be restored leaves the selection empty.
    }
}

void AppGlobals::setPosSessionInit(PosSessionInit init)
{
    processInstance<PosSessionStep>().init = std::move(init);
}
