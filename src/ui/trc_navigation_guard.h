#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NavigationStack;
class QDialog;
class QWidget;
class RouteCompletion;

// Spaces out page openings (a second one less than `kSpacing` after the last
// accepted one is refused, so a double click never stacks a page twice) and
// tells whether the user is changing pages (NavigationActivity). Spacing is
// measured on the monotonic clock, so a clock set back never freezes the menus.
class TrcNavigationGuard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrcNavigationGuard)

public:
    static constexpr std::chrono::milliseconds kSpacing{450};
    using PageBuilder = std::function<QWidget*()>;

    TrcNavigationGuard() = default;
    static TrcNavigationGuard& instance();

    bool isNavigationActive() const;
    // True (and recorded) when the last accepted start is `kSpacing` or more ago.
    bool canStartNavigation();
    void markNavigationIntent();
    // Every route change of `stack` marks navigation as active.
    void observe(NavigationStack* stack);

    // Opens the page built by `build` on the stack enclosing `context`; the task
    // gives the page's result when it closes. A refused call builds nothing and
    // gives null at once. No enclosing stack: throws "NAVIGATOR_NOT_FOUND".
    QCoro::Task<QVariant> safePush(QWidget* context, PageBuilder build, QString name = {});
    // Replaces the current page with "/welcome", under the same spacing rule.
    QCoro::Task<QVariant> safePushReplacementNamed(QWidget* context);
    // A back request to the enclosing stack (the page's back handler decides);
    // answers whether a page was closed. Never refused by the spacing rule.
    QCoro::Task<bool> safeMaybePop(QWidget* context);
    // Opens `dialog` with open() (no nested event loop), `focus` focused, and
    // gives what `answer` completes with. For the stock rebuild's idle rule the
    // dialog is a route named `name`, pushed on opening and popped once
    // answered, back to the top of the stack enclosing `context`.
    QCoro::Task<QVariant> openDialog(QDialog* dialog, QWidget* context, QString name,
                                     std::shared_ptr<RouteCompletion> answer, QWidget* focus = nullptr);

private:
    std::optional<qint64> m_lastAcceptedStartMs;
};
