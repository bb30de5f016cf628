#pragma once

#include "support/timer_driver.h"
#include "widgets/date_picker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>

namespace testsupport {

// The date picker on screen, or nullptr.
inline QDialog* openDatePicker()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->objectName() == QLatin1String(DatePicker::kObjectName))
            return dialog;
    }
    return nullptr;
}

inline QCalendarWidget* datePickerCalendar()
{
    QDialog* dialog = openDatePicker();
    return dialog != nullptr ? dialog->findChild<QCalendarWidget*>() : nullptr;
}

// Selects `day` (the calendar keeps it within its bounds) and presses the
// button labelled `label` ("OK" or "Annuler"); false when no picker is open.
inline bool answerDatePicker(const QString& label, std::optional<QDate> day = std::nullopt)
{
    QDialog* dialog = openDatePicker();
    if (dialog == nullptr)
        return false;
    if (day)
        dialog->findChild<QCalendarWidget*>()->setSelectedDate(*day);
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) {
        if (button->text() == label) {
            button->click();
            flushEvents();
            return true;
        }
    }
    return false;
}

} // namespace testsupport
