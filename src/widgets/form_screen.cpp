/*
 * Gives record screens their frame, buttons, submit path and exit. A subclass calls install()
 * first, then adds its buttons; Enter and the submit button both start submit() as a detached
 * task. A submit() that goes through write() or confirmThenWrite() runs its work in m_runner, and
 * success ends in close(true), while leaving ends in close() without a value.
 */
#include "widgets/form_screen.h"

#include "core/utils/async_task.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "widgets/confirm_dialog.h"
#include "widgets/form_page_header.h"
#include "widgets/frameless_scroll.h"
#include "widgets/record_form.h"
#include "widgets/screen_frame.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

FormScreen::FormScreen(const QString& objectName, QWidget* parent)
    : QWidget(parent)
    , m_runner(this)
{
    setObjectName(objectName);
}

void FormScreen::install(FormPageHeader* header, RecordForm* form, const QString& frameTitle, const QString& route)
{
    // Must be set before any addButton() call, which reaches the button layout through m_form.
    m_form = form;
    connect(form, &RecordForm::submitRequested, this, [this] { launchDetached(submit()); });
    auto* content = new QWidget;
    auto* column = columnLayout(content, {6, 6, 6, 6}, 8);
    connect(header, &FormPageHeader::backRequested, this, [this] { close(std::nullopt); });
    column->addWidget(header);
    column->addWidget(form);
    column->addSpacing(32);
    column->addStretch();
    auto* scroll = framelessScroll(content);
    installScreenFrame(this, scroll, frameTitle, route, true);
}

AppButton* FormScreen::addButton(const QString& text, const QString& objectName, AppButtonType type, AppButton::Action action)
{
    auto* button = new AppButton(text);
    button->setObjectName(objectName);
    button->setType(type);
    if (action)
        button->setAction(std::move(action));
    m_form->buttons()->addWidget(button);
    return button;
}

AppButton* FormScreen::addLeaveButton(const QString& text)
{
    return addButton(text, QStringLiteral("cancelButton"), AppButtonType::secondary, [this] { close(std::nullopt); });
}

AppButton* FormScreen::addSubmitButton(const QString& text, bool enabled)
{
    return addButton(text, QStringLiteral("submitButton"), AppButtonType::primary,
                     enabled ? AppButton::Action([this] { launchDetached(submit()); }) : AppButton::Action());
}

// The page check stops a late result, such as a write that ends after another page came on top,
// from popping the wrong page. No value becomes an invalid QVariant, which the opener can tell
// from true.
void FormScreen::close(std::optional<bool> result)
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || stack->currentPage() != this)
        return;
    stack->maybePop(result ? QVariant(*result) : QVariant());
}

QCoro::Task<> FormScreen::write(ScreenWork work)
{
    const bool written = co_await m_runner.run(std::move(work));
    if (written)
        close(true);
}

QCoro::Task<> FormScreen::confirmThenWrite(QString title, QString text, ScreenWork work)
{
    // The screen can be destroyed while the dialog is open, so the guard is tested before any
    // member is used again.
    QPointer<FormScreen> self(this);
    const bool confirmed =
        co_await ConfirmDialog::ask(this, std::move(title), std::move(text), QStringLiteral("Annuler"), QStringLiteral("Supprimer"));
    if (!self || !confirmed)
        co_return;
    co_await write(std::move(work));
}
