#pragma once

#include <QString>

// The tenant's private channels on which the server announces changes.
class RealtimeChannels {
public:
    static QString stock(qint64 tenantId);
    static QString dashboard(qint64 tenantId);
    static QString sync(qint64 tenantId);
};
