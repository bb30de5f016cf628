#pragma once

#include <QString>

#include <stdexcept>

// The server refuses a sign-in because the account is signed in elsewhere; the
// screens offer to force it. `message` is the server's, shown as is.
class SessionActiveException : public std::runtime_error {
public:
    explicit SessionActiveException(const QString& message);

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
