#pragma once
#include <QCoro/QCoroTask>

// Fills the memory cache from the local file: at start-up and on a session
// change (products, then movements, then a stock rebuild signal), and on the
// network service's forced refresh (clients, registers, a rebuilt stock).
// Every step is skipped alone when its read fails.
class CacheWarmup {
public:
    static QCoro::Task<> warmCaches();
    static QCoro::Task<> forceLocalRefresh();
};
