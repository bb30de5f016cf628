#pragma once

#include "core/cache/list_notifier.h"
#include "core/cache/memory_cache_service.h"
#include "core/rebuild/stock_rebuild_freshness.h"
#include "core/utils/clock_timer.h"
#include "core/utils/json.h"
#include "models/stock_data.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>

// Schedules stock rebuilds: merges signals that arrive close together, defers
// them until the interface has been idle for 30 seconds, runs one rebuild at a
// time and lets every caller arriving meanwhile share its result. A stock
// rebuilt since the last change of what it reads is not rebuilt again unless forced.
class TiravendRebuildController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TiravendRebuildController)

public:
    static constexpr std::chrono::milliseconds kMergeDelay{350};
    static constexpr std::chrono::milliseconds kWaitStep{500};

    TiravendRebuildController();
    ~TiravendRebuildController() override;
    static TiravendRebuildController& instance();

    // Logs the signal and queues a deferred rebuild.
    void markDirty(const QStringList& resources, const QString& reason);
    QCoro::Task<StockData> requestStockRebuild(QStringList resources, bool force, QString reason,
                                               bool waitForSafeWindow);
    // The same answer as shared lists: when it is the memory stock (nothing
    // changed since the last rebuild, a skipped or deferred request) they are
    // the memory cache's own, never a copy of a year of movements.
    using SharedStock = SharedStockData;
    QCoro::Task<SharedStock> requestSharedStock(QStringList resources, bool force, QString reason,
                                                bool waitForSafeWindow);

    bool isRunning() const { return m_running.has_value(); }
    const std::optional<QString>& pendingReason() const { return m_pendingReason; }

    // The stock-relevant resource words.
    static bool isStockRelevant(const std::set<QString>& resources);

private:
    void _queue(const QString& reason, const std::set<QString>& resources);
    // The answer to a request; none when the memory cache's lists are the
    // answer (nothing changed since the last rebuild, or the request is
    // skipped or deferred).
    QCoro::Task<std::optional<SharedStock>> _answer(QStringList resources, bool force, QString reason,
                                                  bool waitForSafeWindow);
    void onTimer();
    QCoro::Task<> _waitUntilSafe(QString reason);
    QCoro::Task<SharedStock> _runNow(bool force, QString reason, std::set<QString> resources);
    QCoro::Task<SharedStock> _execute(bool force, QString reason, std::set<QString> resources);
    void _log(Json record) const;

    std::optional<QFuture<SharedStock>> m_running;
    std::optional<QString> m_pendingReason;
    std::set<QString> m_pendingResources;
    QString m_queuedReason;
    ClockTimer m_timer;
    StockRebuildFreshness m_freshness;
};
