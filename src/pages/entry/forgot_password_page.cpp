/*
 * Checks an e-mail address, requests a reset link for it and shows the answer or the failure on
 * the same card. The button and Enter in the field both run _sendLink(), which records the outcome
 * in the info text, the error text and the sent flag. refresh() then copies these three to the
 * widgets, so it must follow every change to them.
 */
#include "pages/entry/forgot_password_page.h"

#include "core/auth/auth_service.h"
#include "core/utils/async_task.h"
#include "pages/entry/entry_card_parts.h"
#include "pages/entry/entry_navigation.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/entry_card_frame.h"
#include "widgets/form_text_field.h"
#include "widgets/line_icons.h"
#include "widgets/loader_guard.h"
#include "widgets/status_box.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

const QString kSend = QStringLiteral("Envoyer le lien");
const QString kResend = QStringLiteral("Renvoyer le lien");

} // namespace

ForgotPasswordPage::ForgotPasswordPage(std::optional<QString> email, QWidget* parent)
    : QWidget(parent)
    , m_email(new FormTextField(QStringLiteral("Adresse e-mail"), QStringLiteral("vous@exemple.com"), LineIcon::mail))
    , m_status(new StatusBox)
    , m_send(new AppButton(kSend))
{
    setObjectName(QStringLiteral("forgotPasswordPage"));
    QVBoxLayout* column = installEntryCardFrame(this, QStringLiteral("Mot de passe oublie"), 480);
    addEntryCardHeading(column, LineIcon::lock, ThemeColors::primary(this), QStringLiteral("Reinitialiser le mot de passe"),
                        QStringLiteral("forgotTitle"),
                        QStringLiteral("Entrez votre adresse e-mail. Le lien recu ouvrira automatiquement Tiravend si "
                                       "lapplication est installee."),
                        QStringLiteral("forgotText"));
    column->addWidget(m_status);

    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setText(email.value_or(QString()).trimmed());
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_email->setCheck(&ForgotPasswordPage::checkEmail);
    connect(m_email, &FormTextField::submitted, this, [this] { launchDetached(_sendLink()); });
    column->addWidget(m_email);

    addEntryCardButtons(column, m_send, QStringLiteral("sendLinkButton"), this, [this] { launchDetached(_sendLink()); });
    setFocusProxy(m_email->edit());
}

std::optional<QString> ForgotPasswordPage::checkEmail(const QString& text)
{
    const QString email = text.trimmed();
    if (email.isEmpty())
        return QStringLiteral("Veuillez saisir votre adresse e-mail");
    if (!email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.')))
        return QStringLiteral("Adresse e-mail invalide");
    return std::nullopt;
}

// Clears the former outcome before sending, so an old message never stands beside a running
// request. The result is kept in locals until the page is known to be alive.
QCoro::Task<> ForgotPasswordPage::_sendLink()
{
    // Nothing is cleared or sent while the field's check fails.
    if (!m_email->validate())
        co_return;
    QPointer<ForgotPasswordPage> self(this);
    m_infoText.clear();
    m_errorText.clear();
    m_linkSent = false;
    refresh();
    // Lives until the coroutine ends, whichever return is taken.
    LoaderGuard loader(this, QStringLiteral("Envoi du lien securise..."));
    QString info;
    QString error;
    try {
        const QString answer = co_await AuthService().sendPasswordResetLink(m_email->text().trimmed());
        // An empty answer still needs a visible confirmation; this wording leaves open whether the
        // address is known.
        info = answer.isEmpty() ? QStringLiteral("Si cette adresse existe, un lien de reinitialisation a ete envoye.")
                                : answer;
    } catch (...) {
        // Shown to the user in the status box.
        error = entryFailureText(std::current_exception(), QStringLiteral("Impossible denvoyer le lien pour le moment."));
    }
    // The page may have been closed during the request; its fields must not be written then.
    if (!self)
        co_return;
    // Success is read from the empty error text, and refresh() then offers to send the link again.
    m_linkSent = error.isEmpty();
    m_infoText = info;
    m_errorText = error;
    refresh();
}

void ForgotPasswordPage::_goLogin()
{
    openLoginAlone(this);
}

void ForgotPasswordPage::refresh()
{
    m_status->setStatus(m_errorText, m_infoText);
    m_send->setText(m_linkSent ? kResend : kSend);
}
