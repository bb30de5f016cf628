#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class AppButton;
class FormTextField;
class StatusBox;

// Asks the back office to send a password-reset link to an address. It never
// touches the local session or data: it sends the request and shows the answer.
class ForgotPasswordPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ForgotPasswordPage)

public:
    explicit ForgotPasswordPage(std::optional<QString> email = std::nullopt, QWidget* parent = nullptr);

    // Empty (trimmed) or without both "@" and ".": the message to show.
    static std::optional<QString> checkEmail(const QString& text);

    const QString& infoText() const { return m_infoText; }
    const QString& errorText() const { return m_errorText; }
    bool linkSent() const { return m_linkSent; }

    QCoro::Task<> _sendLink();
    // The login screen alone on the stack.
    void _goLogin();

private:
    void refresh();

    FormTextField* m_email;
    StatusBox* m_status;
    AppButton* m_send;
    QString m_infoText;
    QString m_errorText;
    bool m_linkSent = false;
};
