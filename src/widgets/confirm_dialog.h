#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// The one way the shell asks a yes/no question. The dialog is opened with
// `open()` (window-modal, no nested event loop), so the caller's coroutine
// waits while the rest of the program, and a test, keeps running; a test
// answers by clicking one of the dialog's buttons. Dismissing the dialog
// answers no. Opening and closing count as navigation (dialogs are routes of
// the root stack for the navigation guard).
class ConfirmDialog {
public:
    static constexpr const char* kObjectName = "confirmDialog";

    ConfirmDialog() = delete;
    static QCoro::Task<bool> ask(QWidget* parent, QString title, QString text, QString cancelLabel,
                                 QString confirmLabel);
    // The same question where closing the dialog without a button is an
    // answer of its own: true for the confirming button, false for the
    // cancelling one, nothing otherwise.
    static QCoro::Task<std::optional<bool>> choose(QWidget* parent, QString title, QString text, QString cancelLabel,
                                                   QString confirmLabel);
};
