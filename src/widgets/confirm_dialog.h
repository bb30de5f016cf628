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
    // The same question, telling a dismissed dialog (nothing) from an explicit no.
    static QCoro::Task<std::optional<bool>> askChoice(QWidget* parent, QString title, QString text,
                                                      QString cancelLabel, QString confirmLabel);
};
