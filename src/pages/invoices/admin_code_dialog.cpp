/*
 * Asks for a four-digit code, plus a reason when the request wants one, and returns nothing if the
 * dialog closes without a valid confirmation. The confirm handler must store the answer before it
 * accepts, because closing the dialog clears the code field. The waiting coroutine then returns
 * the stored answer.
 */
#include "pages/invoices/admin_code_dialog.h"

#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/prompt_frame.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <memory>

bool AdminCodeDialog::isValidCode(const QString& code)
{
    // \A and \z: a trailing newline is not a digit.
    static const QRegularExpression fourDigits(QStringLiteral(R"(\A[0-9]{4}\z)"));
    return fourDigits.match(code).hasMatch();
}

QCoro::Task<std::optional<AdminCodeDialog::Answer>> AdminCodeDialog::ask(QWidget* parent, Request request)
{
    const PromptFrame prompt(parent, QString::fromLatin1(kObjectName), request.title, request.text);
    QDialog* dialog = prompt.dialog;

    FormTextArea* reason = nullptr;
    if (request.withReason) {
        reason = new FormTextArea(QStringLiteral("Raison dannulation"), dialog);
        reason->setObjectName(QStringLiteral("reasonField"));
        // The height stays between two and four text lines plus 12: with a line spacing of 16,
        // from 44 to 76 pixels.
        const int line = reason->edit()->fontMetrics().lineSpacing();
        reason->edit()->setMinimumHeight(2 * line + 12);
        reason->edit()->setMaximumHeight(4 * line + 12);
        reason->setCheck([](const QString& typed) -> std::optional<QString> {
            if (typed.trimmed().size() < kMinReason)
                return QString::fromLatin1(kNoReason);
            return std::nullopt;
        });
        prompt.column->addWidget(reason);
    }
    auto* code = new FormTextField(QStringLiteral("Code administrateur"), QString(), LineIcon::lock, dialog);
    code->setObjectName(QStringLiteral("codeField"));
    code->edit()->setEchoMode(QLineEdit::Password);
    code->edit()->setMaxLength(4);
    // Zero to three digits must pass here too, or the code could not be typed digit by digit or
    // erased; the check below demands all four.
    code->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), code->edit()));
    code->edit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    code->setCheck([](const QString& typed) -> std::optional<QString> {
        if (!isValidCode(typed.trimmed()))
            return QString::fromLatin1(kBadCode);
        return std::nullopt;
    });
    prompt.column->addWidget(code);
    QPushButton* confirm = prompt.addActions(request.confirmLabel);

    // Shared by the handler and this coroutine, so the answer can still be read once the dialog
    // has closed.
    auto answer = std::make_shared<std::optional<Answer>>();
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, code, reason, answer] {
        // The reason is validated first and its result kept, so one click checks both fields even
        // if the code is wrong.
        const bool reasonOk = reason == nullptr || reason->validate();
        if (!code->validate() || !reasonOk)
            return;
        *answer = Answer{code->text().trimmed(), reason != nullptr ? reason->text().trimmed() : QString()};
        dialog->accept();
    });
    // The code never outlives the dialog's answer, whichever way it closes.
    QObject::connect(dialog, &QDialog::finished, code, [code] { code->edit()->clear(); });
    co_await prompt.showUntilClosed(reason != nullptr ? static_cast<QWidget*>(reason->edit()) : code->edit());
    co_return std::optional<Answer>(*answer);
}
