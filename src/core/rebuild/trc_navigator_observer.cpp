/*
 * Each navigation event restarts the idle countdown of TrcRuntimeGuard and hands it the route that
 * remains or becomes current. The observer keeps no state, so a missing route still counts as
 * activity.
 */
#include "core/rebuild/trc_navigator_observer.h"

#include "core/rebuild/trc_runtime_guard.h"

void TrcNavigatorObserver::didPush(const std::optional<QString>& pushedRoute)
{
    TrcRuntimeGuard::instance().markUiActivity(pushedRoute);
}

void TrcNavigatorObserver::didPop(const std::optional<QString>& routeNowOnTop)
{
    TrcRuntimeGuard::instance().markUiActivity(routeNowOnTop);
}

void TrcNavigatorObserver::didRemove(const std::optional<QString>& routeBelowRemoved)
{
    TrcRuntimeGuard::instance().markUiActivity(routeBelowRemoved);
}

void TrcNavigatorObserver::didReplace(const std::optional<QString>& newRoute)
{
    TrcRuntimeGuard::instance().markUiActivity(newRoute);
}
