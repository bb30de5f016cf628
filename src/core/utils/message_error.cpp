/*
 * Joins a Latin-1 prefix and the message as UTF-8 for `what()`, and keeps the bare message apart.
 */
#include "core/utils/message_error.h"

MessageError::MessageError(const char* prefix, const QString& message)
    : std::runtime_error((QString::fromLatin1(prefix) + message).toStdString())
    , m_message(message)
{
}
