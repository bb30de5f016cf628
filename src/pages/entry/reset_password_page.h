#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <chrono>
#include <optional>

class AppButton;
class FormTextField;
class StatusBox;

// Sets a new password from a reset link's token. Shown alone on the stack (the
// link replaced everything); on success it shows the server's answer and,
// kLoginDelay later, leaves the login screen alone. It never touches the
// local session or data.
class ResetPasswordPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResetPasswordPage)

public:
    static constexpr std::chrono::milliseconds kLoginDelay{800};
    static constexpr int kMinPasswordLength = 8;

    ResetPasswordPage(QString token, std::optional<QString> email, QWidget* parent = nullptr);

    // The first 6 and last 4 characters of a token of 13 or more; otherwise "token securise".
    static QString maskedToken(const QString& token);

    const QString& errorText() const { return m_errorText; }
    const QString& successText() const { return m_successText; }
    bool obscurePassword() const { return m_obscurePassword; }
    bool obscureConfirmation() const { return m_obscureConfirmation; }

    QCoro::Task<> _submit();
    void _goLogin();

private:
    void refresh();
    FormTextField* passwordField(const QString& label, const QString& name, bool* obscure);

    QString m_token;
    FormTextField* m_email;
    FormTextField* m_password = nullptr;
    FormTextField* m_confirmation = nullptr;
    StatusBox* m_status;
    QString m_errorText;
    QString m_successText;
    bool m_obscurePassword = true;
    bool m_obscureConfirmation = true;
};
