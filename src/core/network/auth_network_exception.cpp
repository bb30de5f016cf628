/*
 * Puts the type name before the what() text and keeps the bare message in m_message.
 */
#include "core/network/auth_network_exception.h"

AuthNetworkException::AuthNetworkException(const QString& message)
    : std::runtime_error(("AuthNetworkException: " + message).toStdString())
    , m_message(message)
{
}
