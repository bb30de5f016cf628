/*
 * Drives the login page through its buttons, its coroutines and the keyboard, and checks what is
 * shown together with the session, the preferences and the requests sent. Server answers come in
 * two ways: routes on the fake back office exercise the real network path, while ScriptedAuth
 * replaces the page's sources to produce exact successes and failures. An attempt may stop at a
 * confirmation dialog, so tests start the task, answer the dialogs from outside and then collect
 * the result.
 */
#include "pages/entry/login_page.h"

#include "core/auth/google_windows_auth_exception.h"
#include "core/auth/local_account_service.h"
#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "core/network/session_active_exception.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "pages/entry/login_page_fixture.h"
#include "services/sandbox_service.h"
#include "support/browser_stub.h"
#include "support/fake_account_routes.h"
#include "support/fake_auth_routes.h"
#include "widgets/app_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroSignal>

#include <deque>
#include <stdexcept>

using testsupport::answerConfirmDialog;
using testsupport::awaitTask;
using testsupport::openConfirmDialog;
using testsupport::startTask;
using testsupport::waitUntil;

namespace {

LoginResponse signedIn(const std::string& email)
{
    LoginResponse answer;
    answer.token = "token-" + email;
    answer.user.email = email;
    answer.tenantId = 3;
    return answer;
}

// Sign-in calls answered from a script: each call takes the next outcome.
struct ScriptedAuth {
    // A set error wins over the answer. A default answer without an error plays the server that
    // accepts the call but returns nothing to sign in with.
    struct Outcome {
        LoginResponse answer;
        std::exception_ptr error;
    };
    // The two texts depend on the call: e-mail and password for a login, state and ticket for a
    // Google exchange.
    struct Call {
        QString first;
        QString second;
        bool force = false;
    };

    std::deque<Outcome> logins;
    std::deque<Outcome> exchanges;
    // Not consumed like the queues: once set, it is thrown at each authorisation.
    std::exception_ptr authorizeError;
    std::vector<Call> loginCalls;
    std::vector<Call> exchangeCalls;

    // Hands out the next outcome and removes it before throwing, so a failure is used up as well.
    // With a script of "session active" then an answer, the first call throws and the second
    // returns. A call beyond the script throws too, and so ends as an error the test can see.
    static LoginResponse take(std::deque<Outcome>& outcomes)
    {
        if (outcomes.empty())
            throw std::runtime_error("NO_SCRIPTED_OUTCOME");
        Outcome next = outcomes.front();
        outcomes.pop_front();
        if (next.error)
            std::rethrow_exception(next.error);
        return next.answer;
    }

    // The lambdas keep a pointer to this object, so it has to be alive whenever the page calls
    // them.
    LoginPage::Sources sources()
    {
        LoginPage::Sources s;
        s.login = [this](QString email, QString password, bool force) -> QCoro::Task<LoginResponse> {
            // Recorded before the outcome is taken, so an attempt that fails is counted too.
            loginCalls.push_back({email, password, force});
            co_return take(logins);
        };
        s.authorizeGoogle = [this]() -> QCoro::Task<GoogleWindowsCredential> {
            // Thrown inside the coroutine, so the page receives it where it awaits the task, just
            // as with a real failure.
            if (authorizeError)
                std::rethrow_exception(authorizeError);
            co_return GoogleWindowsCredential{QStringLiteral("ticket-9"), QStringLiteral("state-9")};
        };
        s.exchangeGoogle = [this](QString state, QString ticket, bool force) -> QCoro::Task<LoginResponse> {
            exchangeCalls.push_back({state, ticket, force});
            co_return take(exchanges);
        };
        return s;
    }
};

// Takes the exception by its own type: the stored pointer keeps E, so the page's handler for that
// type is the one that catches it.
template <typename E>
ScriptedAuth::Outcome failing(E error)
{
    return {LoginResponse{}, std::make_exception_ptr(std::move(error))};
}

// The null error is what makes take return the answer.
ScriptedAuth::Outcome answering(LoginResponse answer)
{
    return {std::move(answer), nullptr};
}

class LoginPageTest : public EntryScreenTest {
protected:
    // Puts a new login page at the root, replacing the previous one, so a loop gets clean fields
    // and no old error. Without sources the page uses its own, which reach the fake server through
    // the origin set in the fixture.
    LoginPage* open(std::optional<LoginPage::Sources> sources = std::nullopt)
    {
        page = sources ? new LoginPage(*sources) : new LoginPage();
        stack().setHome(page);
        testsupport::flushEvents();
        return page;
    }

    // Needs a page from open(), since the fields are looked up in it without a null check.
    void fill(const QString& email, const QString& password)
    {
        field(page, "loginEmail")->setText(email);
        field(page, "loginPassword")->setText(password);
    }

    // Runs an attempt, answering each dialog it opens with the next label
    // ("" dismisses the dialog without a choice).
    void attempt(QCoro::Task<> task, QStringList answers = {})
    {
        // The task runs until it first has to wait; the waits below then turn the event loop so
        // that it can reach its dialogs.
        auto started = startTask(std::move(task));
        for (const QString& label : answers) {
            // A failed ASSERT leaves this helper but not the test that called it.
            ASSERT_TRUE(waitUntil([] { return openConfirmDialog() != nullptr; })) << label.toStdString();
            // Deleting the box ends it without a button being pressed, which differs from
            // answering with its refusing button.
            if (label.isEmpty())
                openConfirmDialog()->deleteLater();
            else
                ASSERT_TRUE(answerConfirmDialog(label));
        }
        started.result();
        // A dialog still open here means that the attempt asked more than the test had listed.
        EXPECT_EQ(openConfirmDialog(), nullptr);
    }

    AppButton* submit() { return page->findChild<AppButton*>("loginSubmit"); }
    // Visibility is judged relative to the page, so the result does not depend on the window being
    // shown. A hidden box gives an empty text even if its label still holds an old message.
    QString errorBoxText()
    {
        QWidget* box = page->findChild<QWidget*>("loginErrorBox");
        return box->isVisibleTo(page) ? page->findChild<QLabel*>("loginErrorText")->text() : QString();
    }

    // Every control usable again after a failed attempt, the fields kept.
    void expectIdle(const QString& email)
    {
        // Two demo tiles stand for the whole row here. The e-mail is compared as typed, so a
        // failed attempt must not trim or clear it.
        EXPECT_FALSE(page->isLoading());
        EXPECT_EQ(submit()->text(), "Se connecter");
        EXPECT_TRUE(submit()->isEnabled());
        for (const char* name : {"loginGoogle", "loginCreateAccount", "loginForgotPassword", "loginSupport",
                                 "loginRestore", "loginDemo_pharmacie", "loginDemo_all"})
            EXPECT_TRUE(page->findChild<QWidget*>(name)->isEnabled()) << name;
        EXPECT_FALSE(MessageLoaderService::instance().isShowing());
        EXPECT_EQ(field(page, "loginEmail")->text(), email);
    }

    static QString remoteStatus()
    {
        return PreferencesStore::instance().getString("tiravend_remote_session_status").value_or(QString());
    }

    // Follows the life of the page: it becomes null once the widget is destroyed, which the
    // closing test checks.
    QPointer<LoginPage> page;
};

} // namespace

// A local account of the device signs in without the server (e-mail compared
// trimmed and lower-cased, password exact); a password that differs by a
// trailing blank goes to the server, trimmed, with the e-mail's case kept
// (the session names the user in lower case).
TEST_F(LoginPageTest, LocalAccountFirstThenServer)
{
    // The same person exists twice, in lower case on the device and in mixed case on the server,
    // with the same password. Both ways could succeed, so the number of login requests tells which
    // one was taken.
    awaitTask(LocalAccountService::instance().savePendingAccount(QStringLiteral("owner@shop.test"), "Awa",
                                                                  QStringLiteral("secret 1"), "", "", ""));
    FakeAuthRoutes routes(server);
    routes.addAccount("Owner@Shop.test", "secret 1");

    struct Case {
        QString email;
        QString password;
        bool local;
    };
    const std::vector<Case> cases = {{" OWNER@shop.TEST ", "secret 1", true},
                                     {" Owner@Shop.test ", "secret 1 ", false}};
    for (const Case& c : cases) {
        // Requests add up across the loop, so they are dropped to make the counts belong to one
        // case.
        server.clearRequests();
        open();
        fill(c.email, c.password);
        submit()->click();
        ASSERT_TRUE(dashboardShown()) << c.password.toStdString();
        const auto posts = server.requestsTo("POST", "/api/v1/auth/login");
        if (c.local) {
            EXPECT_TRUE(posts.empty());
            EXPECT_EQ(SessionManager::currentSession()->userId, "owner@shop.test");
            EXPECT_EQ(remoteStatus(), "local_pending");
        } else {
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0].json().value("email", ""), "Owner@Shop.test");
            EXPECT_EQ(posts[0].json().value("password", ""), "secret 1");
            // One person, one file: the session is the local account's, in lower case.
            EXPECT_EQ(SessionManager::currentSession()->userId, "owner@shop.test");
            // The status tells the two entries apart even though both sessions end with the same
            // user id.
            EXPECT_EQ(remoteStatus(), "connected");
        }
    }
}

// A verified local account asks the server for its activation; when that is
// refused the account enters locally, without any message.
TEST_F(LoginPageTest, VerifiedLocalAccountEntersLocallyWhenActivationFails)
{
    FakeAccountRoutes accounts(server);
    awaitTask(LocalAccountService::instance().savePendingAccount(QStringLiteral("owner@shop.test"), "Awa",
                                                                  QStringLiteral("secret"), "", "", ""));
    // Saving creates a pending account, so the verified status has to be set in a second step.
    awaitTask(LocalAccountService::instance()._markAccountStatus(QStringLiteral("owner@shop.test"),
                                                                  QStringLiteral("verified")));
    open();
    fill("owner@shop.test", "secret");
    attempt(page->login());
    // One activation request and no login request: a refused activation leads to the local entry,
    // not to a server sign-in with the same password.
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/tiravend/account/complete-activation").size(), 1u);
    EXPECT_TRUE(server.requestsTo("POST", "/api/v1/auth/login").empty());
    ASSERT_TRUE(dashboardShown());
    EXPECT_EQ(remoteStatus(), "local_pending");
    EXPECT_TRUE(toasts().empty());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// "loginLoading" is published before the fields are checked and withdrawn
// when the press is refused, so it never spins on; the field messages show,
// nothing is sent.
TEST_F(LoginPageTest, FieldMessagesAfterTheLoadingWord)
{
    struct Case {
        QString email;
        QString password;
        QString emailMessage;
        QString passwordMessage;
    };
    // In the second row the blank e-mail is trimmed and counts as missing, while the single blank
    // in the password passes this check and gets no message.
    const std::vector<Case> cases = {
        {"", "", "Veuillez saisir votre adresse e-mail", "Veuillez saisir votre mot de passe"},
        {"   ", " ", "Veuillez saisir votre adresse e-mail", ""},
        {"a@b.c", "", "", "Veuillez saisir votre mot de passe"},
    };
    open();
    // The page stays open between rows, so a press must also remove old messages: the password
    // message of the first row has to be gone in the second, and the e-mail message of the second
    // in the third.
    for (const Case& c : cases) {
        fill(c.email, c.password);
        attempt(page->login());
        EXPECT_EQ(field(page, "loginEmail")->errorText(), c.emailMessage);
        EXPECT_EQ(field(page, "loginPassword")->errorText(), c.passwordMessage);
        EXPECT_EQ(statusWord(), "idle");
        EXPECT_EQ(status().value("reason", ""), "LOGIN_ATTEMPT_ENDED");
        EXPECT_FALSE(page->isLoading());
        EXPECT_EQ(errorBoxText(), "");
    }
    // Checked once after the loop, as the requests are not cleared between the rows.
    EXPECT_TRUE(server.requests().empty());
}

// While the server answers, the screen is busy; Enter in the password field
// only says that a sync is running.
TEST_F(LoginPageTest, SecondLoginWhileBusyOnlyPublishesTheWord)
{
    // The reply is held back, which keeps the page busy until releaseHeld and leaves time to look
    // at it.
    server.script("POST", "/api/v1/auth/login", FakeBackOffice::Reply::neverAnswer());
    open();
    fill("a@b.c", "secret");
    submit()->click();
    ASSERT_TRUE(waitUntil([this] { return page->isLoading(); }));
    EXPECT_EQ(submit()->text(), "Connexion...");
    EXPECT_TRUE(submit()->isSpinnerShown());
    for (const char* name : {"loginGoogle", "loginCreateAccount", "loginForgotPassword", "loginSupport",
                             "loginRestore", "loginDemo_boutique_generale", "loginDemo_all"})
        EXPECT_FALSE(page->findChild<QWidget*>(name)->isEnabled()) << name;
    EXPECT_EQ(loaderMessage(), "Connexion en cours...");
    // The first request has to have arrived before Enter is pressed; otherwise the count of one
    // below could not show that the second press sent nothing.
    ASSERT_TRUE(waitUntil([this] { return server.requestsTo("POST", "/api/v1/auth/login").size() == 1; }));

    // Emits the field's own signal, the one Enter gives, so the test does not depend on keyboard
    // focus or on the field being enabled.
    emit field(page, "loginPassword")->submitted();
    testsupport::flushEvents();
    EXPECT_EQ(statusWord(), "syncBackground");
    EXPECT_EQ(status().value("reason", ""), "login_double_click");
    EXPECT_EQ(status().value("message", ""), "Synchronisation deja en cours...");
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/auth/login").size(), 1u);
    // The held request now ends without a usable answer, so the attempt finishes with an error.
    // The long limit leaves room for the page's own handling of that failure.
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([this] { return !page->isLoading(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(page->error().isEmpty());
    expectIdle("a@b.c");
}

// What the error box says for each way a server sign-in can fail, with the
// dialogs the attempt opens and how they are answered.
TEST_F(LoginPageTest, ErrorBoxTexts)
{
    struct Case {
        const char* name;
        std::vector<ScriptedAuth::Outcome> outcomes;
        QStringList answers;
        QString expected;
    };
    // Builds the failure for rows in which the first sign-in finds another session open and the
    // page asks whether to force it.
    const auto active = [] { return failing(SessionActiveException(QStringLiteral("Session ouverte ailleurs."))); };
    // A row with one outcome ends after the first call; a row with two goes through the dialog and
    // a forced call. In "forced refused" the first call throws, "Forcer" is chosen, and the second
    // call throws the text that the box must show.
    const std::vector<Case> cases = {
        {"refused", {failing(LoginFailureException(QStringLiteral("Email ou mot de passe incorrect."), 401))}, {},
         "Email ou mot de passe incorrect."},
        {"unreachable", {failing(AuthNetworkException(QStringLiteral("Serveur injoignable.")))}, {},
         "Serveur injoignable."},
        {"other", {failing(std::runtime_error("boom"))}, {}, LoginPage::kGenericError},
        {"no answer", {answering(LoginResponse{})}, {}, LoginPage::kRefused},
        {"force declined", {active()}, {"Annuler"}, LoginPage::kForceDeclined},
        {"force dismissed", {active()}, {""}, LoginPage::kForceDeclined},
        {"forced without answer", {active(), answering(LoginResponse{})}, {"Forcer"}, LoginPage::kForcedNoAnswer},
        {"forced refused", {active(), failing(LoginFailureException(QStringLiteral("Refus du serveur.")))}, {"Forcer"},
         "Refus du serveur."},
        {"forced unreachable", {active(), failing(AuthNetworkException(QStringLiteral("Hors ligne.")))}, {"Forcer"},
         "Hors ligne."},
        {"forced other", {active(), failing(std::runtime_error("panne"))}, {"Forcer"},
         "Erreur de connexion forcee: panne"},
    };
    for (const Case& c : cases) {
        ScriptedAuth auth;
        auth.logins.assign(c.outcomes.begin(), c.outcomes.end());
        // Each row gets its own script and a new page, so neither outcomes nor error texts carry
        // over.
        open(auth.sources());
        fill("a@b.c", " pw ");
        attempt(page->login(), c.answers);
        // The page's error and the visible box are compared separately, since a text may be set
        // without being shown.
        EXPECT_EQ(page->error(), c.expected) << c.name;
        EXPECT_EQ(errorBoxText(), c.expected) << c.name;
        expectIdle("a@b.c");
        EXPECT_EQ(topName(), "loginPage") << c.name;
        // As many calls as outcomes: nothing was left in the script and nothing was asked beyond
        // it. A declined dialog therefore stays at one call.
        ASSERT_EQ(auth.loginCalls.size(), c.outcomes.size()) << c.name;
        if (c.outcomes.size() == 2) {
            EXPECT_TRUE(auth.loginCalls[1].force) << c.name;
            // Typed as " pw " and sent as "pw", so the forced call uses the trimmed password as
            // well.
            EXPECT_EQ(auth.loginCalls[1].second, "pw") << c.name;
        }
    }
}

// The "Session active" dialog and the forced sign-in that follows it; a
// forced sign-in never asks about the guest data, even in a guest session.
TEST_F(LoginPageTest, ForcedSignInFromAGuestSessionNeverAsksAboutGuestData)
{
    FakeAuthRoutes routes(server);
    routes.addAccount("busy@shop.test", "secret", true);
    // Makes this a sign-in where the guest question would normally come up, so that its absence
    // below means something.
    awaitTask(SessionManager::startGuestSession());
    open();
    fill("busy@shop.test", "secret");
    // Started by hand instead of through attempt(), because the texts of the dialog are read while
    // it is open.
    auto started = startTask(page->login());
    ASSERT_TRUE(waitUntil([] { return openConfirmDialog() != nullptr; }));
    QMessageBox* box = openConfirmDialog();
    EXPECT_EQ(box->windowTitle(), "Session active");
    EXPECT_EQ(box->informativeText(), "Votre compte est deja connecte sur un autre appareil. Voulez-vous forcer la "
                                      "connexion et fermer les autres sessions ?");
    // The loader has to step aside while the question is open, or it would cover the page with a
    // busy message during a choice.
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    ASSERT_TRUE(answerConfirmDialog("Forcer"));
    started.result();
    ASSERT_TRUE(dashboardShown());
    // The guest question would be a second dialog; none may be waiting once the dashboard is up.
    EXPECT_EQ(openConfirmDialog(), nullptr);
    const auto posts = server.requestsTo("POST", "/api/v1/auth/login");
    // One request was turned down because of the other session, and a second one carries the force
    // flag.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].json().value("force", false), true);
    EXPECT_FALSE(SessionManager::isGuest());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// A guest who signs in is asked about the guest data; an explicit no says so.
TEST_F(LoginPageTest, GuestIsAskedAboutTransferringData)
{
    FakeAuthRoutes routes(server);
    routes.addAccount("awa@shop.test", "secret");
    // The guest session has to exist before the attempt, as it is the reason for the question.
    awaitTask(SessionManager::startGuestSession());
    open();
    fill("awa@shop.test", "secret");
    auto started = startTask(page->login());
    ASSERT_TRUE(waitUntil([] { return openConfirmDialog() != nullptr; }));
    EXPECT_EQ(openConfirmDialog()->windowTitle(), "Transferer les donnees invitees ?");
    EXPECT_EQ(openConfirmDialog()->informativeText(),
              "Voulez-vous transferer les donnees du mode invite vers votre compte apres la connexion ?");
    ASSERT_TRUE(answerConfirmDialog("Non"));
    started.result();
    ASSERT_TRUE(dashboardShown());
    const auto shown = toasts();
    // A single toast: the skipped transfer is announced once and no other message joins it.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, LoginPage::kGuestTransferSkipped);
    EXPECT_EQ(shown[0].second, FeedbackType::sync);
}

// The login screen closed before the answer: nothing is saved. Closed once
// the answer is in (here while the guest question is open): the session is
// saved, but no dashboard opens and nothing starts in the background.
TEST_F(LoginPageTest, ClosedWhileTheAnswerArrives)
{
    // Nothing starts the timer until the test does, so the login coroutine hangs at its await and
    // the test decides whether the page closes before or after the answer.
    QTimer gate;
    gate.setSingleShot(true);
    LoginPage::Sources sources = ScriptedAuth().sources();
    // The e-mail is taken by value and so lives in the coroutine across the wait. The gate is
    // captured by reference and has to outlive both attempts.
    sources.login = [&gate](QString email, QString, bool) -> QCoro::Task<LoginResponse> {
        co_await qCoro(&gate, &QTimer::timeout);
        co_return signedIn(email.toStdString());
    };
    // Replacing the home page may leave the old one waiting for deferred deletion, which is sent
    // explicitly here. The check proves that the page is really gone before the test goes on.
    const auto closeLogin = [this] {
        auto* other = new QLabel(QStringLiteral("elsewhere"));
        other->setObjectName(QStringLiteral("elsewhere"));
        stack().setHome(other);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(page.isNull());
    };

    open(sources);
    fill("early@shop.test", "secret");
    auto early = startTask(page->login());
    ASSERT_TRUE(waitUntil([this] { return page->isLoading(); }));
    closeLogin();
    // Zero milliseconds still needs a turn of the event loop, so the answer comes after the page
    // has been destroyed, while the result is awaited.
    gate.start(0);
    early.result();
    EXPECT_FALSE(SessionManager::currentSession().has_value());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());

    // The guest session makes the attempt stop at the transfer question, a point where the answer
    // is in but the entry has not run.
    awaitTask(SessionManager::startGuestSession());
    open(sources);
    fill("late@shop.test", "secret");
    auto late = startTask(page->login());
    gate.start(0);
    ASSERT_TRUE(waitUntil([] { return openConfirmDialog() != nullptr; }));
    // The page goes while its question is open; the dialog must survive that, since it is answered
    // on the next line.
    closeLogin();
    ASSERT_TRUE(answerConfirmDialog("Oui"));
    late.result();
    EXPECT_EQ(SessionManager::currentSession()->token, "token-late@shop.test");
    EXPECT_EQ(LocalDatabase::instance().currentUserId(), "late@shop.test");
    // Lets a late navigation happen, if there is one, before the top page and the opened list are
    // checked.
    testsupport::flushEvents();
    EXPECT_EQ(topName(), "elsewhere");
    EXPECT_FALSE(opened.contains("dashboard"));
    EXPECT_NE(statusWord(), "openingDashboard");
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// "Accueil" and "Retour" on the only route, the two pills and the version line.
TEST_F(LoginPageTest, HeaderButtonsPillsAndVersion)
{
    open();
    // With a single route there is nowhere to go back to, so both buttons must leave the depth at
    // 1.
    page->findChild<QPushButton*>("loginHome")->click();
    page->findChild<QToolButton*>("loginReturn")->click();
    testsupport::flushEvents();
    EXPECT_EQ(stack().depth(), 1);
    page->findChild<QPushButton*>("loginLanguagePill")->click();
    page->findChild<QPushButton*>("loginStylePill")->click();
    // Four clicks give three messages: the one about already being here appears once for the two
    // header buttons, followed by one for each pill in the order pressed.
    EXPECT_EQ(toastTexts(), (QStringList{LoginPage::kAlreadyHere, "Langue actuelle : francais.",
                                         "Style sombre TiraVend actif."}));
    EXPECT_EQ(page->findChild<QLabel*>("loginVersion")->text(), "TiraVend mobile  v15");

    // Above another route, "Retour" closes the screen.
    auto* above = new LoginPage();
    // Launched without waiting, because the test closes this route itself through the button. The
    // page underneath stays the one from open().
    launchDetached(stack().push(above, ShellScreenKeys::login));
    above->findChild<QToolButton*>("loginReturn")->click();
    testsupport::flushEvents();
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(stack().currentPage(), page);
}

// "Se souvenir de moi" is kept by nobody.
TEST_F(LoginPageTest, RememberMeChangesNothingOutsideTheScreen)
{
    open();
    // Compares the names of the stored keys, so the box must not add or remove one.
    const QStringList before = PreferencesStore::instance().keys();
    page->findChild<QCheckBox*>("loginRemember")->click();
    EXPECT_TRUE(page->rememberMe());
    EXPECT_EQ(PreferencesStore::instance().keys(), before);
    // A second page shows that the choice does not come back, nor does any e-mail.
    open();
    EXPECT_FALSE(page->findChild<QCheckBox*>("loginRemember")->isChecked());
    EXPECT_EQ(field(page, "loginEmail")->text(), "");
}

// A code without a template opens the sector choice in a guest session; a
// true answer from it opens the dashboard in place of the login.
TEST_F(LoginPageTest, UnknownDemoCodeOpensTheSectorChoice)
{
    // The stub stands in for the sector screen and does nothing by itself, so the answer has to be
    // given by the pop below.
    stub(ShellScreenKeys::demoSectorSelection);
    open();
    auto started = startTask(page->startDemoSector(QStringLiteral("inconnu")));
    ASSERT_TRUE(waitUntil([this] { return topName() == ShellScreenKeys::demoSectorSelection + "Stub"; }));
    EXPECT_TRUE(SessionManager::isGuest());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    // The value passed to pop is what the waiting task receives from the sector screen; true
    // stands for a workspace that was prepared.
    stack().pop(true);
    started.result();
    ASSERT_TRUE(dashboardShown());
    // Depth 1 means the dashboard replaced the login; a push would have left 2.
    EXPECT_EQ(stack().depth(), 1);
}

// The Google sign-in's outcomes in the error box. The forced exchange reuses
// the browser's ticket; a refusal never falls back to the local account whose
// e-mail and password fill the form.
TEST_F(LoginPageTest, GoogleSignInFailures)
{
    // The form below holds exactly this account's e-mail and password, so a fallback to the local
    // entry would succeed and show up as "local_pending".
    awaitTask(LocalAccountService::instance().savePendingAccount(QStringLiteral("owner@shop.test"), "Awa",
                                                                  QStringLiteral("secret"), "", "", ""));
    struct Case {
        const char* name;
        // Null lets the browser step succeed with the fixed ticket and state; a set error ends the
        // attempt before an exchange is made.
        std::exception_ptr authorizeError;
        std::vector<ScriptedAuth::Outcome> exchanges;
        QStringList answers;
        QString expected;
    };
    const auto active = [] { return failing(SessionActiveException(QStringLiteral("Session ouverte ailleurs."))); };
    // The time-out row scripts no exchange, so none may be called. In "forced other" the dialog is
    // answered and the second exchange throws, which puts "panne" behind the fixed beginning of
    // the message.
    const std::vector<Case> cases = {
        {"browser time-out",
         std::make_exception_ptr(GoogleWindowsAuthException(
             QStringLiteral("timeout"), QStringLiteral("La connexion Google Windows a expire. Recommencez."))),
         {}, {}, "La connexion Google Windows a expire. Recommencez."},
        {"refused", nullptr, {failing(LoginFailureException(QStringLiteral("Connexion Google Windows refusee.")))}, {},
         "Connexion Google Windows refusee."},
        {"no answer", nullptr, {answering(LoginResponse{})}, {}, LoginPage::kGoogleNoAnswer},
        {"unknown", nullptr, {failing(std::logic_error("?"))}, {},
         "Connexion Google impossible pour le moment. Reessayez ou utilisez votre adresse e-mail."},
        {"force declined", nullptr, {active()}, {"Annuler"}, LoginPage::kForceDeclined},
        {"forced without answer", nullptr, {active(), answering(LoginResponse{})}, {"Forcer"},
         LoginPage::kGoogleForcedNoAnswer},
        {"forced other", nullptr, {active(), failing(std::runtime_error("panne"))}, {"Forcer"},
         "Erreur de connexion forcee: panne"},
    };
    for (const Case& c : cases) {
        ScriptedAuth auth;
        auth.authorizeError = c.authorizeError;
        auth.exchanges.assign(c.exchanges.begin(), c.exchanges.end());
        open(auth.sources());
        fill("owner@shop.test", "secret");
        attempt(page->loginWithGoogle(), c.answers);
        EXPECT_EQ(errorBoxText(), c.expected) << c.name;
        expectIdle("owner@shop.test");
        // A failed attempt does not leave its word spinning.
        EXPECT_EQ(statusWord(), "idle") << c.name;
        EXPECT_EQ(status().value("reason", ""), "LOGIN_ATTEMPT_ENDED") << c.name;
        // The list grows over the whole loop, so a dashboard opened by one row would also fail the
        // rows after it.
        EXPECT_FALSE(opened.contains("dashboard")) << c.name;
        EXPECT_NE(remoteStatus(), "local_pending") << c.name;
        // Checked with ASSERT because the loop below takes its length from the calls; a missing
        // call would otherwise go unread.
        ASSERT_EQ(auth.exchangeCalls.size(), c.exchanges.size()) << c.name;
        for (std::size_t i = 0; i < auth.exchangeCalls.size(); ++i) {
            EXPECT_EQ(auth.exchangeCalls[i].first, "state-9") << c.name;
            EXPECT_EQ(auth.exchangeCalls[i].second, "ticket-9") << c.name;
            // Index 0 is the plain exchange and index 1 the forced one. Both must carry the same
            // state and ticket, as the browser is not opened a second time.
            EXPECT_EQ(auth.exchangeCalls[i].force, i == 1) << c.name;
        }
    }
}

// The desktop flow end to end: the browser comes back with a ticket, the
// exchange signs in and the dashboard replaces the login.
TEST_F(LoginPageTest, GoogleSignInThroughTheBrowser)
{
    FakeAuthRoutes routes(server);
    // Installed before the click, so the address is recorded in the stub's list instead of a real
    // browser being started.
    BrowserStub& browser = BrowserStub::install();
    open();
    page->findChild<QPushButton*>("loginGoogle")->click();
    ASSERT_TRUE(waitUntil([&browser] { return !browser.opened.empty(); }));
    // While the browser step is pending the page must already be busy, with a loader text of its
    // own.
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(loaderMessage(), "Connexion avec Google...");
    // Visiting the recorded address plays the browser's part and brings the ticket back to the
    // waiting page; 200 is the reply the user's browser would get.
    EXPECT_EQ(BrowserStub::visit(browser.opened.at(0)).status, 200);
    ASSERT_TRUE(dashboardShown());
    EXPECT_EQ(SessionManager::currentSession()->userId, "google@tiravend.test");
    EXPECT_EQ(remoteStatus(), "connected");
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// Tab goes e-mail, password, "Se souvenir de moi", "Se connecter", then the
// other buttons; Enter in
// the e-mail moves on, Enter in the password signs in.
TEST_F(LoginPageTest, KeyboardPath)
{
    open();
    // Key events follow the focus, and a widget gets the focus only in an active window, so the
    // window is activated before the wait below.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QLineEdit* email = field(page, "loginEmail")->edit();
    QLineEdit* password = field(page, "loginPassword")->edit();
    email->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([email] { return email->hasFocus(); }));
    // The card's other buttons follow the form.
    const std::vector<QWidget*> path = {password, page->findChild<QCheckBox*>("loginRemember"), submit(),
                                        page->findChild<QPushButton*>("loginGoogle")};
    // Four presses starting from the e-mail field. Each key goes to the widget that has the focus
    // at that moment, so a wrong order fails at the step where it first departs from the path.
    for (QWidget* next : path) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }

    email->setFocus(Qt::OtherFocusReason);
    // Focus is set back to the e-mail field, as the Tab loop ended on the Google button.
    QTest::keyClick(email, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), password);
    QTest::keyClick(password, Qt::Key_Return);
    testsupport::flushEvents();
    // Both fields are empty, so the attempt ends at the field check. The reason and the message
    // show that Enter started a sign-in, without needing a server answer.
    EXPECT_EQ(status().value("reason", ""), "LOGIN_ATTEMPT_ENDED");
    EXPECT_EQ(field(page, "loginEmail")->errorText(), "Veuillez saisir votre adresse e-mail");
}

// The card's links open the screens registered under their keys; an
// unregistered key opens nothing. The forgotten-password screen gets the trimmed e-mail.
TEST_F(LoginPageTest, LinksOpenTheirScreens)
{
    open();
    // Has to come before the stubs are registered: at this point neither key has a screen, so the
    // two clicks must leave the depth at 1.
    page->findChild<QPushButton*>("loginSupport")->click();
    page->findChild<QPushButton*>("loginRestore")->click();
    testsupport::flushEvents();
    EXPECT_EQ(stack().depth(), 1);

    const std::vector<std::pair<const char*, QString>> links = {{"loginCreateAccount", ShellScreenKeys::accountForm},
                                                                {"loginForgotPassword", ShellScreenKeys::forgotPassword},
                                                                {"loginSupport", QStringLiteral("support")},
                                                                {"loginRestore", QStringLiteral("backup-restore")}};
    for (const auto& [button, key] : links) {
        stub(key);
        fill(QStringLiteral("  Awa@Shop.test "), QString());
        page->findChild<QPushButton*>(button)->click();
        ASSERT_TRUE(waitUntil([this, key = key] { return topName() == key + "Stub"; })) << button;
        if (key == ShellScreenKeys::forgotPassword) {
            EXPECT_EQ(stack().currentPage()->property("email").toString(), "Awa@Shop.test");
        }
        // The same login page has to reappear, not a new one, so the links must push their screens
        // instead of replacing the login.
        stack().pop();
        testsupport::flushEvents();
        EXPECT_EQ(stack().currentPage(), page) << button;
    }
}

// A demo tile starts a guest session with that sector's demo data and puts the
// dashboard in place of the login.
TEST_F(LoginPageTest, DemoTileOpensTheDemoWorkspace)
{
    open();
    page->findChild<QPushButton*>("loginDemo_pharmacie")->click();
    ASSERT_TRUE(dashboardShown());
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_TRUE(SessionManager::isGuest());
    // A guest session alone would not prove that demo data was loaded, so the sandbox is asked as
    // well.
    EXPECT_TRUE(awaitTask(SandboxService::instance().status()).active);
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// Side by side from 900 wide, one column below.
TEST_F(LoginPageTest, LayoutFollowsTheWidth)
{
    open();
    // The fixture opens the window 1280 wide, above the limit; the later 800 is below it.
    EXPECT_TRUE(page->isWideLayout());
    EXPECT_TRUE(page->findChild<QWidget*>("loginRightColumn")->isVisible());
    window.resize(800, 700);
    // The layout changes in reaction to the resize, so pending events are handled before it is
    // read again.
    testsupport::flushEvents();
    EXPECT_FALSE(page->isWideLayout());
    EXPECT_FALSE(page->findChild<QWidget*>("loginRightColumn")->isVisible());
    EXPECT_TRUE(page->findChild<QWidget*>("loginCard")->isVisible());
}
