#include "core/network/offline_exception.h"

OfflineException::OfflineException(const QString& message)
    : std::runtime_error(("OfflineException: " + message).toStdString())
    , m_message(message)
{
}

OfflineException OfflineException::circuitOpen()
{
    return OfflineException(QStringLiteral("Circuit open: backend temporarily disabled"));
}
