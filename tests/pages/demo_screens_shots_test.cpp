/*
 * Opens real application screens over prepared demo data and has each one checked as a picture.
 * Both tests first start a guest session, then apply an activity template, so the pages find data
 * when they are built. Every screen gets a main window of its own, is pushed on its navigator and
 * has a fixed time to load and paint before the shot. The second test also writes scaled pictures
 * for the guide when a shots folder is set.
 */
#include "pages/account/account_status_page.h"
#include "pages/account/backup_restore_page.h"
#include "pages/account/go_real_workspace_page.h"
#include "pages/account/profile_edit_page.h"
#include "pages/account/sandbox_page.h"
#include "pages/account/settings_page.h"
#include "pages/account/support_page.h"
#include "pages/account/tiravend_guide_page.h"
#include "pages/assistant/assistant_ia_tiravend_page.h"
#include "pages/cash/caisse_create_page.h"
#include "pages/cash/mouvements_caisse_page.h"
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produits_page.h"
#include "pages/clients/client_create_page.h"
#include "pages/clients/clients_page.h"
#include "pages/entry/demo_sector_selection_page.h"
#include "pages/entry/onboarding_account_form_page.h"
#include "pages/entry/welcome_page.h"
#include "pages/expenses/depense_categories_page.h"
#include "pages/expenses/depenses_page.h"
#include "pages/invoices/factures_page.h"
#include "pages/sale/pos_page.h"
#include "pages/sync/sync_status_page.h"

#include "core/db/local_database.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "services/caisse_service.h"
#include "services/client_service.h"
#include "services/depense_service.h"
#include "services/mouvement_caisse_service.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/in_memory_secret_store.h"
#include "support/screen_shot.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/ordamontex_layout.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The sector choice, the active demo screen in its frame, the leave-demo page
// and the guide (top and further down) each paint, fill the window and cut no
// text (pictures into $TIRAVEND_SHOTS_DIR when set).
TEST(DemoScreensShots, GrabScreens)
{
    InMemorySecretStore secrets;
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    // A delay of zero keeps closing the database from adding waiting time to the test.
    LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
    // The session comes first and the template second. Both are awaited, because the pages built
    // later read what they leave behind.
    testsupport::awaitTask(SessionManager::startGuestSession());
    // The lookup result is dereferenced directly, so the code has to be one of the existing
    // templates.
    testsupport::awaitTask(SandboxService::instance().applyTemplate(*SandboxService::templateByCode("pharmacie")));

    // Takes a builder rather than a finished page, so the page is created after its window is
    // shown. Pictures are named after the screen, and those taken after scrolling get a number:
    // "guide_1280" with 10, 50 and 100 adds "_1", "_2" and "_3".
    const auto grab = [](const std::function<QWidget*()>& build, const QString& name, int width, int height,
                             const QList<int>& scrolls) {
        MainWindow window;
        window.resize(width, height);
        window.show();
        QWidget* page = build();
        // The push ends when the page is closed, which does not happen before the shot, so
        // awaiting it here would block.
        launchDetached(window.navigator()->push(page));
        // The false condition makes this a plain 400 ms of event handling, not a wait for a
        // result.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
        testsupport::checkShot(window, name);
        int index = 1;
        // Each entry is a percentage of the scroll range; an empty list leaves the first picture
        // alone.
        for (const int fraction : scrolls) {
            // A page may hold several scroll areas, and the tallest is taken as the one that moves
            // the content. A page given scroll positions must contain at least one, since the
            // pointer is used right after the search.
            QScrollArea* scroll = nullptr;
            for (QScrollArea* candidate : page->findChildren<QScrollArea*>()) {
                if (scroll == nullptr || candidate->height() > scroll->height())
                    scroll = candidate;
            }
            // The multiplication comes first because these are integers: a range of 2000 at 10
            // gives 20000 / 100 = 200, whereas 10 / 100 on its own would be 0.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() * fraction / 100);
            testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(150));
            testsupport::checkShot(window, name + "_" + QString::number(index++));
        }
    };
    grab([] { return new DemoSectorSelectionPage; }, "sector_choice_1280", 1280, 900, {100});
    grab([] { return new DemoSectorSelectionPage; }, "sector_choice_700", 700, 900, {});
    // The demo page is placed as the body of the application layout, with navigation, top bar and
    // footer switched on, so the picture shows it in its frame. The other screens are pushed
    // directly.
    grab(
        [] {
            OrdamontexLayout::Params params;
            params.body = new SandboxPage;
            params.title = QStringLiteral("Mode demonstration");
            params.activeRoute = QStringLiteral("sandbox");
            params.showNavigation = params.showFooter = params.showTopBar = params.showChrome = true;
            return new OrdamontexLayout(std::move(params));
        },
        "sandbox_active_1280", 1280, 900, {100});
    grab([] { return new GoRealWorkspacePage(false); }, "go_real_1280", 1280, 900, {});
    grab([] { return new GoRealWorkspacePage(false); }, "go_real_700", 700, 900, {});
    grab([] { return new TiravendGuidePage; }, "guide_1280", 1280, 900, {10, 50, 100});
    grab([] { return new TiravendGuidePage; }, "guide_700", 700, 900, {});
}

// The screens the guide shows, as it shows them: each paints and cuts no text;
// with $TIRAVEND_SHOTS_DIR set, the guide's pictures go to its tiravend_guide
// folder under the guide's file names.
TEST(DemoScreensShots, GuideAssets)
{
    // The guide's pictures themselves are written only when a shots folder is set.
    const QString assets = testsupport::shotsDir().isEmpty() ? QString() : testsupport::shotsDir() + "/tiravend_guide";
    // Saving an image does not create missing folders, so the target is made beforehand. An empty
    // path means that no guide picture is written.
    if (!assets.isEmpty())
        QDir().mkpath(assets);
    InMemorySecretStore secrets;
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
    testsupport::awaitTask(SessionManager::startGuestSession());
    testsupport::awaitTask(SandboxService::instance().applyTemplate(*SandboxService::templateByCode("boutique_generale")));
    // The pages below work with these services, and the builders capture them by reference.
    // Declared here, they outlive the builder list and every window in the loop.
    CaisseService caisseService;
    ClientService clientService;
    DepenseService depenseService;
    MouvementCaisseService mouvementService;
    // Each name serves twice: with a "guide_" prefix for the checked shot, and unchanged as the
    // file name of the guide's picture. Renaming an entry therefore renames the file.
    const std::vector<std::pair<QString, std::function<QWidget*()>>> shots = {
        {"cycle-welcome", [] { return new WelcomePage; }},
        {"cycle-pos", [] { return new PosPage(PosPage::processWide()); }},
        {"cycle-create-account", [] { return new OnboardingAccountFormPage; }},
        {"cycle-clients", [&] { return new ClientsPage(clientService); }},
        {"cycle-client-form", [&] { return new ClientCreatePage(clientService); }},
        {"cycle-caisse-form", [&] { return new CaisseCreatePage(caisseService); }},
        {"cycle-caisse-movements", [&] { return new MouvementsCaissePage(caisseService, mouvementService); }},
        {"cycle-expense-categories", [&] { return new DepenseCategoriesPage(depenseService); }},
        {"cycle-expenses", [&] { return new DepensesPage(depenseService, caisseService); }},
        {"cycle-sync-status", [] { return new SyncStatusPage; }},
        {"cycle-settings", [] { return new SettingsPage; }},
        {"cycle-account-sync", [] { return new AccountStatusPage; }},
        {"cycle-assistant-home", [] { return new AssistantIaTiravendPage; }},
        {"cycle-backup-restore", [] { return new BackupRestorePage; }},
        {"cycle-products", [] { return new ProduitsPage; }},
        {"cycle-product-form", [] { return new ProduitCreatePage; }},
        {"cycle-profile-edit", [] { return new ProfileEditPage; }},
        {"cycle-sales-history", [] { return new FacturesPage; }},
        {"cycle-support", [] { return new SupportPage; }},
    };
    // A fresh window for each screen keeps the page and overlays of one from showing in the next.
    for (const auto& [name, build] : shots) {
        MainWindow window;
        window.resize(1100, 760);
        window.show();
        launchDetached(window.navigator()->push(build()));
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
        // The returned image is kept because the guide's picture is made from this same shot.
        const QImage shot = testsupport::checkShot(window, "guide_" + name);
        // Scaling to a width of 880 keeps the proportions: a shot of 1100 by 760 becomes 880 by
        // 608. It is stored as WEBP at quality 72.
        if (!assets.isEmpty())
            shot.scaledToWidth(880, Qt::SmoothTransformation).save(assets + "/" + name + ".webp", "WEBP", 72);
    }
}

} // namespace
