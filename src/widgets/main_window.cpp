/*
 * Assembles the main window in its constructor: a navigation stack becomes the central widget and
 * receives a plain text page as its home, then the navigation guard and the global navigator key
 * are bound to that same stack, which `navigator` also hands out.
 */
#include "widgets/main_window.h"

#include "core/navigation/navigation_stack.h"
#include "core/navigation/navigator_key.h"
#include "core/navigation/trc_navigation_guard.h"
#include "core/ui/app_globals.h"

#include <QLabel>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_navigator(new NavigationStack(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("TiraVend"));
    m_navigator->setObjectName(QStringLiteral("rootNavigator"));
    setCentralWidget(m_navigator);

    auto* placeholder = new QLabel(QStringLiteral("TiraVend"));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    m_navigator->setHome(placeholder);

    // The guard observes first, before any other observer connects.
    TrcNavigationGuard::instance().observe(m_navigator);
    AppGlobals::navigatorKey().attach(m_navigator);
    resize(1280, 800);
}
