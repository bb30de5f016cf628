/*
 * Keeps a vector of routes in step with a stacked layout, the last route being the page shown.
 * Each push adds a route and returns a task that waits on the route's shared completion; dropping
 * the route completes it and wakes the opener. Back requests first pass through an asynchronous
 * handler, if the page has one, and then end in `pop`.
 */
#include "ui/navigation_stack.h"

#include "ui/app_overlay.h"
#include "ui/route_table.h"

NavigationStack::NavigationStack(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QStackedLayout(this))
    , m_overlay(new AppOverlay(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

// Completing a route only queues its opener, so no opener runs inside this destructor.
NavigationStack::~NavigationStack()
{
    // Openers still waiting learn that their page is gone.
    for (Route& route : m_routes)
        route.completion->complete(QVariant());
}

NavigationStack* NavigationStack::of(QWidget* context)
{
    QWidget* outermost = nullptr;
    for (QWidget* widget = context; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* stack = qobject_cast<NavigationStack*>(widget))
            return stack;
        outermost = widget;
    }
    // A dialog's parent chain reaches the main window, which holds the stack as a child.
    return outermost != nullptr ? outermost->findChild<NavigationStack*>() : nullptr;
}

void NavigationStack::setHome(QWidget* page)
{
    while (!m_routes.empty()) {
        dropRoute(m_routes.back(), QVariant());
        m_routes.pop_back();
    }
    addRoute(page, QString());
    showTop();
}

QCoro::Task<QVariant> NavigationStack::push(QWidget* page, const QString& name)
{
    // A plain function, not a coroutine: the page is on screen and the event sent before the
    // caller gets the task.
    auto completion = addRoute(page, name);
    showTop();
    emit navigationEvent(NavigationEvent::pushed);
    return awaitResult(std::move(completion));
}

QCoro::Task<QVariant> NavigationStack::pushNamed(const QString& name)
{
    // The builder runs before anything changes, so an unknown name throws here and leaves the
    // stack as it was.
    return push(RouteTable::instance().build(name), name);
}

QCoro::Task<QVariant> NavigationStack::pushReplacement(QWidget* page, const QString& name, QVariant result)
{
    // With nothing to replace this is an ordinary push: `result` goes unused and observers get
    // `pushed`.
    if (m_routes.empty())
        return push(page, name);
    Route replaced = std::move(m_routes.back());
    m_routes.pop_back();
    auto completion = addRoute(page, name);
    // The new page is shown before the old one leaves the layout, so the page below does not flash
    // up in between.
    showTop();
    dropRoute(replaced, std::move(result));
    emit navigationEvent(NavigationEvent::replaced);
    return awaitResult(std::move(completion));
}

QCoro::Task<QVariant> NavigationStack::pushReplacementNamed(const QString& name, QVariant result)
{
    return pushReplacement(RouteTable::instance().build(name), name, std::move(result));
}

QCoro::Task<QVariant> NavigationStack::pushNamedAndRemoveAll(const QString& name)
{
    return pushAndRemoveAll(RouteTable::instance().build(name), name);
}

QCoro::Task<QVariant> NavigationStack::pushAndRemoveAll(QWidget* page, const QString& name)
{
    // The old routes leave the list first, so observers of `pushed` already find the new page
    // alone. With three old routes they get one `pushed`, then three `removed`, from the top down.
    std::vector<Route> removed = std::move(m_routes);
    m_routes.clear();
    auto completion = addRoute(page, name);
    showTop();
    emit navigationEvent(NavigationEvent::pushed);
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        dropRoute(*it, QVariant());
        emit navigationEvent(NavigationEvent::removed);
    }
    return awaitResult(std::move(completion));
}

bool NavigationStack::pop(QVariant result)
{
    if (!canPop())
        return false;
    Route top = std::move(m_routes.back());
    m_routes.pop_back();
    showTop();
    dropRoute(top, std::move(result));
    emit navigationEvent(NavigationEvent::popped);
    return true;
}

bool NavigationStack::maybePop(QVariant result)
{
    return pop(std::move(result));
}

bool NavigationStack::canPop() const
{
    return m_routes.size() > 1;
}

void NavigationStack::setBackHandler(QWidget* owner, BackHandler handler)
{
    // Entries whose owner has been deleted are swept out here too. An empty handler just removes
    // the owner's entry.
    std::erase_if(m_backHandlers, [owner](const auto& entry) { return entry.first.isNull() || entry.first == owner; });
    if (handler)
        m_backHandlers.emplace_back(owner, std::move(handler));
}

QCoro::Task<bool> NavigationStack::requestBack()
{
    // The handler may suspend for as long as a question stays open, and the stack or the page may
    // be gone when it answers; weak pointers show that.
    QPointer<NavigationStack> self(this);
    QPointer<QWidget> page = currentPage();
    BackHandler handler;
    for (const auto& [owner, candidate] : m_backHandlers) {
        if (owner != nullptr && page != nullptr && (owner == page || page->isAncestorOf(owner)))
            handler = candidate;
    }
    if (handler) {
        const bool allowed = co_await handler();
        // The answer holds only for the page it was asked about.
        if (!allowed || self == nullptr || self->currentPage() != page)
            co_return false;
    }
    co_return self->maybePop();
}

QWidget* NavigationStack::currentPage() const
{
    // The route holds its page weakly, so this is also null when the page was deleted without
    // being popped.
    return m_routes.empty() ? nullptr : m_routes.back().page.data();
}

QStringList NavigationStack::routeNames() const
{
    QStringList names;
    for (const Route& route : m_routes)
        names.append(route.name);
    return names;
}

std::optional<QString> NavigationStack::topRouteLabel() const
{
    QWidget* page = currentPage();
    if (page == nullptr)
        return std::nullopt;
    const QString name = m_routes.empty() ? QString() : m_routes.back().name;
    // A name made only of spaces counts as none.
    return name.trimmed().isEmpty() ? QString::fromLatin1(page->metaObject()->className()) : name;
}

std::shared_ptr<RouteCompletion> NavigationStack::addRoute(QWidget* page, const QString& name)
{
    Q_ASSERT(page != nullptr);
    auto completion = std::make_shared<RouteCompletion>();
    m_layout->addWidget(page);
    m_routes.push_back(Route{page, name, completion});
    return completion;
}

void NavigationStack::dropRoute(Route& route, QVariant result)
{
    if (QWidget* page = route.page) {
        m_layout->removeWidget(page);
        // Out of the layout the page is still a child widget until its deferred deletion, so it
        // has to be hidden by hand.
        page->hide();
        // Later, because a page often closes itself from one of its own slots.
        page->deleteLater();
    }
    route.completion->complete(std::move(result));
}

void NavigationStack::showTop()
{
    if (QWidget* page = currentPage())
        m_layout->setCurrentWidget(page);
    // Comes after the page switch, so overlay entries end up above the page just shown.
    m_overlay->raiseEntries();
}

QCoro::Task<QVariant> NavigationStack::awaitResult(std::shared_ptr<RouteCompletion> completion)
{
    // The coroutine holds the completion itself and never touches the stack, which may be
    // destroyed while the opener waits.
    co_return co_await completion->wait();
}
