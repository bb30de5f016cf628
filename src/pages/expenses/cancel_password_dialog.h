#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// "Confirmation obligatoire": the password and an optional reason needed to
// cancel a validated expense. "Confirmer" does nothing while the trimmed
// password is empty; "Retour", Escape and the close button give nothing. The
// dialog and its fields are deleted once it closes, on every path; the
// password is only handed back, never kept.
class CancelPasswordDialog {
public:
    static constexpr const char* kObjectName = "cancelPasswordDialog";

    struct Answer {
        QString password; // trimmed, never empty
        QString motif;    // trimmed, possibly empty
    };

    CancelPasswordDialog() = delete;
    static QCoro::Task<std::optional<Answer>> ask(QWidget* parent);
};
