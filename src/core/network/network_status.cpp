#include "core/network/network_status.h"

QString networkStatusText(NetworkStatus status)
{
    switch (status) {
    case NetworkStatus::none:
        return QStringLiteral("NetworkStatus.none");
    case NetworkStatus::local:
        return QStringLiteral("NetworkStatus.local");
    case NetworkStatus::internet:
        return QStringLiteral("NetworkStatus.internet");
    case NetworkStatus::backend:
        return QStringLiteral("NetworkStatus.backend");
    }
    Q_UNREACHABLE();
}
