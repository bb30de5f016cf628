#include "widgets/time_picker.h"

#include "ui/route_completion.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

QCoro::Task<std::optional<QTime>> TimePicker::pick(QWidget* parent, QTime initial)
{
    auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setObjectName(QString::fromLatin1(kObjectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Choisir une heure"));
    auto* column = new QVBoxLayout(dialog);
    auto* edit = new QTimeEdit(dialog);
    edit->setObjectName(QStringLiteral("timePickerEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setTime(QTime(initial.hour(), initial.minute()));
    QFont large = edit->font();
    large.setPixelSize(28);
    edit->setFont(large);
    edit->setAlignment(Qt::AlignCenter);
    column->addWidget(edit);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, edit](int code) {
        const QTime picked = edit->time();
        answer->complete(code == QDialog::Accepted ? QVariant(QTime(picked.hour(), picked.minute())) : QVariant());
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    dialog->open();
    edit->setFocus();
    const QVariant picked = co_await answer->wait();
    if (!picked.isValid())
        co_return std::nullopt;
    co_return picked.toTime();
}
