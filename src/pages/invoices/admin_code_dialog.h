#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// The dialog that asks the 4-digit administrator code, with a cancellation
// reason when asked for one. "Confirmer" closes it only once the trimmed
// reason has at least 6 characters and the trimmed code is exactly four ASCII
// digits, else the field shows why; "Retour", Escape and the close button
// give nothing. The code field echoes nothing, takes digits only and is
// cleared on every path; the dialog and its fields are deleted once closed.
class AdminCodeDialog {
public:
    static constexpr const char* kObjectName = "adminCodeDialog";
    static constexpr const char* kBadCode = "Le code administrateur doit contenir exactement 4 chiffres.";
    static constexpr const char* kNoReason = "Indiquez une raison dannulation.";
    static constexpr int kMinReason = 6;

    struct Request {
        QString title;
        QString text;
        QString confirmLabel;
        bool withReason = false;
    };
    struct Answer {
        QString code;   // exactly four ASCII digits
        QString reason; // trimmed; empty without a reason field
    };

    AdminCodeDialog() = delete;
    static QCoro::Task<std::optional<Answer>> ask(QWidget* parent, Request request);
    static bool isValidCode(const QString& code);
};
