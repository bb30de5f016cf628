#pragma once

#include "support/timer_driver.h"
#include "widgets/confirm_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace testsupport {

// The confirmation dialog on screen, or nullptr.
inline QMessageBox* openConfirmDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible() && box->objectName() == QLatin1String(ConfirmDialog::kObjectName))
            return box;
    }
    return nullptr;
}

// Clicks the button labelled `label` of the open dialog; false when there is none.
inline bool answerConfirmDialog(const QString& label)
{
    QMessageBox* box = openConfirmDialog();
    if (box == nullptr)
        return false;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == label) {
            button->click();
            flushEvents();
            return true;
        }
    }
    return false;
}

} // namespace testsupport
