/*
 * Wraps a picker's widgets in a dialog and returns their value to an awaiting caller. The picker
 * fills content() first, then calls ask, which appends the buttons below, opens the dialog and
 * waits on a shared completion.
 */
#include "widgets/picker_dialog.h"

#include "ui/route_completion.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

PickerDialog::PickerDialog(QWidget* parent, const QString& objectName, const QString& title)
    : QDialog(parent != nullptr ? parent->window() : nullptr)
    , m_content(new QVBoxLayout(this))
{
    setObjectName(objectName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
}

QCoro::Task<QVariant> PickerDialog::ask(std::function<QVariant()> read, QWidget* focus)
{
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    m_content->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto answer = std::make_shared<RouteCompletion>();
    // `read` runs inside finished, before the deletion that follows closing, so it can still query
    // the content's widgets. A dismissal skips it and completes with an invalid variant.
    connect(this, &QDialog::finished, this, [answer, read = std::move(read)](int code) {
        answer->complete(code == QDialog::Accepted ? read() : QVariant());
    });
    connect(this, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    open();
    if (focus != nullptr)
        focus->setFocus();
    // The dialog may be gone by now: nothing of it is touched after the wait.
    co_return co_await answer->wait();
}
