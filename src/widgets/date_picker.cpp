/*
 * Puts a bounded calendar in a PickerDialog and suspends until the dialog answers. The lambda
 * given to ask() reads the selected day, and an invalid QVariant, meaning no choice, becomes
 * nullopt.
 */
#include "widgets/date_picker.h"

#include "widgets/picker_dialog.h"

#include <QCalendarWidget>
#include <QVBoxLayout>

QCalendarWidget* DatePicker::calendar(const QString& name, QDate selected, QDate first, QDate last, QWidget* parent)
{
    auto* widget = new QCalendarWidget(parent);
    widget->setObjectName(name);
    widget->setDateRange(first, last);
    // QCalendarWidget clamps the day to the range set above: a day after `last` becomes `last`.
    widget->setSelectedDate(selected);
    widget->setGridVisible(false);
    return widget;
}

QCoro::Task<std::optional<QDate>> DatePicker::pick(QWidget* parent, QDate initial, QDate first, QDate last)
{
    auto* dialog = new PickerDialog(parent, QString::fromLatin1(kObjectName), QStringLiteral("Choisir une date"));
    QCalendarWidget* days = calendar(QStringLiteral("datePickerCalendar"), initial, first, last, dialog);
    dialog->content()->addWidget(days);
    QObject::connect(days, &QCalendarWidget::activated, dialog, &QDialog::accept);
    const QVariant picked = co_await dialog->ask([days] { return QVariant(days->selectedDate()); }, days);
    if (!picked.isValid())
        co_return std::nullopt;
    co_return picked.toDate();
}
