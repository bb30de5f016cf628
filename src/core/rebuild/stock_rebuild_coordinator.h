#pragma once

#include "core/rebuild/tiravend_rebuild_controller.h"
#include "models/stock_data.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// The one door through which every component asks for a stock rebuild; it
// forwards to the rebuild controller.
class StockRebuildCoordinator final {
public:
    StockRebuildCoordinator();
    static StockRebuildCoordinator& instance();

    // Returns once the rebuild is queued.
    void markDirty(const QStringList& resources, const QString& reason);
    // Freshly rebuilt, the running rebuild's result, or the memory stock when
    // the request is skipped or deferred.
    QCoro::Task<StockData> rebuildIfNeeded(QStringList resources, QString reason, bool force = false,
                                           bool waitForSafeWindow = false);
    // The same answer without a copy when it is the memory stock (the lists
    // are then the memory cache's own).
    QCoro::Task<TiravendRebuildController::SharedStock> rebuildIfNeededShared(QStringList resources, QString reason,
                                                                             bool force = false,
                                                                             bool waitForSafeWindow = false);
};
