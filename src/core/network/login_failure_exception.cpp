/*
 * Builds the what() text, with "null" for a missing status, while message() keeps the bare text.
 */
#include "core/network/login_failure_exception.h"

namespace {

std::string textForm(const QString& message, std::optional<int> statusCode)
{
    const QString code = statusCode ? QString::number(*statusCode) : QStringLiteral("null");
    // Both values go into one arg() call so that a "%1" inside the message is left as it is.
    return QStringLiteral("LoginFailureException(%1): %2").arg(code, message).toStdString();
}

} // namespace

LoginFailureException::LoginFailureException(const QString& message, std::optional<int> statusCode)
    : std::runtime_error(textForm(message, statusCode))
    , m_message(message)
    , m_statusCode(statusCode)
{
}
