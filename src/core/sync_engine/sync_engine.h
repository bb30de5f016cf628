#pragma once

#include "core/sync_engine/sync_pull_applier.h"
#include "core/sync_engine/sync_push_round.h"
#include "core/sync_engine/sync_scheduler.h"
#include "core/utils/json.h"
#include "core/values/sync_item.h"
#include "models/caisse.h"
#include "models/client.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Moves the outgoing queue to the server, one item per request, and records
// only what the server explicitly acknowledged. The push cycle runs up to three
// rounds (SyncPushRound) with queue repairs before each, then the follow-up
// work of a push that sent something. The rest of the program asks for a sync
// through SyncRequests only. The pull asks for every change since the cursor
// and merges them in batches of SyncPullApplier::kBatchSize, one transaction
// each (SyncPullApplier, PulledRecordMerger). Work that belongs to other subsystems (stock map,
// movement cache, stock rebuild, data-changed signal, assistant replies,
// notifications, the memory cache) is reached through the registration points
// below; a step nobody registered is skipped.
class SyncEngine {
public:
    // ---- Runs and scheduling (sync_engine_run.cpp, sync_engine_schedule.cpp) ----
    static constexpr std::chrono::milliseconds kDefaultDebounce{500};
    static constexpr std::chrono::milliseconds kFollowUpDelay{800};
    static constexpr std::chrono::milliseconds kPeriodicPullInterval{60'000};
    static constexpr std::chrono::milliseconds kPeriodicPullMinSpacing{15'000};
    static constexpr std::chrono::milliseconds kPeriodicPingTimeout{2'000};
    static constexpr std::chrono::milliseconds kStaleProcessingThreshold{90'000};

    static constexpr int kPushRoundLimit = SyncPushRound::kLimit;
    static constexpr int kMaxPushRounds = 3;
    static constexpr std::chrono::milliseconds kPauseBetweenRounds{50};
    static constexpr int kPullBatchSize = SyncPullApplier::kBatchSize;
    static constexpr const char* kStockSnapshotRefused = SyncPullApplier::kStockSnapshotRefused;

    // Product UUID to quantity.
    using StockMapStep = std::function<QCoro::Task<Json>()>;
    using Step = std::function<QCoro::Task<>()>;
    using ReasonedStep = std::function<QCoro::Task<>(QString reason)>;
    // Told once per push round about the items the server confirmed in it.
    using ItemSyncedStep = SyncPushRound::ItemsSyncedStep;
    using SignalStep = std::function<void()>;
    // Where a pull publishes the local lists it read again.
    struct PulledListCache {
        std::function<void(const std::vector<Produit>&)> replaceProducts;
        std::function<void(const std::vector<Client>&)> setClients;
        std::function<void(const std::vector<Caisse>&)> setCaisses;
    };

    // Registers the engine's operations where start-up, services and the
    // session reset reach it (SyncRequests, SessionHooks::StopSyncEngine).
    SyncEngine();
    ~SyncEngine();
    Q_DISABLE_COPY_MOVE(SyncEngine)
    static SyncEngine& instance();

    // One run: repairs, push, pull, a second push when work is still due. The
    // result map {ok, sent, message, ...}; every failure becomes the
    // "exception" result, so callers never need to catch.
    QCoro::Task<Json> start(bool force = false, bool pullOnly = false, QString reason = QStringLiteral("manual"));
    // Debounced request: the last accepted request decides delay, reason,
    // flags and force; a pull-only request never replaces an armed full run.
    void scheduleSync(std::chrono::milliseconds debounce = kDefaultDebounce, bool force = false, bool pullOnly = false,
                      QString reason = QStringLiteral("scheduled"));
    // Repairs the queue, then schedules a forced pull-only run (a full one
    // when work is due) after `delay`. Returns at once.
    void schedulePull(std::chrono::milliseconds delay, QString reason);
    // The first pull after sign-in, without the run flag. Never throws.
    QCoro::Task<Json> bootstrap();
    void startPeriodicPull();
    void stopPeriodicPull();
    // Disables the engine and drops the scheduled run and the periodic pull.
    void stop();

    bool isEnabled() const { return m_enabled; }
    bool isRunning() const { return m_isRunning; }
    bool hasScheduledRun() const { return m_scheduler.hasScheduledRun(); }
    bool pendingPullOnly() const { return m_scheduler.pendingPullOnly(); }
    QString pendingReason() const { return m_scheduler.pendingReason(); }
    bool isPeriodicPullActive() const { return m_scheduler.isPeriodicActive(); }


    void setStockMapSource(StockMapStep step) { m_stockMap = std::move(step); }
    void setMovementCacheCleaner(Step step) { m_cleanMovements = std::move(step); }
    // Told the reason of the rebuild; asked for the "stock" resource.
    void setStockDirtyMarker(ReasonedStep step) { m_markStockDirty = std::move(step); }
    void setDataChangedSignal(SignalStep step) { m_dataChanged = std::move(step); }
    void setPendingRepliesReconciler(ReasonedStep step) { m_reconcileReplies = std::move(step); }
    void setItemSyncedNotifier(ItemSyncedStep step) { m_itemSynced = std::move(step); }
    void setPulledListCache(PulledListCache cache) { m_listCache = std::move(cache); }

    // At most three rounds 50 ms apart; {ok, sent, message[, body]}. Never throws.
    QCoro::Task<Json> _runPushCycles(QString reason);
    // One round (SyncPushRound on the account's stores and the server):
    // {ok, sent, message[, sync_id, type, statusCode, body, errors]}.
    // Throws only what the queue read throws.
    QCoro::Task<Json> _processPending();

    // ---- Pull (SyncPullApplier, PulledRecordMerger) ----

    // One pull on the account's stores and the server, then the caches
    // (SyncPullApplier::run). Never throws.
    QCoro::Task<Json> _pullChanges();
    // The answer applied in batches (SyncPullApplier::apply).
    QCoro::Task<Json> applyPulledChanges(Json answer);
    // Caches, stock and point-of-sale data after a pull. Never throws.
    QCoro::Task<> _finalizePulledChanges(bool posRelevant, bool stockRelevant);

    // The first non-null value's trimmed text that is not empty; "" when none.
    static QString firstNonEmpty(std::initializer_list<Json> values);
    // The type's uuid key on the wire ("client_uuid", ...); empty for other types.
    static QString uuidKeyForType(const QString& type);
    static int pushRank(const std::optional<QString>& type);

private:
    void registerHooks();
    // True when the queue holds at least one due item; a failed read counts as none.
    static QCoro::Task<bool> _hasDueItem();
    QCoro::Task<Json> _run(bool pullOnly, QString reason);
    QCoro::Task<> _endRun();
    void _onDebounceFired(bool force, bool pullOnly, QString reason);
    void _onPeriodicTick();
    QCoro::Task<> _periodicTick();
    QCoro::Task<> _schedulePullAfterRepairs(std::chrono::milliseconds delay, QString reason);
    QCoro::Task<Json> _stockMapOrEmpty();
    QCoro::Task<> _repairQueueBeforeRound(int round);

    StockMapStep m_stockMap;
    Step m_cleanMovements;
    ReasonedStep m_markStockDirty;
    SignalStep m_dataChanged;
    ReasonedStep m_reconcileReplies;
    ItemSyncedStep m_itemSynced;
    PulledListCache m_listCache;

    bool m_isRunning = false;
    bool m_enabled = true;
    bool m_followUpRequested = false;
    bool m_followUpPullOnly = true;
    SyncScheduler m_scheduler;
};
