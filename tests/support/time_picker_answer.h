#pragma once

#include "support/timer_driver.h"
#include "widgets/time_picker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTimeEdit>

#include <optional>

namespace testsupport {

// The time picker on screen, or nullptr.
inline QDialog* openTimePicker()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->objectName() == QLatin1String(TimePicker::kObjectName))
            return dialog;
    }
    return nullptr;
}

// Sets `time` when given and presses the button labelled `label` ("OK" or
// "Annuler"); false when no picker is open.
inline bool answerTimePicker(const QString& label, std::optional<QTime> time = std::nullopt)
{
    QDialog* dialog = openTimePicker();
    if (dialog == nullptr)
        return false;
    if (time)
        dialog->findChild<QTimeEdit*>()->setTime(*time);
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
