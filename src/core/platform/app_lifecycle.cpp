/*
 * Turns a call to notifyResumed into the resumed signal.
 */
#include "core/platform/app_lifecycle.h"

#include "core/utils/singleton_registry.h"

AppLifecycle& AppLifecycle::instance()
{
    return processInstance<AppLifecycle>();
}

void AppLifecycle::notifyResumed()
{
    emit resumed();
}
