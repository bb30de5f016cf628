/*
 * Drives the forgotten-password and reset-password screens inside a real main window against a
 * scripted HTTP server. Each fixture test gets its own server and window; pages are pushed on the
 * navigator, filled through their fields, and sent by a click, by Enter or by calling the page's
 * coroutine directly. Replies arrive asynchronously, so a test waits for the page's state to
 * change before it reads texts, recorded requests or the stack. The origin, route registry, loader
 * and link service are reached through statics and singletons, so setup must point them at the
 * current server before a page sends. The last test does without the fixture because it needs a
 * process with no window.
 */
#include "pages/entry/forgot_password_page.h"
#include "pages/entry/reset_password_page.h"

#include "core/deeplink/app_deep_link_service.h"
#include "core/network/server_address.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "shell/shell_screens.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/route_table.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"
#include "widgets/message_loader_service.h"
#include "widgets/status_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;

namespace {

class PasswordPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set again before each test, which also undoes the unreachable origin that one test puts
        // in its place.
        ServerAddress::setOriginForTesting(server.origin());
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        // A bare named widget stands in for the login screen, so the tests can recognise it by
        // object name without building the real one.
        RouteKeyRegistry::instance().registerScreen(ShellScreenKeys::login, [](const RouteKeyRegistry::ScreenArgs&) {
            auto* login = new QWidget;
            login->setObjectName(QStringLiteral("loginStub"));
            return login;
        });
        window.resize(1280, 900);
        // The window has to be visible for the focus and key checks further down to work on its
        // fields.
        window.show();
    }

    template <typename Page>
    Page* show(Page* page, const QString& name)
    {
        // The push is started without waiting for its task; flushing the events then lets the page
        // settle before the test touches it. The typed pointer is handed back so that callers can
        // reach the page's own methods.
        launchDetached(window.navigator()->push(page, name));
        testsupport::flushEvents();
        return page;
    }

    // The lookup goes by object name through all descendants and gives null when nothing matches.
    // Callers use the result at once, so the names here must match those set by the pages.
    static FormTextField* field(QWidget* page, const QString& name) { return page->findChild<FormTextField*>(name); }
    // Sets the text by call, without key events; tests about the Enter key send that key
    // themselves.
    static void type(QWidget* page, const QString& name, const QString& text) { field(page, name)->setText(text); }
    static QString statusText(QWidget* page) { return page->findChild<StatusBox*>()->text(); }

    // The login screen alone on the stack: going back cannot return to the password screens.
    bool loginAlone() const
    {
        NavigationStack* stack = window.navigator();
        // The null check must come before the name is read. Both halves matter: depth 1 alone
        // would accept any lone page, and the name alone would accept a login pushed over other
        // screens.
        return stack->depth() == 1 && stack->currentPage() != nullptr
            && stack->currentPage()->objectName() == QLatin1String("loginStub");
    }

    std::vector<FakeBackOffice::Request> posts(const std::string& path) const
    {
        // Callers pass the path without its prefix: "/auth/password/email" looks up
        // "/api/v1/auth/password/email". Reading the result with at(0) throws if nothing was sent,
        // which fails the test instead of reading past the end.
        return server.requestsTo("POST", "/api/v1" + path);
    }

    // Declared before the window, so it is built first and destroyed last: the window's pages
    // never outlive the server they talk to.
    FakeBackOffice server;
    MainWindow window;
};

// ---- Forgotten password ----

// The login form's address arrives trimmed; the named route opens with an empty field.
TEST_F(PasswordPagesTest, ForgotPasswordIsPrefilledTrimmed)
{
    registerShellScreens();
    RouteKeyRegistry::ScreenArgs args;
    args.email = QStringLiteral("  awa@shop.cd  ");
    QWidget* fromLogin = RouteKeyRegistry::instance().build(ShellScreenKeys::forgotPassword, args);
    EXPECT_EQ(field(fromLogin, "emailField")->text(), "awa@shop.cd");
    // This page was never given to the navigator, so the test must delete it itself.
    delete fromLogin;
    QWidget* named = RouteTable::instance().build(QStringLiteral("/forgot-password"));
    EXPECT_EQ(field(named, "emailField")->text(), "");
    delete named;
}

// Refused addresses show their message under the field and send nothing.
TEST_F(PasswordPagesTest, ForgotPasswordRefusesBadAddressesWithoutSending)
{
    auto* page = show(new ForgotPasswordPage, QStringLiteral("/forgot-password"));
    // One pass through the button shows that it is wired to the same check; the cases below call
    // the coroutine directly so that each can be awaited to its end.
    page->findChild<AppButton*>("sendLinkButton")->click();
    testsupport::flushEvents();
    EXPECT_EQ(field(page, "emailField")->errorText(), "Veuillez saisir votre adresse e-mail");
    // Spaces alone count as empty. The two invalid forms each lack one part: a dot after the @,
    // then the @ itself.
    const std::vector<std::pair<QString, QString>> cases = {{"", "Veuillez saisir votre adresse e-mail"},
                                                            {"   ", "Veuillez saisir votre adresse e-mail"},
                                                            {"awa@shopcd", "Adresse e-mail invalide"},
                                                            {"awa.shop.cd", "Adresse e-mail invalide"}};
    for (const auto& [typed, message] : cases) {
        type(page, "emailField", typed);
        testsupport::awaitTask(page->_sendLink());
        EXPECT_EQ(field(page, "emailField")->errorText(), message) << typed.toStdString();
    }
    // Covers all five attempts, the click and the four cases.
    EXPECT_TRUE(server.requests().empty());
}

// A success without a message shows the service's default and offers to send again;
// a later failure clears it, shows the server's word and says "Envoyer le lien" again.
TEST_F(PasswordPagesTest, ForgotPasswordShowsTheAnswerThenAFailure)
{
    // The replies are used up in this order, one per send: the success first, then the two
    // failures that the loop below expects.
    server.scriptSequence("POST", "/api/v1/auth/password/email",
                          {Reply::json(200, {{"status", "success"}}), Reply::json(503, {{"message", "Down"}}),
                           Reply::json(422, {{"message", "Adresse inconnue."}})});
    auto* page = show(new ForgotPasswordPage(QStringLiteral("awa@shop.cd")), QStringLiteral("/forgot-password"));
    auto* send = page->findChild<AppButton*>("sendLinkButton");
    type(page, "emailField", "  awa@shop.cd ");
    // Enter in the field sends.
    QTest::keyClick(field(page, "emailField")->edit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([page] { return page->linkSent(); }));
    EXPECT_EQ(statusText(page), "Lien de reinitialisation envoye si cette adresse existe.");
    EXPECT_EQ(send->text(), "Renvoyer le lien");
    // The field holds spaces around the address but the body does not: trimming happens on
    // sending. The whole object is compared, so an extra key would fail too.
    EXPECT_EQ(posts("/auth/password/email").at(0).json(), (Json{{"email", "awa@shop.cd"}}));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());

    // The two failures are worded differently: the 503's own "Down" is replaced by a general
    // sentence, while the 422's message is shown as received.
    for (const QString& expected : {QStringLiteral("Serveur indisponible momentanement. Reessayez dans quelques instants."),
                                   QStringLiteral("Adresse inconnue.")}) {
        launchDetached(page->_sendLink());
        // In the second round the first error is already on show, so this wait relies on a new
        // send clearing it first; otherwise it could end on the old sentence.
        ASSERT_TRUE(waitUntil([page] { return !page->errorText().isEmpty(); }));
        EXPECT_EQ(statusText(page), expected);
        EXPECT_TRUE(page->infoText().isEmpty());
        EXPECT_EQ(send->text(), "Envoyer le lien");
        EXPECT_EQ(field(page, "emailField")->text(), "  awa@shop.cd ") << "the address stays for another try";
        // The loader may still be up when the error text appears, so its end is waited for, and
        // the next round starts without it.
        ASSERT_TRUE(waitUntil([] { return !MessageLoaderService::instance().isShowing(); }));
    }
}

// No server reachable: the reachability sentence.
TEST_F(PasswordPagesTest, ForgotPasswordWithoutServer)
{
    ServerAddress::setOriginForTesting(QStringLiteral("http://127.0.0.1:9"));
    auto* page = show(new ForgotPasswordPage(QStringLiteral("awa@shop.cd")), QStringLiteral("/forgot-password"));
    launchDetached(page->_sendLink());
    // The failure comes from a real connection attempt, not a scripted reply, so the wait is given
    // a longer limit.
    ASSERT_TRUE(waitUntil([page] { return !page->errorText().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(statusText(page), "Impossible de joindre le serveur. Verifiez internet, pare-feu ou antivirus.");
}

TEST_F(PasswordPagesTest, ForgotPasswordBackLeavesTheLoginAlone)
{
    // With a page underneath, simply popping the screen would uncover "below" and fail; the whole
    // stack has to be replaced.
    show(new QWidget, QStringLiteral("below"));
    auto* page = show(new ForgotPasswordPage, QStringLiteral("/forgot-password"));
    page->findChild<QPushButton*>("backToLoginButton")->click();
    EXPECT_TRUE(waitUntil([this] { return loginAlone(); }));
}

// ---- Reset password ----

TEST_F(PasswordPagesTest, TokenIsMaskedFromThirteenCharacters)
{
    // Twelve characters still give the fixed words. From thirteen, the first six and last four are
    // kept: "abcdefghijklm" becomes "abcdef" + "jklm", dropping "ghi".
    const std::vector<std::pair<QString, QString>> cases = {
        {"abcdefghijkl", "token securise"}, {"abcdefghijklm", "abcdefjklm"}, {"", "token securise"}};
    for (const auto& [token, masked] : cases) {
        EXPECT_EQ(ResetPasswordPage::maskedToken(token), masked) << token.toStdString();
        ResetPasswordPage page(token, std::nullopt);
        EXPECT_EQ(page.findChild<QLabel*>("tokenLabel")->text(), "Jeton: " + masked);
    }
}

// Each field's own rule; passwords are never trimmed.
TEST_F(PasswordPagesTest, ResetPasswordFieldChecks)
{
    struct Case {
        QString email, password, confirmation;
        QString emailError, passwordError, confirmationError;
    };
    // One submit reports on all three fields. Row two has seven characters, one too few, but a
    // matching confirmation, so that field stays clean. Row three has exactly eight, and only the
    // trailing space in the confirmation makes it differ. Its empty expectations also show that
    // errors from the row before are cleared.
    const Case cases[] = {
        {"", "", "", "Veuillez saisir votre adresse e-mail", "Veuillez saisir un nouveau mot de passe",
         "Veuillez confirmer le mot de passe"},
        {"awa@shop", "1234567", "1234567", "Adresse e-mail invalide",
         "Le mot de passe doit contenir au moins 8 caracteres", ""},
        {"awa@shop.cd", "12345678", "12345678 ", "", "", "Les mots de passe ne correspondent pas"},
    };
    auto* page = show(new ResetPasswordPage(QStringLiteral("tok-1234567890"), std::nullopt), QStringLiteral("reset"));
    EXPECT_EQ(field(page, "emailField")->text(), "") << "a link without an e-mail";
    for (const Case& c : cases) {
        type(page, "emailField", c.email);
        type(page, "passwordField", c.password);
        type(page, "confirmationField", c.confirmation);
        testsupport::awaitTask(page->_submit());
        EXPECT_EQ(field(page, "emailField")->errorText(), c.emailError) << c.email.toStdString();
        EXPECT_EQ(field(page, "passwordField")->errorText(), c.passwordError) << c.password.toStdString();
        EXPECT_EQ(field(page, "confirmationField")->errorText(), c.confirmationError);
    }
    EXPECT_TRUE(server.requests().empty());
}

// Success: the token goes trimmed, the answer shows, and 800 ms later the login screen stands alone.
TEST_F(PasswordPagesTest, ResetPasswordSuccessLeadsToTheLoginAlone)
{
    // Must exist before the page sends, so that the wait after the success runs on this clock and
    // moves only when the test advances it.
    FakeClock clock;
    server.script("POST", "/api/v1/auth/password/reset", Reply::json(200, {{"message", "Mot de passe modifie."}}));
    show(new QWidget, QStringLiteral("below"));
    auto* page = show(new ResetPasswordPage(QStringLiteral("  tok-1234567890  "), QStringLiteral("awa@shop.cd")),
                      QStringLiteral("reset"));
    type(page, "passwordField", "12345678");
    type(page, "confirmationField", "12345678");
    // Enter moves from field to field, and sends from the last one.
    QApplication::setActiveWindow(&window);
    // Focus is reported only for the active window, hence the activation just before; without it
    // the focusWidget() checks below could see null.
    field(page, "emailField")->edit()->setFocus();
    QTest::keyClick(field(page, "emailField")->edit(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), field(page, "passwordField")->edit());
    QTest::keyClick(field(page, "passwordField")->edit(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), field(page, "confirmationField")->edit());
    // The first two Enters only moved the focus; nothing may be sent before the third.
    EXPECT_TRUE(server.requests().empty());
    QTest::keyClick(field(page, "confirmationField")->edit(), Qt::Key_Return);

    ASSERT_TRUE(waitUntil([page] { return !page->successText().isEmpty(); }));
    EXPECT_EQ(statusText(page), "Mot de passe modifie.");
    EXPECT_EQ(posts("/auth/password/reset").at(0).json(),
              (Json{{"email", "awa@shop.cd"}, {"token", "tok-1234567890"}, {"password", "12345678"},
                    {"password_confirmation", "12345678"}}));
    EXPECT_TRUE(MessageLoaderService::instance().isShowing()) << "the loader stays during the wait";
    // Stops one millisecond short of the delay to pin the boundary: the page must still be there
    // now and be replaced after the next millisecond.
    testsupport::advanceTimers(clock, ResetPasswordPage::kLoginDelay - std::chrono::milliseconds(1));
    EXPECT_EQ(window.navigator()->currentPage(), page);
    testsupport::advanceTimers(clock, std::chrono::milliseconds(1));
    // From here the page may be gone with its stack entry, so only the navigator is asked.
    EXPECT_TRUE(waitUntil([this] { return loginAlone(); }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// A refused token keeps the user on the screen with the server's word; the back button then leaves the login alone.
TEST_F(PasswordPagesTest, ResetPasswordRefusalStaysOnTheScreen)
{
    server.script("POST", "/api/v1/auth/password/reset", Reply::json(422, {{"message", "Ce jeton est invalide."}}));
    auto* page = show(new ResetPasswordPage(QStringLiteral("tok-1234567890"), QStringLiteral("awa@shop.cd")),
                      QStringLiteral("reset"));
    type(page, "passwordField", "nouveau-secret");
    type(page, "confirmationField", "nouveau-secret");
    launchDetached(page->_submit());
    ASSERT_TRUE(waitUntil([page] { return !page->errorText().isEmpty(); }));
    EXPECT_EQ(statusText(page), "Ce jeton est invalide.");
    // The typed password survives the refusal, so the user need not enter it again.
    EXPECT_EQ(field(page, "passwordField")->text(), "nouveau-secret");
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    page->findChild<QPushButton*>("backToLoginButton")->click();
    EXPECT_TRUE(waitUntil([this] { return loginAlone(); }));
}

// The link opener shows the reset screen alone, and answers false before the window exists.
TEST_F(PasswordPagesTest, ResetLinkOpensTheScreenAlone)
{
    registerShellScreens();
    show(new QWidget, QStringLiteral("below"));
    // The link's "%40" must be decoded to "@" for the e-mail field. The sixteen-letter token is
    // over the masking limit, so its label shows "abcdef" + "mnop".
    AppDeepLinkService::instance().initialize(QStringLiteral("tiravend://reset-password?token=abcdefghijklmnop&email=a%40b.cd"));
    // The opener builds this page itself, so the test has no pointer to compare and recognises it
    // by object name.
    ASSERT_TRUE(waitUntil([this] { return window.navigator()->currentPage()->objectName() == "resetPasswordPage"; }));
    EXPECT_EQ(window.navigator()->depth(), 1);
    QWidget* page = window.navigator()->currentPage();
    EXPECT_EQ(field(page, "emailField")->text(), "a@b.cd");
    EXPECT_EQ(page->findChild<QLabel*>("tokenLabel")->text(), "Jeton: abcdefmnop");
}

} // namespace

namespace {

// Before the window exists the link waits for a later try.
TEST(ResetLinkOpener, WaitsWhileThereIsNoWindow)
{
    registerShellScreens();
    AppDeepLinkService::instance().initialize(QStringLiteral("tiravend://reset-password?token=abcdefghijklmnop"));
    // Gives the opener its chance to run; the link must still be pending afterwards.
    testsupport::flushEvents();
    // Stops the test here if the link was consumed, since the next line dereferences the optional.
    ASSERT_TRUE(AppDeepLinkService::instance().pendingResetLink().has_value());
    EXPECT_EQ(AppDeepLinkService::instance().pendingResetLink()->token, "abcdefghijklmnop");
}

} // namespace
