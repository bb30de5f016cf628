#include "pages/invoices/admin_code_dialog.h"

#include "ui/box_layouts.h"
#include "ui/route_completion.h"
#include "ui/theme_colors.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/label_factory.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <memory>

bool AdminCodeDialog::isValidCode(const QString& code)
{
    // \A and \z: a trailing newline is not a digit.
    static const QRegularExpression fourDigits(QStringLiteral(R"(\A[0-9]{4}\z)"));
    return fourDigits.match(code).hasMatch();
}

QCoro::Task<std::optional<AdminCodeDialog::Answer>> AdminCodeDialog::ask(QWidget* parent, Request request)
{
    auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setObjectName(QString::fromLatin1(kObjectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(request.title);
    dialog->setMinimumWidth(420);
    auto* column = columnLayout(dialog, {20, 18, 20, 16}, 10);
    column->addWidget(plainLabel(request.title, 18, QFont::Bold, ThemeColors::onSurface(dialog), dialog));
    QLabel* text = plainLabel(request.text, 13, QFont::Normal,
                              ThemeColors::withOpacity(ThemeColors::onSurface(dialog), 0.75), dialog);
    text->setWordWrap(true);
    column->addWidget(text);

    FormTextArea* reason = nullptr;
    if (request.withReason) {
        reason = new FormTextArea(QStringLiteral("Raison dannulation"), dialog);
        reason->setObjectName(QStringLiteral("reasonField"));
        const int line = reason->edit()->fontMetrics().lineSpacing();
        reason->edit()->setMinimumHeight(2 * line + 12);
        reason->edit()->setMaximumHeight(4 * line + 12);
        reason->setCheck([](const QString& typed) -> std::optional<QString> {
            if (typed.trimmed().size() < kMinReason)
                return QString::fromLatin1(kNoReason);
            return std::nullopt;
        });
        column->addWidget(reason);
    }
    auto* code = new FormTextField(QStringLiteral("Code administrateur"), QString(), LineIcon::lock, dialog);
    code->setObjectName(QStringLiteral("codeField"));
    code->edit()->setEchoMode(QLineEdit::Password);
    code->edit()->setMaxLength(4);
    code->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), code->edit()));
    code->edit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    code->setCheck([](const QString& typed) -> std::optional<QString> {
        if (!isValidCode(typed.trimmed()))
            return QString::fromLatin1(kBadCode);
        return std::nullopt;
    });
    column->addWidget(code);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* back = new QPushButton(QStringLiteral("Retour"), dialog);
    back->setObjectName(QStringLiteral("backButton"));
    back->setAutoDefault(false);
    actions->addWidget(back);
    auto* confirm = new QPushButton(request.confirmLabel, dialog);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setDefault(true);
    actions->addWidget(confirm);
    column->addLayout(actions);

    auto answer = std::make_shared<std::optional<Answer>>();
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, code, reason, answer] {
        const bool reasonOk = reason == nullptr || reason->validate();
        if (!code->validate() || !reasonOk)
            return;
        *answer = Answer{code->text().trimmed(), reason != nullptr ? reason->text().trimmed() : QString()};
        dialog->accept();
    });
    // The code never outlives the dialog's answer, whichever way it closes.
    QObject::connect(dialog, &QDialog::finished, code, [code] { code->edit()->clear(); });
    auto done = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [done] { done->complete(QVariant()); });
    QObject::connect(dialog, &QObject::destroyed, [done] { done->complete(QVariant()); });
    dialog->open();
    (reason != nullptr ? static_cast<QWidget*>(reason->edit()) : code->edit())->setFocus();
    co_await done->wait();
    co_return std::optional<Answer>(*answer);
}
