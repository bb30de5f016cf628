/*
 * Builds the main window around a navigation stack that starts on the splash page, then passes the
 * stack's later events on to the rebuild observer. The constructor's order matters: the icon needs
 * the registered resources, and the guard must observe before the window connects.
 */
#include "shell/main_window.h"

#include "core/rebuild/trc_navigator_observer.h"
#include "pages/entry/splash_page.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"
#include "ui/trc_navigation_guard.h"

#include <QIcon>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_navigator(new NavigationStack(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("TiraVend"));
    m_navigator->setObjectName(QStringLiteral("rootNavigator"));
    setCentralWidget(m_navigator);

    // The logo lives in the UI library's resources, which a static library must register itself.
    Q_INIT_RESOURCE(tiravend);
    setWindowIcon(QIcon(QStringLiteral(":/assets/logo.png")));
    // The home page is set before the connection below, so the window reports no event for it.
    m_navigator->setHome(new SplashPage);

    // The guard observes first, before any other observer connects.
    TrcNavigationGuard::instance().observe(m_navigator);
    connect(m_navigator, &NavigationStack::navigationEvent, this, &MainWindow::reportNavigation);
    AppGlobals::navigatorKey().attach(m_navigator);
    // This minimum also limits later resizing, including the fit to a small screen.
    setMinimumSize(320, 480);
    resize(1280, 800);
}

void MainWindow::reportNavigation(NavigationEvent event)
{
    // The event carries no route, so the label is that of whichever route is on top when this slot
    // runs.
    const std::optional<QString> route = m_navigator->topRouteLabel();
    // Without a default case, compilers can warn when a new event kind is not handled.
    switch (event) {
    case NavigationEvent::pushed:
        TrcNavigatorObserver::didPush(route);
        break;
    case NavigationEvent::popped:
        TrcNavigatorObserver::didPop(route);
        break;
    case NavigationEvent::removed:
        TrcNavigatorObserver::didRemove(route);
        break;
    case NavigationEvent::replaced:
        TrcNavigatorObserver::didReplace(route);
        break;
    }
}
