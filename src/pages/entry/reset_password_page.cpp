/*
 * Builds a form that takes an address and a new password typed twice, and sends them with the
 * token given to the constructor. The constructor lays out the fields and gives each its check;
 * Enter in the last field and the button both launch _submit(). That coroutine validates, waits
 * for the service, stores the outcome in m_errorText or m_successText, and calls refresh() to pass
 * both to the status box. On success it waits kLoginDelay before calling _goLogin(). The page can
 * be destroyed during either wait, so its members are used afterwards only behind a guarded
 * pointer.
 */
#include "pages/entry/reset_password_page.h"

#include "core/auth/auth_service.h"
#include "core/utils/async_task.h"
#include "core/utils/clock_timer.h"
#include "pages/entry/entry_card_parts.h"
#include "pages/entry/entry_navigation.h"
#include "pages/entry/forgot_password_page.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/entry_card_frame.h"
#include "widgets/form_text_field.h"
#include "widgets/line_icons.h"
#include "widgets/loader_guard.h"
#include "widgets/status_box.h"

#include <QCoro/QCoroSignal>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// An eye, crossed out while the text is shown.
QIcon eyeIcon(bool crossed, const QColor& color)
{
    // Two curves share the corners (4, 20) and (36, 20). Their control points at y = 2 and y = 38
    // pull the lids to y = 11 and y = 29, since a quadratic curve goes half way to its control
    // point.
    QPixmap pixmap(40, 40);
    // A new pixmap has undefined content, so it must be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3));
    QPainterPath eye;
    eye.moveTo(4, 20);
    eye.quadTo(20, 2, 36, 20);
    eye.quadTo(20, 38, 4, 20);
    painter.drawPath(eye);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(20, 20), 5, 5);
    if (crossed)
        painter.drawLine(QPointF(7, 33), QPointF(33, 7));
    return QIcon(pixmap);
}

} // namespace

ResetPasswordPage::ResetPasswordPage(QString token, std::optional<QString> email, QWidget* parent)
    : QWidget(parent)
    , m_token(std::move(token))
    , m_email(new FormTextField(QStringLiteral("Adresse e-mail"), QStringLiteral("vous@exemple.com"), LineIcon::mail))
    , m_status(new StatusBox)
{
    setObjectName(QStringLiteral("resetPasswordPage"));
    QVBoxLayout* column = installEntryCardFrame(this, QStringLiteral("Nouveau mot de passe"), 500);
    const QColor primary = ThemeColors::primary(this);
    addEntryCardHeading(column, LineIcon::verifiedUser, primary, QStringLiteral("Creer un nouveau mot de passe"),
                        QStringLiteral("resetTitle"),
                        QStringLiteral("Lien securise detecte par Tiravend. Verifiez votre e-mail puis choisissez un mot "
                                       "de passe fort."),
                        QStringLiteral("resetText"));

    auto* tokenLine = new QWidget;
    tokenLine->setObjectName(QStringLiteral("tokenLine"));
    tokenLine->setAttribute(Qt::WA_StyledBackground);
    tokenLine->setStyleSheet(QStringLiteral("#tokenLine { background: %1; border-radius: 10px; }")
                                 .arg(ThemeColors::withOpacity(primary, 0.08).name(QColor::HexArgb)));
    auto* tokenRow = new QHBoxLayout(tokenLine);
    tokenRow->setContentsMargins(10, 6, 10, 6);
    auto* linkIcon = new QLabel;
    linkIcon->setPixmap(lineIcon(LineIcon::shield, primary).pixmap(16, 16));
    tokenRow->addWidget(linkIcon);
    // The label gets the shortened form; the full token stays in m_token for the request.
    auto* tokenText = new QLabel(QStringLiteral("Jeton: ") + maskedToken(m_token));
    tokenText->setObjectName(QStringLiteral("tokenLabel"));
    tokenText->setTextFormat(Qt::PlainText);
    tokenRow->addWidget(tokenText, 1);
    column->addWidget(tokenLine);
    column->addWidget(m_status);

    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setText(email.value_or(QString()));
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_email->setCheck(&ForgotPasswordPage::checkEmail);
    column->addWidget(m_email);

    m_password = passwordField(QStringLiteral("Nouveau mot de passe"), QStringLiteral("passwordField"),
                               &m_obscurePassword);
    // A check returns the message to show, or nothing when the text is accepted. Spaces count
    // towards the length because the text is not trimmed. The message spells out the number 8, so
    // it has to change together with kMinPasswordLength.
    m_password->setCheck([](const QString& text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("Veuillez saisir un nouveau mot de passe");
        if (text.size() < kMinPasswordLength)
            return QStringLiteral("Le mot de passe doit contenir au moins 8 caracteres");
        return std::nullopt;
    });
    column->addWidget(m_password);
    m_confirmation = passwordField(QStringLiteral("Confirmer le mot de passe"), QStringLiteral("confirmationField"),
                                   &m_obscureConfirmation);
    // Compares with the password field as it stands when the check runs, so a password edited
    // after its confirmation is caught at submission.
    m_confirmation->setCheck([this](const QString& text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("Veuillez confirmer le mot de passe");
        if (text != m_password->text())
            return QStringLiteral("Les mots de passe ne correspondent pas");
        return std::nullopt;
    });
    column->addWidget(m_confirmation);

    // Enter moves down the form and sends from the last field.
    connect(m_email, &FormTextField::submitted, this, [this] { m_password->edit()->setFocus(); });
    connect(m_password, &FormTextField::submitted, this, [this] { m_confirmation->edit()->setFocus(); });
    connect(m_confirmation, &FormTextField::submitted, this, [this] { launchDetached(_submit()); });

    addEntryCardButtons(column, new AppButton(QStringLiteral("Mettre a jour le mot de passe")),
                        QStringLiteral("submitButton"), this, [this] { launchDetached(_submit()); });
    setFocusProxy(m_email->edit());
}

// A 13-character "abcdefghijklm" gives "abcdefjklm", which leaves out three characters. At 10 or
// fewer the two pieces would meet or overlap and reveal everything, so short tokens get a fixed
// text.
QString ResetPasswordPage::maskedToken(const QString& token)
{
    if (token.size() >= 13)
        return token.left(6) + token.right(4);
    return QStringLiteral("token securise");
}

// The field is returned without a parent and the caller's layout adopts it. The click handler
// keeps the obscure pointer, so it must point to something that lives as long as the page, such as
// a member.
FormTextField* ResetPasswordPage::passwordField(const QString& label, const QString& name, bool* obscure)
{
    auto* field = new FormTextField(label, QString(), LineIcon::lock);
    field->setObjectName(name);
    QLineEdit* edit = field->edit();
    edit->setEchoMode(QLineEdit::Password);
    const QColor color = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6);
    QAction* eye = edit->addAction(eyeIcon(false, color), QLineEdit::TrailingPosition);
    eye->setObjectName(name + QStringLiteral("Eye"));
    eye->setToolTip(QStringLiteral("Afficher ou masquer"));
    // The flag, the echo mode and the icon change together. The flag must start true to match the
    // hidden text and the uncrossed eye set above.
    connect(eye, &QAction::triggered, this, [edit, eye, obscure, color] {
        *obscure = !*obscure;
        edit->setEchoMode(*obscure ? QLineEdit::Password : QLineEdit::Normal);
        eye->setIcon(eyeIcon(!*obscure, color));
    });
    return field;
}

QCoro::Task<> ResetPasswordPage::_submit()
{
    // Every field shows its own message: no short-circuit.
    const bool emailOk = m_email->validate();
    const bool passwordOk = m_password->validate();
    const bool confirmationOk = m_confirmation->validate();
    if (!emailOk || !passwordOk || !confirmationOk)
        co_return;
    // Becomes null if the page is destroyed while this coroutine is suspended.
    QPointer<ResetPasswordPage> self(this);
    m_errorText.clear();
    m_successText.clear();
    refresh();
    // Held until the coroutine ends, so it spans the request and, on success, the delay before
    // login.
    LoaderGuard loader(this, QStringLiteral("Mise a jour du mot de passe..."));
    QString answer;
    QString error;
    try {
        // The address is trimmed, but both passwords are sent exactly as typed.
        answer = co_await AuthService().resetPassword(m_email->text().trimmed(), m_password->text(),
                                                      m_confirmation->text(), m_token);
    } catch (...) {
        // Shown to the user in the status box.
        error = entryFailureText(std::current_exception(),
                                 QStringLiteral("Impossible de modifier le mot de passe pour le moment."));
    }
    if (!self)
        co_return;
    // An empty error text is what marks success, so the catch block above has to produce a
    // non-empty one.
    if (!error.isEmpty()) {
        m_errorText = error;
        refresh();
        co_return;
    }
    m_successText = answer.isEmpty() ? QStringLiteral("Mot de passe mis a jour avec succes.") : answer;
    refresh();
    // The timer lives in this frame, not in the screen: the wait ends (and the
    // loader goes) even when another link replaces the screen meanwhile.
    ClockTimer delay;
    delay.start(kLoginDelay);
    // The page may have gone during this second wait too, hence another test of self.
    co_await qCoro(&delay, &ClockTimer::timeout);
    if (self)
        self->_goLogin();
}

void ResetPasswordPage::_goLogin()
{
    openLoginAlone(this);
}

void ResetPasswordPage::refresh()
{
    m_status->setStatus(m_errorText, m_successText);
}
