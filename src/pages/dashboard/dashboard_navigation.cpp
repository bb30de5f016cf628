#include "pages/dashboard/dashboard_navigation.h"

#include "core/logging/best_effort.h"
#include "core/utils/async_task.h"
#include "pages/assistant/assistant_ia_tiravend_page.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/ordamontex_layout.h"

#include <QPointer>

namespace {

// The registered screen, or nullptr after logging the missing key.
QWidget* buildScreen(const QString& screenKey, bool isOnline)
{
    QWidget* screen = RouteKeyRegistry::instance().build(screenKey, {isOnline, {}});
    if (screen == nullptr)
        logSwallowedFailure(DashboardNavigation::kMissingScreenEvent, screenKey.toUtf8().constData());
    return screen;
}

} // namespace

bool DashboardNavigation::pushScreen(QWidget* context, const QString& screenKey, bool isOnline)
{
    NavigationStack* stack = NavigationStack::of(context);
    if (stack == nullptr)
        return false;
    QWidget* screen = buildScreen(screenKey, isOnline);
    if (screen == nullptr)
        return false;
    launchDetached(stack->push(screen, screenKey));
    return true;
}

bool DashboardNavigation::openIntegratedPage(QWidget* context, const QString& title, const QString& routeKey,
                                             bool isOnline)
{
    NavigationStack* stack = NavigationStack::of(context);
    if (stack == nullptr)
        return false;
    QWidget* screen = buildScreen(routeKey, isOnline);
    if (screen == nullptr)
        return false;
    OrdamontexLayout::Params params;
    params.body = screen;
    params.title = title;
    params.showNavigation = true;
    params.showFooter = true;
    params.showTopBar = true;
    params.showChrome = true;
    params.isOnline = isOnline;
    params.activeRoute = routeKey;
    launchDetached(stack->push(new OrdamontexLayout(std::move(params)), routeKey));
    return true;
}

void DashboardNavigation::openAssistant(QWidget* context)
{
    if (NavigationStack* stack = NavigationStack::of(context))
        launchDetached(stack->push(new AssistantIaTiravendPage, QStringLiteral("assistant-ia-tiravend")));
}

QCoro::Task<bool> DashboardNavigation::chooseSandbox(QWidget* context)
{
    NavigationStack* stack = NavigationStack::of(context);
    if (stack == nullptr)
        co_return false;
    QWidget* screen = buildScreen(ShellScreenKeys::demoSectorSelection, true);
    if (screen == nullptr)
        co_return false;
    const QVariant started = co_await stack->push(screen, ShellScreenKeys::demoSectorSelection);
    co_return started.toBool();
}
