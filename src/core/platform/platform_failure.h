#pragma once

#include <QString>

#include <stdexcept>

// An error reported by a platform component (a listener that cannot start,
// a native sign-in module): a code and an optional message.
class PlatformFailure : public std::runtime_error {
public:
    explicit PlatformFailure(const QString& code, const QString& message = {});

    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};
