#include "pages/expenses/cancel_password_dialog.h"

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
#include <QVBoxLayout>

#include <memory>

QCoro::Task<std::optional<CancelPasswordDialog::Answer>> CancelPasswordDialog::ask(QWidget* parent)
{
    auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setObjectName(QString::fromLatin1(kObjectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Confirmation obligatoire"));
    dialog->setMinimumWidth(420);
    auto* column = columnLayout(dialog, {20, 18, 20, 16}, 10);
    column->addWidget(plainLabel(QStringLiteral("Confirmation obligatoire"), 18, QFont::Bold,
                                 ThemeColors::onSurface(dialog), dialog));
    QLabel* text = plainLabel(
        QStringLiteral("Cette depense est deja validee. Entrez votre mot de passe pour confirmer lannulation."), 13,
        QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(dialog), 0.75), dialog);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* password = new FormTextField(QStringLiteral("Mot de passe"), QString(), LineIcon::lock, dialog);
    password->setObjectName(QStringLiteral("passwordField"));
    password->edit()->setEchoMode(QLineEdit::Password);
    password->edit()->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    column->addWidget(password);
    auto* motif = new FormTextArea(QStringLiteral("Motif dannulation"), dialog);
    motif->setObjectName(QStringLiteral("motifField"));
    column->addWidget(motif);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* back = new QPushButton(QStringLiteral("Retour"), dialog);
    back->setObjectName(QStringLiteral("backButton"));
    back->setAutoDefault(false);
    actions->addWidget(back);
    auto* confirm = new QPushButton(QStringLiteral("Confirmer"), dialog);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setDefault(true);
    actions->addWidget(confirm);
    column->addLayout(actions);

    // The answer is taken when "Confirmer" passes, before the fields go.
    auto answer = std::make_shared<std::optional<Answer>>();
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, password, motif, answer] {
        const QString typed = password->text().trimmed();
        if (typed.isEmpty())
            return;
        *answer = Answer{typed, motif->text().trimmed()};
        dialog->accept();
    });
    auto done = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [done] { done->complete(QVariant()); });
    QObject::connect(dialog, &QObject::destroyed, [done] { done->complete(QVariant()); });
    dialog->open();
    password->edit()->setFocus();
    co_await done->wait();
    co_return std::optional<Answer>(*answer);
}
