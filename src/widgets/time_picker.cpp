/*
 * Asks for a time in a dialog and suspends the caller until it is answered. The seconds are cut on
 * the way in and on the way out, so 14:35:50 is offered as 14:35:00.
 */
#include "widgets/time_picker.h"

#include "widgets/picker_dialog.h"

#include <QTimeEdit>
#include <QVBoxLayout>

QCoro::Task<std::optional<QTime>> TimePicker::pick(QWidget* parent, QTime initial)
{
    auto* dialog = new PickerDialog(parent, QString::fromLatin1(kObjectName), QStringLiteral("Choisir une heure"));
    auto* edit = new QTimeEdit(dialog);
    edit->setObjectName(QStringLiteral("timePickerEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setTime(QTime(initial.hour(), initial.minute()));
    QFont large = edit->font();
    large.setPixelSize(28);
    edit->setFont(large);
    edit->setAlignment(Qt::AlignCenter);
    dialog->content()->addWidget(edit);
    const QVariant picked = co_await dialog->ask(
        [edit] {
            const QTime shown = edit->time();
            return QVariant(QTime(shown.hour(), shown.minute()));
        },
        edit);
    // The lambda's answer is always a valid variant, even for a null time, so an invalid one means
    // a dismissal.
    if (!picked.isValid())
        co_return std::nullopt;
    co_return picked.toTime();
}
