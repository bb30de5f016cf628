#pragma once

#include <QString>

#include <stdexcept>

// An error that carries the French sentence for the user; its text form
// (`what()`) is `prefix` followed by that sentence, for the logs.
class MessageError : public std::runtime_error {
public:
    MessageError(const char* prefix, const QString& message);

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
