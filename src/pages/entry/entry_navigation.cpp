/*
 * Replaces the whole page stack with a newly built login page, once both the stack and the page
 * are at hand.
 */
#include "pages/entry/entry_navigation.h"

#include "core/utils/async_task.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"

#include <QDebug>

void openLoginAlone(QWidget* context)
{
    NavigationStack* stack = NavigationStack::of(context);
    QWidget* login = RouteKeyRegistry::instance().build(ShellScreenKeys::login, {});
    if (stack == nullptr || login == nullptr) {
        qWarning().noquote() << "LOGIN_SCREEN_NOT_AVAILABLE";
        // The page may exist without a stack to take it; deleting null is harmless.
        delete login;
        return;
    }
    launchDetached(stack->pushAndRemoveAll(login, ShellScreenKeys::login));
}
