#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// The server refused an account request (or accepted a sign-in without a
// token). `statusCode` is the HTTP status of the refusal, when there was one.
class LoginFailureException : public std::runtime_error {
public:
    explicit LoginFailureException(const QString& message, std::optional<int> statusCode = std::nullopt);

    const QString& message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }

private:
    QString m_message;
    std::optional<int> m_statusCode;
};
