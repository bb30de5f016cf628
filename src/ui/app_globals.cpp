#include "ui/app_globals.h"

#include "core/cache/trc_global_page_snapshot_store.h"
#include "core/session/pos_session.h"
#include "core/sync/sync_status_holder.h"
#include "core/utils/singleton_registry.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"
#include "ui/navigator_key.h"

NavigatorKey& AppGlobals::navigatorKey()
{
    return processInstance<NavigatorKey>();
}

SyncStatusHolder& AppGlobals::syncStatus()
{
    return SyncStatusHolder::instance();
}

QCoro::Task<> AppGlobals::loadPosSession()
{
    // The register repository plugs the local register list into the session
    // (and the pull's sources, with the product and customer repositories), so
    // a restart restores the whole register, not only its uuid.
    CaisseRepository::instance();
    ProduitRepository::instance();
    ClientRepository::instance();
    // From here on a data-changed tick over unchanged tables is dropped.
    TrcGlobalPageSnapshotStore::instance();
    co_await PosSession::init();
}
