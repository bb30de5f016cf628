#pragma once

#include <QString>

#include <stdexcept>

// Requests are not sent because the server is known to be unreachable. Its text
// form (`what()`) is "OfflineException: " followed by the message.
class OfflineException : public std::runtime_error {
public:
    explicit OfflineException(const QString& message);

    // The one the request wrapper raises while the circuit breaker cools down.
    static OfflineException circuitOpen();

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
