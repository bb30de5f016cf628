/*
 * Builds channel names by appending the tenant id in decimal to a fixed prefix, so sync(42) gives
 * "private-sync-channel.42".
 */
#include "core/realtime/realtime_channels.h"

QString RealtimeChannels::stock(qint64 tenantId)
{
    return QStringLiteral("private-stock-channel.") + QString::number(tenantId);
}

QString RealtimeChannels::dashboard(qint64 tenantId)
{
    return QStringLiteral("private-dashboard-channel.") + QString::number(tenantId);
}

QString RealtimeChannels::sync(qint64 tenantId)
{
    return QStringLiteral("private-sync-channel.") + QString::number(tenantId);
}
