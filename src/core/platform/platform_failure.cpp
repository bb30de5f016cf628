/*
 * Builds the exception's what() text from code and message, keeping both readable separately.
 */
#include "core/platform/platform_failure.h"

PlatformFailure::PlatformFailure(const QString& code, const QString& message)
    : std::runtime_error(QStringLiteral("PlatformFailure(%1, %2)").arg(code, message).toStdString())
    , m_code(code)
    , m_message(message)
{
}
