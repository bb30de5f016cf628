/*
 * Fills the two process-wide registries that turn a route key or a named route into a page, then
 * gives the deep-link service the function that opens a password-reset link. Each registration
 * stores a factory, so no page is built here; a factory allocates a new page on each call and
 * returns a raw pointer that it does not keep. The factories capture nothing and fetch their
 * services when they run, so pages opened later work on the same shared services. Page arguments
 * such as the online state or an e-mail come only through the route-key registry, as route-table
 * factories take none.
 */
#include "shell/shell_screens.h"

#include "core/deeplink/app_deep_link_service.h"
#include "core/utils/async_task.h"
#include "pages/account/account_status_page.h"
#include "pages/account/backup_restore_page.h"
#include "pages/account/go_real_workspace_page.h"
#include "pages/account/profile_edit_page.h"
#include "pages/account/sandbox_page.h"
#include "pages/account/settings_page.h"
#include "pages/account/support_page.h"
#include "pages/account/tiravend_guide_page.h"
#include "pages/assistant/assistant_ia_tiravend_page.h"
#include "pages/cash/caisses_page.h"
#include "pages/cash/mouvements_caisse_page.h"
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produits_page.h"
#include "pages/catalogue/stocks_page.h"
#include "pages/clients/clients_page.h"
#include "pages/dashboard/dashboard_page.h"
#include "pages/dashboard/operations_report_page.h"
#include "pages/entry/demo_sector_selection_page.h"
#include "pages/entry/forgot_password_page.h"
#include "pages/entry/login_page.h"
#include "pages/entry/onboarding_account_form_page.h"
#include "pages/entry/reset_password_page.h"
#include "pages/entry/welcome_page.h"
#include "pages/expenses/depense_categories_page.h"
#include "pages/expenses/depenses_page.h"
#include "pages/invoices/factures_page.h"
#include "pages/sale/pos_page.h"
#include "pages/sync/notifications_page.h"
#include "pages/sync/sync_status_page.h"
#include "services/caisse_service.h"
#include "services/client_service.h"
#include "services/depense_service.h"
#include "services/mouvement_caisse_service.h"
#include "services/session_entry_service.h"
#include "services/sync_queue_screen_service.h"
#include "ui/app_globals.h"
#include "ui/app_routes.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"
#include "ui/route_key_registry.h"
#include "ui/route_table.h"

namespace {

// The services of the register, client and expense screens, one of each for
// the process (they keep no state of their own).
struct CashServices {
    CaisseService caisses;
    ClientService clients;
    DepenseService depenses;
    MouvementCaisseService mouvements;
};

// Built on the first call, which comes from a page factory and not from registration, so the
// services exist only once a page needs one of them. The reference stays valid until static
// objects are destroyed at process exit.
CashServices& cashServices()
{
    static CashServices services;
    return services;
}

// The reset-password screen alone on the root stack; false while there is none.
bool openResetPassword(const ResetPasswordDeepLink& link)
{
    // Looked up on each call and not kept, because the opener is registered independently of
    // whether the root stack exists yet.
    NavigationStack* root = AppGlobals::navigatorKey().currentState();
    // False tells the caller that this link opened nothing, and no page has been allocated at this
    // point.
    if (root == nullptr)
        return false;
    // A link without an e-mail becomes an empty optional, so the page can tell "no address given"
    // from an address.
    std::optional<QString> email;
    if (!link.email.isEmpty())
        email = link.email;
    // The navigation runs detached, so the true returned below means that it was launched, not
    // that the page is already on screen or has been closed again.
    launchDetached(root->pushAndRemoveAll(new ResetPasswordPage(link.token, email), QStringLiteral("reset-password")));
    return true;
}

} // namespace

// The string keys are the contract with the code that asks for a screen: renaming one here without
// renaming it there leaves that request without its factory.
void registerShellScreens()
{
    RouteKeyRegistry& registry = RouteKeyRegistry::instance();
    // The online state is taken from the arguments of the call that opens the page, so each new
    // dashboard starts from the value passed at that moment.
    registry.registerScreen(QStringLiteral("dashboard"),
                            [](const RouteKeyRegistry::ScreenArgs& args) { return new DashboardPage(args.isOnline); });
    registry.registerScreen(QStringLiteral("settings"), [](const RouteKeyRegistry::ScreenArgs&) { return new SettingsPage(); });
    registry.registerScreen(QStringLiteral("caisses"),
                            [](const RouteKeyRegistry::ScreenArgs&) { return new CaissesPage(cashServices().caisses); });
    registry.registerScreen(QStringLiteral("clients"),
                            [](const RouteKeyRegistry::ScreenArgs&) { return new ClientsPage(cashServices().clients); });
    registry.registerScreen(QStringLiteral("factures"), [](const RouteKeyRegistry::ScreenArgs&) { return new FacturesPage(); });
    // The argument is evaluated when the page is built, so registration itself does not touch what
    // processWide() returns.
    registry.registerScreen(QStringLiteral("pos"), [](const RouteKeyRegistry::ScreenArgs&) {
        return new PosPage(PosPage::processWide());
    });
    // This page gets the same register service as the "caisses" and "depenses" pages, because all
    // three factories go through cashServices().
    registry.registerScreen(QStringLiteral("mouvements-caisse"),
                            [](const RouteKeyRegistry::ScreenArgs&) {
                                return new MouvementsCaissePage(cashServices().caisses, cashServices().mouvements);
                            });
    registry.registerScreen(QStringLiteral("depenses"), [](const RouteKeyRegistry::ScreenArgs&) {
        return new DepensesPage(cashServices().depenses, cashServices().caisses);
    });
    registry.registerScreen(QStringLiteral("depense-categories"),
                            [](const RouteKeyRegistry::ScreenArgs&) { return new DepenseCategoriesPage(cashServices().depenses); });
    registry.registerScreen(QStringLiteral("stocks"), [](const RouteKeyRegistry::ScreenArgs&) { return new StocksPage(); });
    registry.registerScreen(QStringLiteral("sandbox"), [](const RouteKeyRegistry::ScreenArgs&) { return new SandboxPage(); });
    registry.registerScreen(QStringLiteral("go-real"),
                            [](const RouteKeyRegistry::ScreenArgs&) { return new GoRealWorkspacePage(true); });
    // The frame opens "guide" and "guides" both under this key.
    registry.registerScreen(QStringLiteral("guides"), [](const RouteKeyRegistry::ScreenArgs&) { return new TiravendGuidePage(); });
    // The account form and the welcome page further down are built on this same session-entry
    // instance.
    registry.registerScreen(QStringLiteral("account-status"), [](const RouteKeyRegistry::ScreenArgs&) {
        return new AccountStatusPage(SessionEntryService::instance());
    });
    registry.registerScreen(QStringLiteral("backup-restore"),
                            [](const RouteKeyRegistry::ScreenArgs&) { return new BackupRestorePage(); });
    registry.registerScreen(QStringLiteral("support"), [](const RouteKeyRegistry::ScreenArgs&) { return new SupportPage(); });
    registry.registerScreen(QStringLiteral("produits"), [](const RouteKeyRegistry::ScreenArgs&) { return new ProduitsPage(); });
    registry.registerScreen(QStringLiteral("rapports-operations"),
                            [](const RouteKeyRegistry::ScreenArgs&) { return new OperationsReportPage(); });

    // Blanks around the e-mail are dropped first, so an argument of three spaces counts as no
    // e-mail at all and the page is built with an empty optional.
    registry.registerScreen(ShellScreenKeys::forgotPassword, [](const RouteKeyRegistry::ScreenArgs& args) {
        const QString email = args.email.trimmed();
        // The second branch names std::optional<QString> explicitly because std::nullopt and a
        // plain QString have no common type for the conditional operator.
        return new ForgotPasswordPage(email.isEmpty() ? std::nullopt : std::optional<QString>(email));
    });
    registry.registerScreen(ShellScreenKeys::demoSectorSelection,
                            [](const RouteKeyRegistry::ScreenArgs&) { return new DemoSectorSelectionPage(); });
    registry.registerScreen(ShellScreenKeys::productCreate,
                            [](const RouteKeyRegistry::ScreenArgs&) { return new ProduitCreatePage(); });
    registry.registerScreen(ShellScreenKeys::login, [](const RouteKeyRegistry::ScreenArgs&) { return new LoginPage(); });
    registry.registerScreen(ShellScreenKeys::accountForm, [](const RouteKeyRegistry::ScreenArgs&) {
        return new OnboardingAccountFormPage(SessionEntryService::instance());
    });
    // The notifications page below receives the same queue service instance, so both screens draw
    // on one source.
    registry.registerScreen(ShellScreenKeys::syncStatus, [](const RouteKeyRegistry::ScreenArgs&) {
        return new SyncStatusPage(SyncQueueScreenService::instance());
    });
    registry.registerScreen(ShellScreenKeys::profile, [](const RouteKeyRegistry::ScreenArgs&) { return new ProfileEditPage(); });
    registry.registerScreen(ShellScreenKeys::notifications, [](const RouteKeyRegistry::ScreenArgs&) {
        return new NotificationsPage(SyncQueueScreenService::instance());
    });

    // The second registry is keyed by route name. A page may be listed in both: forgot-password is
    // built here without an e-mail, while its screen key above can pass one on.
    RouteTable& routes = RouteTable::instance();
    routes.registerRoute(AppRoutes::welcome, [] { return new WelcomePage(SessionEntryService::instance()); });
    routes.registerRoute(AppRoutes::forgotPassword, [] { return new ForgotPasswordPage(); });
    routes.registerRoute(AppRoutes::assistant, [] { return new AssistantIaTiravendPage(); });
    // Five route names lead to the same guide page. The factory does not use the loop variable, so
    // nothing in it refers to the temporary list once the loop ends.
    for (const QString& guide : {AppRoutes::guideTiravend, AppRoutes::tiravendGuide, AppRoutes::guideInstallation,
                                 AppRoutes::guideEtInstallation, AppRoutes::installationGuide})
        routes.registerRoute(guide, [] { return new TiravendGuidePage(); });
    // A plain function pointer, valid for the whole process. It can be set before any root stack
    // exists, since openResetPassword checks for one on each call and answers false until then.
    AppDeepLinkService::instance().setResetLinkOpener(&openResetPassword);
}
