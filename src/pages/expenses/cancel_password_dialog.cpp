/*
 * Asks for a password and an optional reason in a prompt and returns both through a coroutine. The
 * click handler stores the answer and accepts the dialog, while the coroutine waits for the prompt
 * to close and then returns what was stored, or nothing if no click got through.
 */
#include "pages/expenses/cancel_password_dialog.h"

#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/prompt_frame.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

QCoro::Task<std::optional<CancelPasswordDialog::Answer>> CancelPasswordDialog::ask(QWidget* parent)
{
    const PromptFrame prompt(
        parent, QString::fromLatin1(kObjectName), QStringLiteral("Confirmation obligatoire"),
        QStringLiteral("Cette depense est deja validee. Entrez votre mot de passe pour confirmer lannulation."));
    QDialog* dialog = prompt.dialog;
    auto* password = new FormTextField(QStringLiteral("Mot de passe"), QString(), LineIcon::lock, dialog);
    password->setObjectName(QStringLiteral("passwordField"));
    password->edit()->setEchoMode(QLineEdit::Password);
    password->edit()->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    prompt.column->addWidget(password);
    auto* motif = new FormTextArea(QStringLiteral("Motif dannulation"), dialog);
    motif->setObjectName(QStringLiteral("motifField"));
    prompt.column->addWidget(motif);
    QPushButton* confirm = prompt.addActions(QStringLiteral("Confirmer"));

    // The answer is taken when "Confirmer" passes, before the fields go.
    auto answer = std::make_shared<std::optional<Answer>>();
    // The handler and the coroutine share ownership of the answer, so it outlives the dialog and
    // its connection.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, password, motif, answer] {
        const QString typed = password->text().trimmed();
        if (typed.isEmpty())
            return;
        *answer = Answer{typed, motif->text().trimmed()};
        dialog->accept();
    });
    co_await prompt.showUntilClosed(password->edit());
    // Only the shared answer is read after the wait, because the field pointers may no longer be
    // valid by then.
    co_return std::optional<Answer>(*answer);
}
