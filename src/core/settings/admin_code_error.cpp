/*
 * Keeps the refusal's message twice: as standard text for what() and as the original QString.
 */
#include "core/settings/admin_code_error.h"

AdminCodeError::AdminCodeError(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}
