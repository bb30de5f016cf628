#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>

class QPlainTextEdit;

// Asks whether to send the server a request to delete the account, with an
// optional reason. Opened with `open()`, so the caller's coroutine waits
// without a nested event loop.
class AccountDeletionRequestDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountDeletionRequestDialog)

public:
    explicit AccountDeletionRequestDialog(QWidget* parent = nullptr);

    // The typed reason on "Envoyer"; nothing on "Annuler" or when the dialog is
    // closed any other way.
    static QCoro::Task<std::optional<QString>> ask(QWidget* parent);

    QString reason() const;

private:
    QPlainTextEdit* m_reason;
};
