#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Empties the runtime caches: in memory, and the cache-like preference keys.
class LocalRuntimeResetService {
public:
    // Never throws.
    static QCoro::Task<> clearRuntime(QString reason);
    // Never throws; each step's error is ignored and the next runs.
    static QCoro::Task<> clearMemoryOnly();

    static bool isCacheLikeKey(const QString& key);
};
