/*
 * Registers factories for five shell screens under their route names, so that a page is built only
 * when its factory is called.
 */
#include "pages/shell_screens.h"

#include "core/navigation/route_key_registry.h"
#include "pages/caisses_page.h"
#include "pages/clients_page.h"
#include "pages/dashboard_page.h"
#include "pages/pos_page.h"
#include "pages/settings_page.h"

void registerShellScreens()
{
    RouteKeyRegistry& registry = RouteKeyRegistry::instance();
    // The dashboard alone uses the arguments, for its connection state. The factories give the new
    // pages no parent, so whoever calls them has to take ownership.
    registry.registerScreen(QStringLiteral("dashboard"),
                            [](const RouteKeyRegistry::ScreenArgs& args) { return new DashboardPage(args.isOnline); });
    registry.registerScreen(QStringLiteral("settings"), [](const RouteKeyRegistry::ScreenArgs&) { return new SettingsPage(); });
    registry.registerScreen(QStringLiteral("caisses"), [](const RouteKeyRegistry::ScreenArgs&) { return new CaissesPage(); });
    registry.registerScreen(QStringLiteral("clients"), [](const RouteKeyRegistry::ScreenArgs&) { return new ClientsPage(); });
    registry.registerScreen(QStringLiteral("pos"), [](const RouteKeyRegistry::ScreenArgs&) { return new PosPage(); });
}
