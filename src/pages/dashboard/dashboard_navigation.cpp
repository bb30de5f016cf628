/*
 * Finds the navigation stack around a widget, builds a screen from its key and pushes it, bare or
 * wrapped in a page frame. pushScreen(), openIntegratedPage() and chooseSandbox() share
 * prepareOpening(), which yields both parts or nothing. The first two launch the push detached and
 * return at once, while chooseSandbox() waits for the pushed screen's result.
 */
#include "pages/dashboard/dashboard_navigation.h"

#include "core/logging/best_effort.h"
#include "core/utils/async_task.h"
#include "pages/assistant/assistant_ia_tiravend_page.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/screen_frame.h"

#include <QPointer>

#include <optional>

namespace {

// The registered screen, or nullptr after logging the missing key.
QWidget* buildScreen(const QString& screenKey, bool isOnline)
{
    QWidget* screen = RouteKeyRegistry::instance().build(screenKey, {isOnline, {}});
    if (screen == nullptr)
        logSwallowedFailure(DashboardNavigation::kMissingScreenEvent, screenKey.toUtf8().constData());
    return screen;
}

struct ScreenOpening {
    NavigationStack* stack;
    QWidget* screen;
};

// The stack enclosing `context` and the screen registered under `screenKey`,
// built only once there is a stack; nothing when either is missing.
std::optional<ScreenOpening> prepareOpening(QWidget* context, const QString& screenKey, bool isOnline)
{
    NavigationStack* stack = NavigationStack::of(context);
    // A missing stack ends here without a log entry; buildScreen() logs only a missing screen.
    if (stack == nullptr)
        return std::nullopt;
    QWidget* screen = buildScreen(screenKey, isOnline);
    if (screen == nullptr)
        return std::nullopt;
    return ScreenOpening{stack, screen};
}

} // namespace

bool DashboardNavigation::pushScreen(QWidget* context, const QString& screenKey, bool isOnline)
{
    const std::optional<ScreenOpening> opening = prepareOpening(context, screenKey, isOnline);
    if (!opening)
        return false;
    // The push is detached, so the true below means that it was started, not that the screen has
    // closed.
    launchDetached(opening->stack->push(opening->screen, screenKey));
    return true;
}

bool DashboardNavigation::openIntegratedPage(QWidget* context, const QString& title, const QString& routeKey,
                                             bool isOnline)
{
    const std::optional<ScreenOpening> opening = prepareOpening(context, routeKey, isOnline);
    if (!opening)
        return false;
    auto* frame = new OrdamontexLayout(screenFrameParams(opening->screen, title, routeKey, isOnline));
    launchDetached(opening->stack->push(frame, routeKey));
    return true;
}

// Builds its page directly instead of asking the registry, so only a missing stack keeps it from
// opening.
void DashboardNavigation::openAssistant(QWidget* context)
{
    if (NavigationStack* stack = NavigationStack::of(context))
        launchDetached(stack->push(new AssistantIaTiravendPage, QStringLiteral("assistant-ia-tiravend")));
}

QCoro::Task<bool> DashboardNavigation::chooseSandbox(QWidget* context)
{
    const std::optional<ScreenOpening> opening = prepareOpening(context, ShellScreenKeys::demoSectorSelection, true);
    if (!opening)
        co_return false;
    // The context is not used after this suspension, so a caller must check for itself that it
    // still exists. An invalid QVariant converts to false and so counts as no demo started.
    const QVariant started = co_await opening->stack->push(opening->screen, ShellScreenKeys::demoSectorSelection);
    co_return started.toBool();
}
