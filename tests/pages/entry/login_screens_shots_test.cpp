/*
 * Drives the sign-in page and the account form into chosen states inside a MainWindow and hands
 * each state to checkShot. Both window sizes pass through three scopes, each with its own window:
 * a sign-in whose server is gone, a sign-in that hangs, and the account form against a fake
 * server. Work that ends is awaited, while work that must still be pending in the picture is
 * launched detached. The server origin is static state, so the scopes that rely on it set it
 * before they build their page.
 */
#include "pages/entry/login_page.h"
#include "pages/entry/onboarding_account_form_page.h"
#include "pages/entry/sector_search_sheet.h"

#include "core/network/server_address.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"
#include "support/screen_shot.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"
#include "widgets/message_loader_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QLineEdit>
#include <QTimer>

using testsupport::awaitTask;

namespace {

// The condition is never true, so the wait runs for its full time and its result is of no
// interest. Layout and animations get that time before a picture is taken.
void settle(int ms = 300)
{
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

} // namespace

// The login screen empty, with its field messages, with the error box after a
// sign-in while no server answers, and busy; the account form with its
// messages, its sector sheet and its creation layer, at 1280×800 and 800×700:
// each paints, fills its size and cuts no text (pictures into
// $TIRAVEND_SHOTS_DIR when set).
TEST(LoginScreensShots, GrabStates)
{
    InMemorySecretStore secrets;
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    // Never started, so its timeout signal never comes. It is declared outside the loop because
    // the sign-ins left waiting on it must not outlive it.
    QTimer never;
    // The temporary server is destroyed at the end of this statement. Only its address remains,
    // and nothing answers there any more.
    const QString closedOrigin = FakeBackOffice().origin();

    for (const QSize size : {QSize(1280, 800), QSize(800, 700)}) {
        const QString suffix = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
        {
            ServerAddress::setOriginForTesting(closedOrigin);
            MainWindow window;
            window.resize(size);
            window.show();
            auto* page = new LoginPage();
            window.navigator()->setHome(page);
            settle();
            testsupport::checkShot(window, "login_empty" + suffix);
            // Both fields are still empty, so this sign-in ends at the field messages and can be
            // awaited.
            awaitTask(page->login());
            settle(100);
            testsupport::checkShot(window, "login_field_messages" + suffix);
            page->findChild<FormTextField*>("loginEmail")->setText(QStringLiteral("awa@boutique.cd"));
            page->findChild<FormTextField*>("loginPassword")->setText(QStringLiteral("secret"));
            // This attempt goes out to the closed origin, and the long limit leaves room for the
            // connection to fail before the error box is captured.
            awaitTask(page->login(), std::chrono::seconds(40));
            settle();
            testsupport::checkShot(window, "login_error_box" + suffix);
        }
        {
            LoginPage::Sources sources = LoginPage::Sources::defaults();
            // Stands in for the real request and stays suspended on the timer. The co_return gives
            // the task its result type but is not reached.
            sources.login = [&never](QString, QString, bool) -> QCoro::Task<LoginResponse> {
                co_await qCoro(&never, &QTimer::timeout);
                co_return LoginResponse{};
            };
            MainWindow window;
            window.resize(size);
            window.show();
            auto* page = new LoginPage(sources);
            window.navigator()->setHome(page);
            page->findChild<FormTextField*>("loginEmail")->setText(QStringLiteral("awa@boutique.cd"));
            page->findChild<FormTextField*>("loginPassword")->setText(QStringLiteral("secret"));
            // Awaiting this sign-in would not end, so it is launched and left pending while the
            // picture is taken.
            launchDetached(page->login());
            settle(600);
            testsupport::checkShot(window, "login_busy" + suffix);
            // The loader service is a single shared instance and the hung sign-in will not hide
            // its loader, which would otherwise carry over into later pictures.
            MessageLoaderService::instance().hideLoader();
        }
        {
            FakeBackOffice server;
            // The request is held until releaseHeld, which keeps the creation layer on screen for
            // as long as the picture needs.
            server.script("POST", "/api/v1/tiravend/mobile/pre-register", FakeBackOffice::Reply::neverAnswer());
            ServerAddress::setOriginForTesting(server.origin());
            MainWindow window;
            window.resize(size);
            window.show();
            auto* form = new OnboardingAccountFormPage();
            window.navigator()->setHome(form);
            settle();
            // Without the ticked box, submit would show only the terms message. The tick also
            // serves the second submit below.
            form->findChild<QCheckBox*>("accountTerms")->setChecked(true);
            // No dot after the @ and only three characters of password: both fields get a message,
            // as do the required fields left empty.
            form->findChild<FormTextField*>("accountEmail")->setText(QStringLiteral("awa@boutique"));
            form->findChild<FormTextField*>("accountPassword")->setText(QStringLiteral("abc"));
            awaitTask(form->submit());
            settle(100);
            testsupport::checkShot(window, "account_form_messages" + suffix);

            // The task ends only when the sheet closes, so it has to run beside the code that
            // finds, fills and closes the sheet.
            launchDetached(form->selectSector());
            settle();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* sheet = qobject_cast<SectorSearchSheet*>(widget); sheet && sheet->isVisible()) {
                    sheet->searchField()->setText(QStringLiteral("ou"));
                    settle(500);
                    testsupport::checkShot(window, "account_form_sector_sheet" + suffix);
                    testsupport::checkShot(*sheet, "sector_sheet_alone" + suffix);
                    sheet->close();
                }
            }
            settle(100);
            // These replace the faulty values above, so that submit passes the field checks and
            // reaches the held request.
            const std::pair<const char*, QString> values[] = {
                {"accountFirstName", "Awa"},         {"accountLastName", "Diallo"},
                {"accountBusinessName", "Boutique"}, {"accountEmail", "awa@boutique.cd"},
                {"accountPassword", "secret1"},      {"accountPasswordConfirmation", "secret1"}};
            for (const auto& [name, text] : values)
                form->findChild<FormTextField*>(name)->setText(text);
            launchDetached(form->submit());
            settle(800);
            testsupport::checkShot(window, "account_form_busy" + suffix);
            // Lets the pending creation go on while the server, window and form it uses still
            // exist, since all of them go at the end of this scope.
            server.releaseHeld();
            settle(300);
        }
    }
}
