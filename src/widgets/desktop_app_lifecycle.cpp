/*
 * Turns Qt's application state changes into resume notifications, by remembering whether the
 * previous state was the active one.
 */
#include "widgets/desktop_app_lifecycle.h"

#include "core/platform/app_lifecycle.h"

#include <QGuiApplication>

void DesktopAppLifecycle::install()
{
    // Call it once the application object exists: without a QGuiApplication nothing is connected.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return;
    // The first activation at start-up is not a return.
    auto wasActive = std::make_shared<bool>(app->applicationState() == Qt::ApplicationActive);
    QObject::connect(app, &QGuiApplication::applicationStateChanged, &AppLifecycle::instance(),
                     [wasActive](Qt::ApplicationState state) {
                         // Active, inactive, hidden, active notifies once, at the last step.
                         const bool active = state == Qt::ApplicationActive;
                         if (active && !*wasActive)
                             AppLifecycle::instance().notifyResumed();
                         *wasActive = active;
                     });
}
