/*
 * Puts the type name before the message, and holds the fixed text for an open circuit.
 */
#include "core/network/offline_exception.h"

OfflineException::OfflineException(const QString& message)
    : MessageError("OfflineException: ", message)
{
}

OfflineException OfflineException::circuitOpen()
{
    return OfflineException(QStringLiteral("Circuit open: backend temporarily disabled"));
}
