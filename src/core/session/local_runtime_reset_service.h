#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// Empties the runtime caches: in memory, and the cache-like preference keys.
class LocalRuntimeResetService {
public:
    // Never throws.
    static QCoro::Task<> clearRuntime(QString reason);
    // Never throws; each step's error is ignored and the next runs.
    static QCoro::Task<> clearMemoryOnly();

    static bool isCacheLikeKey(const QString& key);

    // What one account leaves in the shared preferences and memory for its own
    // use: the runtime caches, the pull cursors, the invoice details, the
    // suspended cart and the chosen cash register. Another account must start
    // without them (its first pull has no cursor). Never throws.
    static QCoro::Task<> clearAccountData(QString reason);
    static bool isAccountDataKey(const QString& key);
    // The cursors a pull sends; without them the next pull starts from the beginning.
    static const QStringList& pullCursorKeys();
};
