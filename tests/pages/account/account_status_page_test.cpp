/*
 * Drives the account status screen through its buttons and checks the card labels, the feedback
 * card, the reported failures and the requests that reached the fake server. Account, session and
 * preferences live in shared services, so a test stores what it needs before open() loads the
 * page. press() fits actions that run straight through; buttons that are refused by a guard or
 * open a dialog are clicked directly and followed by their own checks. One table test covers the
 * mapping of error texts without a page.
 */
#include "pages/account/account_status_page.h"

#include "core/auth/local_account_keys.h"
#include "core/device/device_identity_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "core/values/sandbox_keys.h"
#include "pages/account/go_real_workspace_page.h"
#include "pages/entry/login_page_fixture.h"
#include "shell/shell_screens.h"
#include "support/fake_account_routes.h"
#include "support/open_dialog.h"
#include "widgets/busy_layer.h"
#include "widgets/compact_info_card.h"
#include "widgets/compact_status_chip.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// Holds the page under test and a spy on its failures. Both are set by open(), so press,
// cardTexts, edit and lastFailure need it to have run first.
class AccountStatusPageTest : public EntryScreenTest {
protected:
    AccountStatusPage* open()
    {
        page = new AccountStatusPage();
        // Attached before the push, so a failure reported while the page loads is recorded too.
        failures = std::make_unique<QSignalSpy>(page, &AccountStatusPage::failureReported);
        launchDetached(stack().push(page, QStringLiteral("account-status")));
        testsupport::flushEvents();
        EXPECT_TRUE(waitUntil([this] { return !page->isLoading(); }));
        return page;
    }

    // Presses the button and waits until the action has ended.
    void press(const char* button)
    {
        // The ASSERT macros return from this helper alone, so after a failed press the calling
        // test carries on with its next line.
        auto* target = page->findChild<QPushButton*>(button);
        ASSERT_NE(target, nullptr) << button;
        target->click();
        // Gives the action a chance to start. Without it the wait below could find the page not
        // yet busy and end at once.
        testsupport::flushEvents();
        ASSERT_TRUE(waitUntil([this] { return !page->isBusy(); })) << button;
        testsupport::flushEvents();
        EXPECT_FALSE(page->findChild<BusyLayer*>()->isVisible()) << button;
    }

    // Every label text of the card named `name` (title, subtitle, chips).
    QStringList cardTexts(const char* name)
    {
        // A card that cannot be found gives an empty list, which also satisfies a check that some
        // text is absent. Such a check therefore needs a companion that expects a text on the same
        // card.
        QStringList out;
        auto* card = page->findChild<CompactInfoCard*>(name);
        if (card == nullptr)
            return out;
        for (QLabel* label : card->findChildren<QLabel*>())
            out << label->text();
        return out;
    }

    QLineEdit* edit(const char* name) { return page->findChild<QLineEdit*>(name); }

    static QString cardMessage()
    {
        // No card reads as an empty text, which is why tests can wait for the message to become
        // non-empty.
        AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        return card == nullptr ? QString() : card->message();
    }
    static std::optional<FeedbackType> cardType()
    {
        // An empty optional means that no card is shown, so it never compares equal to a feedback
        // type.
        AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        return card == nullptr ? std::nullopt : std::optional(card->type());
    }

    // Each spy entry holds the arguments of one signal, and the message is the first. Older
    // failures stay in the spy, so a test that expects a second one clears it in between.
    QString lastFailure() const { return failures->isEmpty() ? QString() : failures->last().at(0).toString(); }

    // A local account whose e-mail the server knows as verified on another device.
    static void storeVerifiedAccount(const QString& email)
    {
        // The account is saved first, so that the verified mark has something to apply to. Both
        // steps stay on this machine: a test that uses them later finds that the server received
        // no request.
        awaitTask(LocalAccountService::instance().saveLocalAccount(QStringLiteral("Boutique"), email,
                                                                   QStringLiteral("Awa"), QString()));
        awaitTask(LocalAccountService::instance().updateVerifiedFromServer(true, QStringLiteral("2026-12-01T10:00:00Z")));
    }

    static void linkSession()
    {
        // The session carries tenant 7, and the same e-mail is marked as linked in the local
        // account. No separate verified mark is needed, since the page shows a linked account as
        // verified.
        awaitTask(SessionManager::saveSession(
            UserSession{QStringLiteral("awa@shop.test"), QStringLiteral("7"), QStringLiteral("core-token"), QStringLiteral("dev-1")}));
        awaitTask(LocalAccountService::instance().markCoreLinked(QStringLiteral("awa@shop.test")));
    }

    static QString deviceUuid() { return awaitTask(DeviceIdentityService::instance().getDeviceUuid()); }

    AccountStatusPage* page = nullptr;
    std::unique_ptr<QSignalSpy> failures;
};

// Nothing stored: empty fields, a local, unverified account without sync.
TEST_F(AccountStatusPageTest, EmptyStoreShowsALocalUnverifiedAccount)
{
    // With no account and no session stored, the page still loads and falls back to its local
    // texts.
    open();
    for (const char* name : {"accountName", "accountEmail", "accountBusinessName", "accountPhone"})
        EXPECT_TRUE(edit(name)->text().isEmpty()) << name;
    EXPECT_TRUE(cardTexts("accountCard").contains("Compte local"));
    EXPECT_TRUE(cardTexts("verificationCard").contains("Compte non verifie"));
    EXPECT_TRUE(cardTexts("verificationCard").contains("Verification necessaire"));
    EXPECT_TRUE(cardTexts("syncCard").contains("Synchronisation controlee"));
    EXPECT_FALSE(cardTexts("syncCard").contains("Demonstration active"));
    EXPECT_TRUE(page->findChild<QPushButton*>("verifyAccountButton")->isEnabled());
}

// "Sync" on empty fields still saves them as the local account, then the
// verification request's own refusal of the missing e-mail is reported.
TEST_F(AccountStatusPageTest, SyncWithEmptyFieldsReportsTheMissingEmail)
{
    open();
    press("headerSyncButton");
    // The save comes before the request, so the account exists even though the action fails. Its
    // e-mail is stored as an empty text, not left unset.
    EXPECT_TRUE(PreferencesStore::instance().getBool(LocalAccountKeys::kExists).value_or(false));
    EXPECT_EQ(PreferencesStore::instance().getString(LocalAccountKeys::kEmail), QString());
    EXPECT_EQ(lastFailure(), "Adresse e-mail locale manquante. Enregistrez le compte local puis reessayez.");
    EXPECT_EQ(cardType(), FeedbackType::error);
    // The missing e-mail is noticed on this side, so nothing is sent.
    EXPECT_TRUE(server.requestsTo("POST", "/api/v1/tiravend/account/request-verification").empty());

    // "Verifier mon compte" stops on its own guard before any work.
    failures->clear();
    // The spy has just been emptied, so the message read below can only come from this click and
    // not from the sync before it.
    page->findChild<QPushButton*>("verifyAccountButton")->click();
    testsupport::flushEvents();
    EXPECT_EQ(lastFailure(), AccountStatusPage::kVerificationNeedsEmail);
    EXPECT_FALSE(page->isBusy());
}

// An unverified account with an e-mail asks for the link; the reload shows the
// stored e-mail trimmed and lower-cased.
TEST_F(AccountStatusPageTest, SyncOnAnUnverifiedAccountRequestsTheLink)
{
    FakeAccountRoutes routes(server);
    open();
    edit("accountEmail")->setText(QStringLiteral("  Awa@Shop.TEST "));
    press("syncButton");
    EXPECT_EQ(cardMessage(), "Lien envoye a awa@shop.test");
    EXPECT_EQ(cardType(), FeedbackType::success);
    EXPECT_EQ(edit("accountEmail")->text(), "awa@shop.test");
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/tiravend/account/request-verification").size(), 1u);
    EXPECT_TRUE(PreferencesStore::instance().getString(LocalAccountKeys::kVerificationRequestedAt).has_value());
}

// A verified account whose activation asks for a new link gets a new request,
// whose message is shown as a success.
TEST_F(AccountStatusPageTest, ActivationAskingForANewLinkRequestsOne)
{
    FakeAccountRoutes routes(server);
    // Only the local store calls this e-mail verified. The fake server is not told through
    // markVerified, so it does not grant the activation and the page goes on to request a link.
    storeVerifiedAccount(QStringLiteral("awa@shop.test"));
    open();
    press("headerSyncButton");
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/tiravend/account/complete-activation").size(), 1u);
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/tiravend/account/request-verification").size(), 1u);
    EXPECT_EQ(cardMessage(), "Lien envoye a awa@shop.test");
    EXPECT_EQ(cardType(), FeedbackType::success);
    // The refused activation is not reported as a failure, because the new request takes its
    // place.
    EXPECT_TRUE(failures->isEmpty());
    EXPECT_FALSE(page->isLinked());
}

// A granted activation with a tenant links the account; the answer names no
// device, so the session carries the device identity's UUID.
TEST_F(AccountStatusPageTest, ActivationWithATenantLinksTheAccount)
{
    FakeAccountRoutes routes(server);
    storeVerifiedAccount(QStringLiteral("awa@shop.test"));
    // The server must know both the e-mail and this device's UUID before the page asks for
    // activation.
    routes.markVerified("awa@shop.test", deviceUuid().toStdString());
    open();
    // Secures the starting point: with a device id already in the session, the comparison further
    // down would not show where the UUID came from.
    ASSERT_TRUE(SessionManager::deviceId().value_or(QString()).isEmpty());
    press("activateSyncButton");
    EXPECT_EQ(cardMessage(), QStringLiteral("Compte vérifié et liaison Core activée. Vous pouvez synchroniser."));
    ASSERT_TRUE(page->isLinked());
    EXPECT_TRUE(cardTexts("accountCard").contains("Compte Valdrino connecte"));
    EXPECT_TRUE(cardTexts("verificationCard").contains("Compte verifie"));
    EXPECT_TRUE(cardTexts("syncCard").contains("Synchronisation active"));
    // Once the account is linked there is nothing left to verify, so the button is switched off.
    EXPECT_FALSE(page->findChild<QPushButton*>("verifyAccountButton")->isEnabled());

    const std::optional<UserSession>& session = SessionManager::currentSession();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->userId, "awa@shop.test");
    EXPECT_EQ(session->tenantId, "7");
    EXPECT_EQ(session->token, QString::fromStdString(FakeAccountRoutes::tokenFor("awa@shop.test")));
    // Two empty texts would also be equal, so the id is first checked to hold something.
    EXPECT_FALSE(session->deviceId.isEmpty());
    EXPECT_EQ(session->deviceId, deviceUuid());

    // Linked, "Activer sync" only says so.
    const std::size_t requests = server.requests().size();
    page->findChild<QPushButton*>("activateSyncButton")->click();
    testsupport::flushEvents();
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(cardType(), FeedbackType::success);
    EXPECT_EQ(server.requests().size(), requests);
}

// Without a tenant the session is saved with an empty tenant: verified, still local.
TEST_F(AccountStatusPageTest, ActivationWithoutATenantStaysLocal)
{
    FakeAccountRoutes routes(server);
    routes.grantWithoutTenant();
    storeVerifiedAccount(QStringLiteral("awa@shop.test"));
    routes.markVerified("awa@shop.test", deviceUuid().toStdString());
    open();
    press("headerSyncButton");
    ASSERT_TRUE(SessionManager::currentSession().has_value());
    // The session exists and its tenant is an empty text. That alone keeps isLinked() false, so a
    // saved session is not enough to count as linked.
    EXPECT_EQ(SessionManager::currentSession()->tenantId, QString());
    EXPECT_FALSE(page->isLinked());
    EXPECT_TRUE(cardTexts("accountCard").contains("Compte local"));
    EXPECT_TRUE(cardTexts("verificationCard").contains("Compte verifie"));
    // The account is verified here and the button is still enabled, unlike in the linked case: it
    // follows the link, not the verification.
    EXPECT_TRUE(page->findChild<QPushButton*>("verifyAccountButton")->isEnabled());
}

// Linked in demo mode: sync stays controlled and the demo chip shows.
TEST_F(AccountStatusPageTest, LinkedInDemoKeepsSyncControlled)
{
    linkSession();
    // Set before open(), so the page already finds the demo mode when it loads.
    ASSERT_TRUE(PreferencesStore::instance().setBool(QString::fromLatin1(SandboxKeys::active), true));
    open();
    ASSERT_TRUE(page->isLinked());
    EXPECT_TRUE(cardTexts("accountCard").contains("Compte Valdrino connecte"));
    // A linked account outside demo mode would read Synchronisation active here; the flag
    // overrides the link for this card only, as the account card still says connected.
    EXPECT_TRUE(cardTexts("syncCard").contains("Synchronisation controlee"));
    EXPECT_TRUE(cardTexts("syncCard").contains("Demonstration active"));
    EXPECT_TRUE(cardTexts("syncCard").contains("La synchronisation reste desactivee en mode demonstration."));
}

// A linked account whose server status does not say exactly true turns unverified.
TEST_F(AccountStatusPageTest, LinkedStatusWithoutExactTrueMarksUnverified)
{
    linkSession();
    // The answer carries the text "true" and not the boolean, which the page does not accept as
    // verified.
    server.script("GET", "/api/v1/tiravend/account/status",
                  FakeBackOffice::Reply::envelope({{"email", "awa@shop.test"}, {"email_verified", "true"}}));
    open();
    // The page must start out verified, or the last check would hold without any change.
    ASSERT_TRUE(cardTexts("verificationCard").contains("Compte verifie"));
    press("syncButton");
    EXPECT_EQ(server.requestsTo("GET", "/api/v1/tiravend/account/status").size(), 1u);
    // The action itself went through, so the card shows a success although the account lost its
    // verified mark.
    EXPECT_EQ(cardType(), FeedbackType::success);
    EXPECT_TRUE(cardTexts("verificationCard").contains("Compte non verifie"));
}

// Recovery needs a linked account; the refusal comes before any work.
TEST_F(AccountStatusPageTest, RecoveryOfALocalAccountIsRefused)
{
    open();
    // Clicked directly and not through press(), since the point is that the page never turns busy.
    page->findChild<QPushButton*>("headerRecoverButton")->click();
    testsupport::flushEvents();
    EXPECT_EQ(lastFailure(), AccountStatusPage::kNotLinkedRecovery);
    EXPECT_FALSE(page->isBusy());
}

// Local deletion on an empty store removes nothing and says so; the screen stays.
TEST_F(AccountStatusPageTest, DeletingOnAnEmptyStoreCountsZero)
{
    open();
    page->findChild<QPushButton*>("deleteLocalButton")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    // The page waits for the answer without being busy; the work starts only after the
    // confirmation.
    EXPECT_FALSE(page->isBusy());
    ASSERT_TRUE(testsupport::answerConfirmDialog("Supprimer"));
    // The card marks the result, so it is awaited first and the end of the busy state after it.
    ASSERT_TRUE(waitUntil([] { return !cardMessage().isEmpty(); }));
    EXPECT_EQ(cardMessage(), "Compte local supprime. 0 donnee(s) locale(s) retiree(s).");
    EXPECT_TRUE(waitUntil([this] { return !page->isBusy(); }));
    EXPECT_EQ(stack().currentPage(), page);
    EXPECT_TRUE(cardTexts("accountCard").contains("Compte local"));
}

// Cancelling either dialog changes nothing and shows nothing.
TEST_F(AccountStatusPageTest, CancelledDialogsDoNothing)
{
    // Gives both dialogs an account they could act on; the e-mail check at the end shows that it
    // is still there.
    storeVerifiedAccount(QStringLiteral("awa@shop.test"));
    open();
    page->findChild<QPushButton*>("deleteLocalButton")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    ASSERT_TRUE(testsupport::answerConfirmDialog("Annuler"));

    page->findChild<QPushButton*>("requestCoreDeletionButton")->click();
    QDialog* dialog = nullptr;
    // The assignment inside the condition keeps the dialog found by the successful poll, so it
    // need not be looked up again.
    ASSERT_TRUE(waitUntil([&] { return (dialog = testsupport::openDialogOf<QDialog>()) != nullptr; }));
    dialog->findChild<QPushButton*>("deletionCancel")->click();
    testsupport::flushEvents();

    EXPECT_TRUE(cardMessage().isEmpty());
    EXPECT_TRUE(failures->isEmpty());
    EXPECT_FALSE(page->isBusy());
    // Covers both dialogs: neither opening nor cancelling them contacts the server.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(PreferencesStore::instance().getString(LocalAccountKeys::kEmail), "awa@shop.test");
}

// A sent deletion request carries the typed reason and shows the server's text.
TEST_F(AccountStatusPageTest, CoreDeletionRequestSendsTheReason)
{
    storeVerifiedAccount(QStringLiteral("awa@shop.test"));
    // The second argument is the envelope's message, the text expected on the card.
    server.script("POST", "/api/v1/tiravend/account/deletion-request",
                  FakeBackOffice::Reply::envelope(Json::object(), "Demande recue"));
    open();
    page->findChild<QPushButton*>("requestCoreDeletionButton")->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = testsupport::openDialogOf<QDialog>()) != nullptr; }));
    // The spaces around the reason are trimmed before sending, so the server receives Fermeture.
    dialog->findChild<QPlainTextEdit*>("deletionReason")->setPlainText(QStringLiteral(" Fermeture "));
    dialog->findChild<QPushButton*>("deletionSend")->click();
    ASSERT_TRUE(waitUntil([] { return !cardMessage().isEmpty(); }));
    EXPECT_TRUE(waitUntil([this] { return !page->isBusy(); }));
    EXPECT_EQ(cardMessage(), "Demande recue");
    const auto sent = server.requestsTo("POST", "/api/v1/tiravend/account/deletion-request");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json().value("reason", ""), "Fermeture");
}

TEST(AccountStatusErrorText, HumanErrorTable)
{
    // A 419 status, an expired session and an unauthenticated answer share one advice text,
    // whatever their wording. Otherwise a leading exception name is removed together with its code
    // in brackets and the spaces after the colon, so "LoginFailureException(409):  X" leaves X. A
    // text without such a prefix passes unchanged.
    const std::pair<const char*, QString> cases[] = {
        {"LoginFailureException(419): CSRF token mismatch", AccountStatusPage::kLocalSessionError},
        {"Session expiree", AccountStatusPage::kLocalSessionError},
        {"Unauthenticated.", AccountStatusPage::kLocalSessionError},
        {"AuthNetworkException: X", "X"},
        {"LoginFailureException(409):  X", "X"},
        {"LoginFailureException(null): Refus", "Refus"},
        {"Exception: Y", "Y"},
        {"PREFERENCES_WRITE_FAILED", "PREFERENCES_WRITE_FAILED"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AccountStatusPage::_humanAccountError(QString::fromUtf8(text)), expected) << text;
}

TEST_F(AccountStatusPageTest, CardsStandInTwoColumnsFrom900)
{
    open();
    auto* grid = page->findChild<QWidget*>("accountCards");
    // The card container is resized, not the window, because its own width decides the layout. 899
    // and 900 are the two sides of the limit, with the narrow one first so that the second step
    // has to change the layout.
    for (const auto& [width, two] : {std::pair{899, false}, std::pair{900, true}}) {
        grid->resize(width, grid->height());
        EXPECT_EQ(page->twoColumns(), two) << width;
    }
}

// "Reel" pushes the leave-demo screen with its own app bar over this one.
TEST_F(AccountStatusPageTest, RealButtonOpensTheLeaveDemoScreen)
{
    open();
    page->findChild<QPushButton*>("headerGoRealButton")->click();
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<GoRealWorkspacePage*>(stack().currentPage()) != nullptr; }));
    // The wait above has already established the page's type, so no second checked cast is needed.
    EXPECT_FALSE(static_cast<GoRealWorkspacePage*>(stack().currentPage())->embedded());
    stack().pop();
    testsupport::flushEvents();
    // Popping must bring back the same page object, not a newly built one.
    EXPECT_EQ(stack().currentPage(), page);
}

} // namespace
