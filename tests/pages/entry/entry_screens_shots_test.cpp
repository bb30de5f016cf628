/*
 * Takes one window through the entry screens at two sizes and hands each state to checkShot under
 * a name that ends in the size, such as welcome_public_1280x800. The states follow one another on
 * the same session, preferences and navigation stack, so a step has to set up or undo what the
 * next picture depends on.
 */
#include "pages/entry/demo_sector_selection_page.h"
#include "pages/entry/forgot_password_page.h"
#include "pages/entry/reset_password_page.h"
#include "pages/entry/welcome_page.h"
#include "pages/entry/welcome_page_fixture.h"

#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/screen_shot.h"
#include "widgets/message_loader_service.h"

#include <QDir>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

using EntryScreensShots = welcometest::WelcomeFixture<>;

// The entry screens as a person sees them, at 1280×800 and 800×700: each
// state shows its texts uncut (pictures into $TIRAVEND_SHOTS_DIR when set).
TEST_F(EntryScreensShots, GrabEveryState)
{
    // The forgotten-password picture needs a request that fails, so the origin is a loopback port
    // on which this test starts no server.
    ServerAddress::setOriginForTesting(QStringLiteral("http://127.0.0.1:9"));
    for (const QSize size : {QSize(1280, 800), QSize(800, 700)}) {
        const QString suffix = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
        window.resize(size);
        const auto grab = [&](const QString& name, const QStringList& expected = {}) {
            testsupport::checkShot(window, name + suffix, expected);
        };

        // The loop body runs twice on the same process state, so the session is cleared before the
        // public picture of each pass.
        awaitTask(SessionManager::clear(false));
        open();
        grab(QStringLiteral("welcome_public"));

        saveLocalAccount();
        WelcomePage* workspace = open();
        grab(QStringLiteral("welcome_workspace"));
        MessageLoaderService::instance().showLoader(workspace, QStringLiteral("Ouverture de votre espace..."));
        grab(QStringLiteral("welcome_loader"));
        MessageLoaderService::instance().hideLoader();

        PreferencesStore::instance().setBool("tiravend_remote_token_valid", false);
        open();
        grab(QStringLiteral("welcome_expired"));
        // Removed rather than set to true, so the second size starts with the key absent again.
        PreferencesStore::instance().remove("tiravend_remote_token_valid");

        auto* forgot = new ForgotPasswordPage(QStringLiteral("awa@shop.cd"));
        launchDetached(stack()->pushReplacement(forgot, QStringLiteral("/forgot-password")));
        launchDetached(forgot->_sendLink());
        // The error text arrives after the detached request has failed. The wait after it lets the
        // loader go, which would otherwise cover the picture.
        ASSERT_TRUE(waitUntil([forgot] { return !forgot->errorText().isEmpty(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(waitUntil([] { return !MessageLoaderService::instance().isShowing(); }));
        grab(QStringLiteral("forgot_password_unreachable"), {forgot->errorText()});

        auto* reset = new ResetPasswordPage(QStringLiteral("Ab28Hc60Qx94Kx45"), QStringLiteral("awa@shop.cd"));
        launchDetached(stack()->pushReplacement(reset, QStringLiteral("reset")));
        grab(QStringLiteral("reset_password"));
        launchDetached(reset->_submit());
        grab(QStringLiteral("reset_password_checks"));

        launchDetached(stack()->pushReplacement(new DemoSectorSelectionPage, QStringLiteral("demo")));
        grab(QStringLiteral("demo_sector_selection"));
    }
}

} // namespace
