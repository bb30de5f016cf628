#pragma once

#include <QApplication>
#include <QWidget>

namespace testsupport {

// The visible top-level dialog of type T, or nullptr.
template <typename T>
T* openDialogOf()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<T*>(widget); dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace testsupport
