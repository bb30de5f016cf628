/*
 * Raises a flag at each mark and lowers it when the release timer runs out.
 */
#include "core/platform/navigation_activity.h"

#include "core/utils/singleton_registry.h"

NavigationActivity::NavigationActivity()
{
    connect(&m_releaseTimer, &ClockTimer::timeout, this, [this] { setActive(false); });
}

NavigationActivity& NavigationActivity::instance()
{
    return processInstance<NavigationActivity>();
}

void NavigationActivity::markNavigationIntent()
{
    setActive(true);
    scheduleRelease();
}

void NavigationActivity::scheduleRelease()
{
    m_releaseTimer.start(kReleaseDelay);
}

void NavigationActivity::setActive(bool active)
{
    // Two marks 500 ms apart emit true once, then false 900 ms after the second.
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged(active);
}
