/*
 * Builds the exception's text from a fixed prefix and the message.
 */
#include "core/network/session_active_exception.h"

SessionActiveException::SessionActiveException(const QString& message)
    : std::runtime_error(("SessionActiveException: " + message).toStdString())
    , m_message(message)
{
}
