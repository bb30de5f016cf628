#pragma once

#include "ui/route_completion.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStackedLayout>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppOverlay;

// What happened to the routes of a stack; observers (the navigation guard, the
// activity tracker) connect to `navigationEvent`, in connection order.
enum class NavigationEvent { pushed, popped, removed, replaced };

// A stack of pages in which only the top one is shown, with an overlay above
// them. A pushed page can hand a result back to its opener: the task returned
// by a push completes when that page is closed, with the result given to `pop`
// (a null QVariant when none was given or the stack went away).
class NavigationStack final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavigationStack)

public:
    // Asked before a back request leaves the page that holds its owner; true
    // lets the request go on. A handler may deal with the request itself (close
    // a drawer, ask a question) and answer false.
    using BackHandler = std::function<QCoro::Task<bool>()>;

    explicit NavigationStack(QWidget* parent = nullptr);
    ~NavigationStack() override;

    // The stack enclosing `context`, else the stack of its window, else nullptr.
    static NavigationStack* of(QWidget* context);

    // The first page, under every other; routes already present are dropped
    // (their openers get null).
    void setHome(QWidget* page);

    // Takes ownership of `page` and shows it on top.
    QCoro::Task<QVariant> push(QWidget* page, const QString& name = {});
    // Builds the page registered under `name`; throws "ROUTE_NOT_REGISTERED" at once.
    QCoro::Task<QVariant> pushNamed(const QString& name);
    // Replaces the top page; the replaced page's opener gets `result`.
    QCoro::Task<QVariant> pushReplacement(QWidget* page, const QString& name = {}, QVariant result = {});
    QCoro::Task<QVariant> pushReplacementNamed(const QString& name, QVariant result = {});
    // Shows the named page alone: every other route is removed.
    QCoro::Task<QVariant> pushNamedAndRemoveAll(const QString& name);
    // Shows `page` alone, for pages that are not named routes.
    QCoro::Task<QVariant> pushAndRemoveAll(QWidget* page, const QString& name = {});

    // Closes the top page; refuses (false) when it is the only one.
    bool pop(QVariant result = {});
    // Closes the top page when one can be closed and answers whether it did.
    bool maybePop(QVariant result = {});
    bool canPop() const;

    // `owner` (a page or a widget inside one) answers the back requests that
    // reach its page; the handler goes with the owner.
    void setBackHandler(QWidget* owner, BackHandler handler);
    // A back request (Escape, the back button, "Retour"): the current page's
    // handler decides, then the top page closes when one can be closed.
    // Answers whether a page was closed.
    QCoro::Task<bool> requestBack();

    int depth() const { return static_cast<int>(m_routes.size()); }
    QWidget* currentPage() const;
    QStringList routeNames() const;
    // The top route's name, else its page's class name; nothing on an empty stack.
    std::optional<QString> topRouteLabel() const;
    AppOverlay& overlay() { return *m_overlay; }

signals:
    void navigationEvent(NavigationEvent event);

private:
    struct Route {
        QPointer<QWidget> page;
        QString name;
        std::shared_ptr<RouteCompletion> completion;
    };

    std::shared_ptr<RouteCompletion> addRoute(QWidget* page, const QString& name);
    void dropRoute(Route& route, QVariant result);
    void showTop();
    static QCoro::Task<QVariant> awaitResult(std::shared_ptr<RouteCompletion> completion);

    QStackedLayout* m_layout;
    AppOverlay* m_overlay;
    std::vector<Route> m_routes;
    std::vector<std::pair<QPointer<QWidget>, BackHandler>> m_backHandlers;
};
