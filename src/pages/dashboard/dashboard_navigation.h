#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// How the dashboard's shortcuts open other screens: pushed directly on the
// navigator as plain pages (not through the frame's navigation guard), found
// by their route key in the frame's screen registration. A key whose screen
// is not registered opens nothing and leaves a trace in the log.
class DashboardNavigation {
public:
    static constexpr const char* kMissingScreenEvent = "DASHBOARD_SCREEN_MISSING";

    DashboardNavigation() = delete;

    // The screen registered under `screenKey`, alone; false when nothing opened.
    static bool pushScreen(QWidget* context, const QString& screenKey, bool isOnline);
    // The screen inside a new page frame with its title, navigation, footer,
    // top bar and chrome, `routeKey` as its active route and the frame's own
    // logout; not awaited.
    static bool openIntegratedPage(QWidget* context, const QString& title, const QString& routeKey, bool isOnline);
    // The assistant chat.
    static void openAssistant(QWidget* context);
    // The demo sector choice, awaited: true when it prepared a demo.
    static QCoro::Task<bool> chooseSandbox(QWidget* context);
};
