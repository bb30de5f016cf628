/*
 * Lets page changes through a time check, marks navigation as active, then runs them on the stack
 * that encloses the calling widget. Back requests and dialogs skip the time check but still mark
 * activity. For pushes, replacements and back requests, a scope guard kept in the coroutine
 * schedules the release when the awaited operation ends, whether it returns or throws.
 */
#include "ui/trc_navigation_guard.h"

#include "core/platform/navigation_activity.h"
#include "core/rebuild/trc_navigator_observer.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"
#include "ui/app_routes.h"
#include "ui/navigation_stack.h"
#include "ui/route_completion.h"

#include <QDialog>
#include <QPointer>
#include <QScopeGuard>

#include <stdexcept>

namespace {

NavigationStack& enclosingStack(QWidget* context)
{
    NavigationStack* stack = NavigationStack::of(context);
    if (stack == nullptr)
        throw std::runtime_error("NAVIGATOR_NOT_FOUND");
    return *stack;
}

// Restarts the release delay when a guarded operation ends, however it ends.
auto releaseOnExit()
{
    return qScopeGuard([] { NavigationActivity::instance().scheduleRelease(); });
}

} // namespace

TrcNavigationGuard& TrcNavigationGuard::instance()
{
    return processInstance<TrcNavigationGuard>();
}

bool TrcNavigationGuard::isNavigationActive() const
{
    return NavigationActivity::instance().isActive();
}

bool TrcNavigationGuard::canStartNavigation()
{
    const qint64 now = Clock::instance().monotonicMs();
    // With a start accepted at 1000 ms, a call at 1449 is refused and one at 1450 passes. A
    // refusal leaves the stored time alone, so repeated clicks don't prolong the wait. The empty
    // optional lets the very first call through.
    if (m_lastAcceptedStartMs && now - *m_lastAcceptedStartMs < kSpacing.count())
        return false;
    m_lastAcceptedStartMs = now;
    return true;
}

void TrcNavigationGuard::markNavigationIntent()
{
    NavigationActivity::instance().markNavigationIntent();
}

void TrcNavigationGuard::observe(NavigationStack* stack)
{
    connect(stack, &NavigationStack::navigationEvent, this, [this] { markNavigationIntent(); });
}

QCoro::Task<QVariant> TrcNavigationGuard::safePush(QWidget* context, PageBuilder build, QString name)
{
    if (!canStartNavigation())
        co_return QVariant();
    markNavigationIntent();
    const auto release = releaseOnExit();
    // The stack is looked up before `build` runs, so a missing stack throws without creating a
    // page. The start accepted above still counts for the spacing.
    co_return co_await enclosingStack(context).push(build(), name);
}

QCoro::Task<QVariant> TrcNavigationGuard::safePushReplacementNamed(QWidget* context)
{
    if (!canStartNavigation())
        co_return QVariant();
    markNavigationIntent();
    const auto release = releaseOnExit();
    co_return co_await enclosingStack(context).pushReplacementNamed(AppRoutes::welcome);
}

QCoro::Task<bool> TrcNavigationGuard::safeMaybePop(QWidget* context)
{
    markNavigationIntent();
    const auto release = releaseOnExit();
    co_return co_await enclosingStack(context).requestBack();
}

QCoro::Task<QVariant> TrcNavigationGuard::openDialog(QDialog* dialog, QWidget* context, QString name,
                                                     std::shared_ptr<RouteCompletion> answer, QWidget* focus)
{
    // A weak pointer, because the stack can be destroyed while the answer is awaited. Having no
    // stack is accepted here, unlike in the push methods: the pop is then reported without a route
    // label.
    QPointer<NavigationStack> stack = NavigationStack::of(context);
    markNavigationIntent();
    TrcNavigatorObserver::didPush(name);
    dialog->open();
    if (focus != nullptr)
        focus->setFocus();
    // The dialog may be gone by now: only the stack is read after the wait.
    const QVariant result = co_await answer->wait();
    markNavigationIntent();
    TrcNavigatorObserver::didPop(stack ? stack->topRouteLabel() : std::nullopt);
    co_return result;
}
