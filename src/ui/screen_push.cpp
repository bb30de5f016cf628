/*
 * Finds the stack and builds the screen first, then pushes only if both exist.
 */
#include "ui/screen_push.h"

#include "core/utils/async_task.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"

bool pushRegisteredScreen(QWidget* context, const QString& key)
{
    NavigationStack* stack = NavigationStack::of(context);
    QWidget* screen = RouteKeyRegistry::instance().build(key, {});
    if (stack == nullptr || screen == nullptr) {
        // The screen has no owner until it is pushed; deleting null does nothing.
        delete screen;
        return false;
    }
    launchDetached(stack->push(screen, key));
    return true;
}
