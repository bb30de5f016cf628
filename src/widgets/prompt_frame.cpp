/*
 * Builds a modal question in steps: the constructor lays out the title and the text, the caller
 * adds its fields to the column, addActions ends it with the buttons, and showUntilClosed opens
 * the dialog and suspends the caller. Only "Retour" is connected here; the confirm button is
 * handed back for the caller to connect. The dialog deletes itself on close, so its pointers must
 * not be relied on after the wait.
 */
#include "widgets/prompt_frame.h"

#include "ui/box_layouts.h"
#include "ui/route_completion.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

PromptFrame::PromptFrame(QWidget* parent, const QString& objectName, const QString& title, const QString& text)
    : dialog(new QDialog(parent != nullptr ? parent->window() : nullptr))
{
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(420);
    column = columnLayout(dialog, {20, 18, 20, 16}, 10);
    column->addWidget(plainLabel(title, 18, QFont::Bold, ThemeColors::onSurface(dialog), dialog));
    QLabel* words = plainLabel(text, 13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(dialog), 0.75),
                               dialog);
    words->setWordWrap(true);
    column->addWidget(words);
}

QPushButton* PromptFrame::addActions(const QString& confirmLabel) const
{
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* back = new QPushButton(QStringLiteral("Retour"), dialog);
    back->setObjectName(QStringLiteral("backButton"));
    // A push button in a dialog is auto-default unless told otherwise, and would take Enter from
    // the confirm button while focused.
    back->setAutoDefault(false);
    actions->addWidget(back);
    auto* confirm = new QPushButton(confirmLabel, dialog);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setDefault(true);
    actions->addWidget(confirm);
    column->addLayout(actions);
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    return confirm;
}

QCoro::Task<> PromptFrame::showUntilClosed(QWidget* focus) const
{
    // Shared by the two connections and this coroutine, so it outlives the dialog. After a normal
    // close both signals fire, and complete is called twice.
    auto done = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [done] { done->complete(QVariant()); });
    // Covers a dialog destroyed with its parent window without having finished; otherwise the
    // caller would wait forever.
    QObject::connect(dialog, &QObject::destroyed, [done] { done->complete(QVariant()); });
    dialog->open();
    focus->setFocus();
    co_await done->wait();
}
