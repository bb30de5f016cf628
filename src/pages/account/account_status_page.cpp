/*
 * Runs the account screen. _load() fills the form and the account and demo states, render()
 * rebuilds the cards from them, and the buttons start detached coroutines. Work on the account
 * goes through runAction(), which shows the busy layer, reloads if asked and reports the outcome.
 * The page can be destroyed during an await, so coroutines that go on using it hold a QPointer and
 * test it after resuming.
 */
#include "pages/account/account_status_page.h"

#include "core/auth/auth_service.h"
#include "core/auth/local_account_service.h"
#include "core/network/login_failure_exception.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "pages/account/account_deletion_request_dialog.h"
#include "pages/account/account_page_frame.h"
#include "pages/account/account_status_cards.h"
#include "pages/account/go_real_workspace_page.h"
#include "services/real_flow_recovery_service.h"
#include "services/sandbox_service.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/busy_layer.h"
#include "widgets/compact_tiravend_header.h"
#include "widgets/confirm_dialog.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/responsive_grid.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

const QString AccountStatusPage::kVerificationNeedsEmail =
    QStringLiteral("Renseignez ladresse e-mail du compte local avant la verification.");
const QString AccountStatusPage::kNotLinkedRecovery =
    QStringLiteral("Connectez-vous avec votre compte Valdrino pour recuperer vos donnees.");
const QString AccountStatusPage::kLocalSessionError = QStringLiteral(
    "Votre compte fonctionne en local. Touchez Sync pour finaliser la liaison Core après vérification e-mail.");

namespace {

// Must equal the number of cards listed in render(), which puts card i in slot i: a shorter list
// would be read past its end, and the extra card of a longer one would not be placed.
constexpr int kCardSlots = 4;

QLineEdit* accountField(const QString& name, const QString& label, QFormLayout* form, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(label);
    edit->setClearButtonEnabled(true);
    form->addRow(label, edit);
    return edit;
}

} // namespace

AccountStatusPage::AccountStatusPage(SessionEntryService& sessions, QWidget* parent)
    : QWidget(parent)
    , m_sessions(sessions)
{
    setObjectName(QStringLiteral("accountStatusPage"));
    const QColor primary = ThemeColors::primary(this);

    auto* content = new QWidget;
    auto* column = columnLayout(content, {16, 16, 16, 16}, 12);

    auto* sync = AccountStatusCards::button(KindButton::Kind::outlined, LineIcon::refresh, QStringLiteral("Sync"),
                                            QStringLiteral("headerSyncButton"), [this] { launchDetached(_refresh()); });
    auto* recover = AccountStatusCards::button(KindButton::Kind::filled, LineIcon::cloudUpload, QStringLiteral("Recuperer"),
                                               QStringLiteral("headerRecoverButton"),
                                               [this] { launchDetached(_recoverRealData()); });
    auto* real = AccountStatusCards::button(KindButton::Kind::filled, LineIcon::rocket, QStringLiteral("Reel"),
                                            QStringLiteral("headerGoRealButton"), [this] { _openGoReal(); });
    auto* header = new CompactTiravendHeader(QStringLiteral("Compte & Sync"),
                                             QStringLiteral("Verifiez votre compte et suivez la synchronisation."),
                                             lineIcon(LineIcon::verifiedUser, primary), {sync, recover, real});
    header->setObjectName(QStringLiteral("accountHeader"));
    column->addWidget(header);

    // Made once and placed by render(), so it has no parent until the first account card takes it.
    m_accountBody = buildAccountBody();
    m_cards = new ResponsiveGrid(2, kTwoColumnWidth, 12);
    m_cards->setNarrowSpacing(5);
    m_cards->setObjectName(QStringLiteral("accountCards"));
    for (int i = 0; i < kCardSlots; ++i) {
        auto* slot = new QWidget;
        auto* slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        m_cards->addWidget(slot);
        m_cardSlots << slot;
    }
    column->addWidget(m_cards);
    column->addStretch(1);

    QScrollArea* scroll = framelessScroll(content, QStringLiteral("accountScroll"));

    auto* views = new QWidget;
    m_views = new QStackedLayout(views);
    // render() picks these views by index: 0 is the loading view, 1 the scrolled content.
    m_views->addWidget(buildLoadingView());
    m_views->addWidget(scroll);

    fillAccountPage(this, views);
    m_busyLayer = new BusyLayer(this, 0.08, QStringLiteral("Traitement..."));

    // Has to come after the views, the slots and the account body exist, since render() uses all
    // three.
    render();
    // Queued, so the load starts from the event loop once construction is over and the caller can
    // connect to failureReported first. It is dropped if the page is destroyed before then.
    QMetaObject::invokeMethod(this, [this] { launchDetached(_load()); }, Qt::QueuedConnection);
}

QWidget* AccountStatusPage::buildLoadingView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("accountLoading"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    column->addWidget(new CircularProgress(38, 3), 0, Qt::AlignCenter);
    column->addWidget(plainLabel(QStringLiteral("Chargement du compte..."), 14, QFont::Bold,
                                 ThemeColors::onSurface(this), view),
                      0, Qt::AlignCenter);
    column->addStretch(1);
    return view;
}

QWidget* AccountStatusPage::buildAccountBody()
{
    auto* body = new QWidget;
    auto* column = columnLayout(body, {0, 4, 0, 0}, 4);
    auto* form = new QFormLayout;
    form->setVerticalSpacing(4);
    m_name = accountField(QStringLiteral("accountName"), QStringLiteral("Nom utilisateur"), form, body);
    m_email = accountField(QStringLiteral("accountEmail"), QStringLiteral("Adresse e-mail"), form, body);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_businessName = accountField(QStringLiteral("accountBusinessName"), QStringLiteral("Nom de lactivite"), form, body);
    m_phone = accountField(QStringLiteral("accountPhone"), QStringLiteral("Telephone"), form, body);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    column->addLayout(form);
    column->addWidget(AccountStatusCards::buttonRow({AccountStatusCards::button(
        KindButton::Kind::filled, LineIcon::save, QStringLiteral("Enregistrer"), QStringLiteral("saveAccountButton"),
        [this] { launchDetached(_saveLocalAccount()); })}));
    return body;
}

bool AccountStatusPage::twoColumns() const
{
    return m_cards->isWide();
}

// Asked of the session on each call rather than cached, so a render() after linking sees the new
// state.
bool AccountStatusPage::isLinked() const
{
    return SessionManager::isCoreAuthenticated();
}

void AccountStatusPage::render()
{
    m_views->setCurrentIndex(m_loading ? 0 : 1);
    const AccountStatusCards::State state{isLinked(), isVerified(), isDemo()};
    // The account body outlives the cards rebuilt around it.
    m_accountBody->setParent(nullptr);
    // Built before the old cards go. The first new card takes the detached account body, so
    // deleting the old card cannot delete the form fields with it.
    const QList<QWidget*> cards = {
        AccountStatusCards::account(state, m_accountBody, this),
        AccountStatusCards::verification(state, [this] { launchDetached(_requestVerification()); }, this),
        AccountStatusCards::sync(
            state, [this] { launchDetached(_refresh()); }, [this] { launchDetached(_recoverRealData()); },
            [this] { launchDetached(_activateSync()); }, this),
        AccountStatusCards::deletion([this] { launchDetached(_deleteLocalAccount()); },
                                     [this] { launchDetached(_requestCoreAccountDeletion()); }, this),
    };
    for (int i = 0; i < kCardSlots; ++i) {
        QLayout* slotLayout = m_cardSlots[i]->layout();
        // takeAt() hands over the layout item but not its widget, so each is disposed of
        // separately. On the first render the slots are empty and the loop does nothing.
        while (QLayoutItem* item = slotLayout->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                // Out of the tree at once; deleted once the click that led here has returned.
                old->hide();
                old->setParent(nullptr);
                old->deleteLater();
            }
            delete item;
        }
        slotLayout->addWidget(cards[i]);
    }
}

void AccountStatusPage::setBusy(bool busy)
{
    m_busy = busy;
    m_busyLayer->setBusy(busy);
}

void AccountStatusPage::reportFailure(std::exception_ptr failure)
{
    const QString text = _humanAccountError(exceptionMessage(failure, QStringLiteral("Exception: UNKNOWN_ERROR")));
    emit failureReported(text);
    AppFeedbackService::instance().showError(this, text);
}

QString AccountStatusPage::_humanAccountError(const QString& errorText)
{
    const QString lower = errorText.toLower();
    // Searched first, in any letter case and anywhere in the text: "AuthNetworkException: HTTP
    // 401" becomes the local session sentence, not "HTTP 401".
    for (const char* marker : {"session", "unauthenticated", "401", "419"}) {
        if (lower.contains(QLatin1String(marker)))
            return kLocalSessionError;
    }
    // Anchored at the start, so one leading type name is removed: "LoginFailureException(403):
    // Refus" becomes "Refus", while a text without such a prefix is returned as it is.
    static const QRegularExpression typePrefix(
        QStringLiteral("^(?:AuthNetworkException: |LoginFailureException\\([^)]*\\): \\s*|Exception: )"));
    QString text = errorText;
    return text.remove(typePrefix);
}

QCoro::Task<> AccountStatusPage::_load()
{
    QPointer<AccountStatusPage> self(this);
    // Both states are fetched before a member is written, so a failure in either leaves the page
    // as it was.
    const LocalAccountState account = co_await LocalAccountService::instance().load();
    const SandboxStatus demo = co_await SandboxService::instance().status();
    if (!self)
        co_return;
    m_account = account;
    m_demo = demo;
    // The stored values replace whatever the fields hold, which is why _refresh() and
    // _saveLocalAccount() store the typed text before the reload.
    m_name->setText(account.name);
    m_email->setText(account.email);
    m_businessName->setText(account.businessName);
    m_phone->setText(account.phone);
    m_loading = false;
    render();
}

// `work` is taken by value because a lambda coroutine reads its captures from the closure object,
// not from its own frame; the copy held here keeps them alive until the task ends.
QCoro::Task<> AccountStatusPage::runAction(std::function<QCoro::Task<ActionOutcome>()> work, bool reload)
{
    QPointer<AccountStatusPage> self(this);
    setBusy(true);
    std::optional<ActionOutcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await work();
        // Inside the try, so a failed reload is reported instead of the work's success message.
        // When the work throws there is no reload, and the typed text stays in the fields.
        if (self && reload)
            co_await _load();
    } catch (...) {
        // Reported to the user below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setBusy(false);
    // Tested before `outcome`, which is empty when the work threw and must not be read then.
    if (failure) {
        reportFailure(failure);
    } else if (outcome->ok) {
        AppFeedbackService::instance().showSuccess(this, outcome->message);
    } else {
        emit failureReported(outcome->message);
        AppFeedbackService::instance().showError(this, outcome->message);
    }
}

QCoro::Task<> AccountStatusPage::_refresh()
{
    const std::function<QCoro::Task<ActionOutcome>()> work = [this]() -> QCoro::Task<ActionOutcome> {
        const QString message = co_await _ensureCoreLinkOrStatus();
        co_return ActionOutcome{message};
    };
    co_await runAction(work, true);
}

// `email` is a value because a reference could dangle across the awaits. The local mark is set
// only after the server call has returned, so a failed request does not touch it.
QCoro::Task<QString> AccountStatusPage::requestVerificationFor(QString email)
{
    AuthService auth;
    const QString message = co_await auth.requestEmailVerification(email);
    co_await LocalAccountService::instance().markVerificationRequested();
    co_return message;
}

// Saves the form, then takes one of three ways: linked, it refreshes the verified state; unlinked
// and unverified, it asks for a verification e-mail; unlinked but verified, it completes the link.
// In that last case, a refusal announcing a new link leads to a verification request instead of an
// error.
QCoro::Task<QString> AccountStatusPage::_ensureCoreLinkOrStatus()
{
    QPointer<AccountStatusPage> self(this);
    LocalAccountService& accounts = LocalAccountService::instance();
    co_await accounts.saveLocalAccount(m_businessName->text(), m_email->text(), m_name->text(), m_phone->text());
    const LocalAccountState snapshot = co_await accounts.load();
    QString email = snapshot.email.trimmed();
    if (email.isEmpty() && self)
        email = m_email->text().trimmed();

    AuthService auth;
    if (isLinked()) {
        const Json status = co_await auth.fetchAccountStatus();
        // Only a JSON true counts: a missing key, null, 1 or "true" all give false. The object
        // check comes first because value() throws on other types.
        const bool verified = status.is_object() && status.value("email_verified", Json(false)) == Json(true);
        // Stays empty when the date is missing or null. A date that is not a string is kept as its
        // JSON text, so the number 1700000000 becomes "1700000000".
        std::optional<QString> verifiedAt;
        if (status.is_object() && status.contains("email_verified_at") && !status.at("email_verified_at").is_null()) {
            const Json& at = status.at("email_verified_at");
            verifiedAt = at.is_string() ? toQt(at.get<std::string>()) : toQt(at.dump());
        }
        co_await accounts.updateVerifiedFromServer(verified, verifiedAt);
        co_return QStringLiteral("Etat du compte a jour.");
    }
    if (!snapshot.isVerified)
        co_return co_await requestVerificationFor(email);

    // Set in the handler and acted on after it, because C++ does not allow co_await inside a catch
    // block.
    std::optional<QString> relinkMessage;
    try {
        const LoginResponse answer = co_await auth.completeLocalAccountActivation(email);
        // _persistCoreSession() reads the e-mail field, so a destroyed page must stop here; the
        // new session is then not stored.
        if (!self)
            co_return QString();
        co_await _persistCoreSession(answer);
    } catch (const LoginFailureException& refusal) {
        // The refusal is recognised by its wording, with or without the accent: "Vérification
        // relancée" leads to a new request, while a text without these words is rethrown.
        const QString lower = refusal.message().toLower();
        const bool newLink = lower.contains(QStringLiteral("relancée")) || lower.contains(QLatin1String("relancee"))
            || lower.contains(QLatin1String("nouveau lien"));
        if (!newLink)
            throw;
        relinkMessage = refusal.message();
    }
    if (relinkMessage)
        co_return co_await requestVerificationFor(email);
    co_return QStringLiteral("Compte vérifié et liaison Core activée. Vous pouvez synchroniser.");
}

QCoro::Task<> AccountStatusPage::_persistCoreSession(LoginResponse answer)
{
    // The session is linked under the address in the field at this moment, trimmed and
    // lower-cased, so the page must still exist.
    co_await m_sessions.linkCoreSession(std::move(answer), m_email->text().trimmed().toLower());
}

QCoro::Task<> AccountStatusPage::_saveLocalAccount()
{
    const std::function<QCoro::Task<ActionOutcome>()> work = [this]() -> QCoro::Task<ActionOutcome> {
        co_await LocalAccountService::instance().saveLocalAccount(m_businessName->text(), m_email->text(), m_name->text(),
                                                                  m_phone->text());
        co_return ActionOutcome{QStringLiteral("Compte local enregistre sur cet appareil.")};
    };
    co_await runAction(work, true);
}

QCoro::Task<> AccountStatusPage::_requestVerification()
{
    // Checked before runAction(), so a blank field neither shows the busy layer nor saves the
    // form.
    if (m_email->text().trimmed().isEmpty()) {
        emit failureReported(kVerificationNeedsEmail);
        AppFeedbackService::instance().showError(this, kVerificationNeedsEmail);
        co_return;
    }
    // Runs the whole sync path, so a linked account gets a status refresh and a verified, unlinked
    // one is linked, rather than being sent an e-mail at once.
    co_await _refresh();
}

QCoro::Task<> AccountStatusPage::_activateSync()
{
    // Once linked there is nothing to start here, so the click only reports it.
    if (!isLinked()) {
        co_await _refresh();
        co_return;
    }
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Synchronisation deja active sur ce compte."));
}

QCoro::Task<> AccountStatusPage::_recoverRealData()
{
    if (!isLinked()) {
        emit failureReported(kNotLinkedRecovery);
        AppFeedbackService::instance().showError(this, kNotLinkedRecovery);
        co_return;
    }
    const std::function<QCoro::Task<ActionOutcome>()> work = []() -> QCoro::Task<ActionOutcome> {
        const RealFlowRecoveryResult result = co_await RealFlowRecoveryService::instance().recoverRealData(
            true, QStringLiteral("account_status_button"), true);
        // A recovery can fail without throwing: `ok` false shows its message as an error, and the
        // page still reloads.
        co_return ActionOutcome{result.message, result.ok};
    };
    co_await runAction(work, true);
}

void AccountStatusPage::_openGoReal()
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr)
        return;
    launchDetached(stack->push(new GoRealWorkspacePage(false), QStringLiteral("go-real")));
}

QCoro::Task<> AccountStatusPage::_deleteLocalAccount()
{
    QPointer<AccountStatusPage> self(this);
    const bool confirmed = co_await ConfirmDialog::ask(
        this, QStringLiteral("Supprimer le compte local ?"),
        QStringLiteral("La suppression retire le compte local et les donnees enregistrees sur cet appareil. Faites une "
                       "sauvegarde avant de continuer si necessaire."),
        QStringLiteral("Annuler"), QStringLiteral("Supprimer"));
    // The page can be destroyed while the dialog is open, so a yes alone is not enough to go on.
    if (!confirmed || !self)
        co_return;
    const std::function<QCoro::Task<ActionOutcome>()> work = []() -> QCoro::Task<ActionOutcome> {
        const qint64 removed = co_await LocalAccountService::instance().deleteLocalAccountAndData();
        co_return ActionOutcome{QStringLiteral("Compte local supprime. %1 donnee(s) locale(s) retiree(s).").arg(removed)};
    };
    co_await runAction(work, true);
}

QCoro::Task<> AccountStatusPage::_requestCoreAccountDeletion()
{
    QPointer<AccountStatusPage> self(this);
    const std::optional<QString> reason = co_await AccountDeletionRequestDialog::ask(this);
    // Only a missing answer stops here: "Envoyer" with an empty box still sends the request, with
    // an empty reason.
    if (!reason || !self)
        co_return;
    const std::function<QCoro::Task<ActionOutcome>()> work = [reason = *reason]() -> QCoro::Task<ActionOutcome> {
        AuthService auth;
        const QString message = co_await auth.requestAccountDeletion(reason);
        co_return ActionOutcome{message};
    };
    // No reload, so typed but unsaved account fields stay as they are.
    co_await runAction(work, false);
}
