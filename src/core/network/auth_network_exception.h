#pragma once

#include <QString>

#include <stdexcept>

// An account request failed for a technical reason (no connection, too slow,
// server error, unreadable answer). `message` is a French sentence for the user.
class AuthNetworkException : public std::runtime_error {
public:
    explicit AuthNetworkException(const QString& message);

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
