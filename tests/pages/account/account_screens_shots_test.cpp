/*
 * Takes pictures of the account, profile, backup and support pages inside a real main window, fed
 * by a fake back office. The set-up stores one local account and scripts one request that never
 * answers; then a helper builds, settles, optionally operates and photographs each page. The
 * stored account, the server and the file dialogs are shared by the whole run, so the shots depend
 * on the set-up coming first. The held request must stay open until the busy picture has been
 * taken.
 */
#include "pages/account/account_status_page.h"
#include "pages/account/backup_restore_page.h"
#include "pages/account/profile_edit_page.h"
#include "pages/account/support_page.h"

#include "core/auth/local_account_service.h"
#include "core/db/local_database.h"
#include "core/network/server_address.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"
#include "support/scripted_file_dialogs.h"
#include "support/screen_shot.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/ordamontex_layout.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// Returns the layout and not the body, so the actions below receive the frame as their page. They
// can still look widgets up by name, because findChild searches the whole tree of descendants.
QWidget* framed(QWidget* body, const QString& title, const QString& route)
{
    OrdamontexLayout::Params params;
    params.body = body;
    params.title = title;
    params.activeRoute = route;
    params.showNavigation = params.showFooter = params.showTopBar = params.showChrome = true;
    return new OrdamontexLayout(std::move(params));
}

// The account screen (idle and busy), the profile form, the backup screen
// after an export and the support form each show their texts uncut
// (pictures into $TIRAVEND_SHOTS_DIR when set).
TEST(AccountScreensShots, GrabScreens)
{
    InMemorySecretStore secrets;
    FakeBackOffice server;
    ServerAddress::setOriginForTesting(server.origin());
    // Keeps the sync action waiting, so the account page is still busy when its picture is taken.
    server.script("POST", "/api/v1/tiravend/account/request-verification", FakeBackOffice::Reply::neverAnswer());
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
    LocalAccountService::instance().setHashIterationsForTesting(1000);
    // The e-mail matters here: with none stored, the sync button would end in a refusal before any
    // request, and the busy picture would show an idle page.
    testsupport::awaitTask(LocalAccountService::instance().saveLocalAccount(
        QStringLiteral("Pharmacie Etoile"), QStringLiteral("awa@etoile.test"), QStringLiteral("Awa Diallo"),
        QStringLiteral("+243 810 000 000")));
    ScriptedFileDialogs::install();

    // The condition is never true, so the wait runs to its full length and serves as a fixed
    // pause.
    const auto settle = [](int ms) { testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(ms)); };
    // The window is local to the call, so each picture starts from a new one. The first pause lets
    // the pushed page load before act looks for its widgets, and the second lets the result of act
    // appear. An empty act, passed as {}, skips that second step.
    const auto shoot = [&](const std::function<QWidget*()>& build, const QString& name, int width, int height,
                           const std::function<void(QWidget*)>& act) {
        MainWindow window;
        window.resize(width, height);
        window.show();
        QWidget* page = build();
        launchDetached(window.navigator()->push(page));
        settle(500);
        if (act) {
            act(page);
            settle(400);
        }
        testsupport::checkShot(window, name);
    };

    const auto account = [] { return framed(new AccountStatusPage, "Compte et synchronisation", "account-status"); };
    shoot(account, "account_1280", 1280, 1000, {});
    shoot(account, "account_820", 820, 1000, {});
    shoot(account, "account_busy_1280", 1280, 1000,
          [](QWidget* page) { page->findChild<QPushButton*>("headerSyncButton")->click(); });
    // Lets the held request go only now; answering it earlier could end the busy state before the
    // picture.
    server.releaseHeld();

    shoot([] { return new ProfileEditPage; }, "profile_1280", 1280, 900, {});
    shoot([] { return new ProfileEditPage; }, "profile_700", 700, 900,
          [](QWidget* page) {
              // The refused blank name, with its message.
              page->findChild<QWidget*>("profile_name")->findChild<QLineEdit*>()->clear();
              QTest::mouseClick(page->findChild<QAbstractButton*>("profileSave"), Qt::LeftButton);
          });

    // The same builder serves both sizes: the wide picture follows a press on the export button,
    // the narrow one shows the page untouched.
    const auto backup = [] { return framed(new BackupRestorePage, "Sauvegarde", "backup-restore"); };
    shoot(backup, "backup_1280", 1280, 800,
          [](QWidget* page) { page->findChild<QPushButton*>("backupButton")->click(); });
    shoot(backup, "backup_700", 700, 800, {});

    shoot([] { return framed(new SupportPage, "Assistance", "support"); }, "support_1280", 1280, 1100,
          [](QWidget* page) {
              page->findChild<QPlainTextEdit*>("supportDescription")->setPlainText("Le ticket ne s'imprime plus.");
              page->findChild<QLineEdit*>("supportContact")->setText("awa@etoile.test");
          });
    // Uses a padded short description and a blank contact where the wide picture has a filled
    // form. It is scrolled to the end so that the lower part of the form is in view.
    shoot([] { return new SupportPage; }, "support_600_bottom", 600, 1000, [](QWidget* page) {
        page->findChild<QPlainTextEdit*>("supportDescription")->setPlainText("   court  ");
        page->findChild<QLineEdit*>("supportContact")->setText("   ");
        QScrollBar* bar = page->findChild<QScrollArea*>()->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

} // namespace
