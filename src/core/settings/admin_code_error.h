#pragma once

#include <QString>

#include <stdexcept>

// A refused administrator-code configuration, with the French sentence to show.
class AdminCodeError : public std::runtime_error {
public:
    explicit AdminCodeError(const QString& message);

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
