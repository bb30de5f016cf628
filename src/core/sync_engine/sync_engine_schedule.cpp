/*
 * Decides when the engine runs. Requests reach it through the hooks set in registerHooks(), pass
 * through m_scheduler and come back in _onDebounceFired(), which calls start() in a background
 * task. Pull requests first repair the queue and become full runs when something is due.
 * bootstrap() makes the first pull directly and, if it succeeds, starts the periodic pull, whose
 * ticks go through schedulePull(). m_enabled is the shared switch: bootstrap(),
 * startPeriodicPull() and a forced start set it, and stop() clears it.
 */
#include "core/sync_engine/sync_engine.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/network/network_service.h"
#include "core/notifications/tiravend_notification_coordinator.h"
#include "core/platform/session_hooks.h"
#include "core/session/session_manager.h"
#include "core/sync/background_task_guard.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync/sync_transaction_state_service.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/clock.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "core/values/sync_time.h"

#include <QDebug>
#include <QScopeGuard>

namespace {

void logScheduleEvent(Json record)
{
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
}

void printScheduleLine(const QString& line)
{
    qInfo().noquote() << line;
}

// Records marked synced without a server id go back to pending before a pull.
QStringList falseSyncedResources()
{
    // Some resources stand here under two words, such as products and produits. The list is handed
    // to the repair as it is, with no folding in between, so both spellings have to be present.
    return {"clients",          "products",       "produits",           "caisses",  "sales",
            "factures",         "stock_movements", "caisse_movements",  "cash_movements",
            "depense_categories", "depenses",     "ai_conversations",   "ai_messages"};
}

QStringList expenseTypes()
{
    return {QStringLiteral("depense"), QStringLiteral("depense_category")};
}

} // namespace

// The scheduler's callbacks and the hooks capture this, so the engine must stay alive and in place
// for as long as either can call it.
SyncEngine::SyncEngine()
    : m_scheduler([this](bool force, bool pullOnly, QString reason) { _onDebounceFired(force, pullOnly, std::move(reason)); },
                  [this] { _onPeriodicTick(); }, kPeriodicPullInterval)
{
    m_dataChanged = [] { DataChangedBroadcast::instance().add(); };
    // "Vente synchronisee" and its kin once the server confirmed an item.
    m_itemSynced = [](std::vector<SyncPushRound::SyncedItem> items) -> QCoro::Task<> {
        // The items arrive by value, so their strings and payloads are moved into the
        // coordinator's own item type instead of copied.
        std::vector<TiravendNotificationCoordinator::SyncedItem> notices;
        notices.reserve(items.size());
        for (SyncPushRound::SyncedItem& item : items)
            notices.push_back({std::move(item.entityUuid), std::move(item.type), std::move(item.payload)});
        co_await TiravendNotificationCoordinator::instance().syncItemsSynced(std::move(notices));
    };
    // Comes last, so that a request arriving through a hook finds the two callbacks above already
    // set.
    registerHooks();
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::registerHooks()
{
    SyncRequests::setStart([this](bool force, bool pullOnly, QString reason) {
        return start(force, pullOnly, std::move(reason));
    });
    SyncRequests::setBootstrap([this] { return bootstrap(); });
    SyncRequests::setSchedulePull(
        [this](std::chrono::milliseconds delay, QString reason) { schedulePull(delay, std::move(reason)); });
    // The plain request is a full, unforced sync: while the engine is disabled, start() answers
    // "disabled" and does nothing.
    SyncRequests::setScheduleSync(
        [this](QString reason) { scheduleSync(kDefaultDebounce, false, false, std::move(reason)); });
    SyncRequests::setScheduleSyncWith([this](SyncRequests::ScheduleOptions options, QString reason) {
        scheduleSync(options.debounce, options.force, options.pullOnly, std::move(reason));
    });
    SyncRequests::setStartPeriodicPull([this] { startPeriodicPull(); });
    SyncRequests::setStopPeriodicPull([this] { stopPeriodicPull(); });
    // The hook expects a coroutine, but stop() does its work at once and nothing is awaited.
    SessionHooks::set(SessionHooks::Hook::StopSyncEngine, SessionHooks::Action([this]() -> QCoro::Task<> {
                          stop();
                          co_return;
                      }));
}

// Hands the request over and returns; the run begins when the scheduler calls _onDebounceFired().
void SyncEngine::scheduleSync(std::chrono::milliseconds debounce, bool force, bool pullOnly, QString reason)
{
    m_scheduler.request(debounce, force, pullOnly, std::move(reason));
}

// The JSON result of start() is dropped here, so a scheduled run shows its outcome through the
// status, the log and notifications. The task takes copies because it can outlive this call.
void SyncEngine::_onDebounceFired(bool force, bool pullOnly, QString reason)
{
    BackgroundTaskGuard::run(QStringLiteral("sync_engine.scheduleSync.") + reason,
                             [this, force, pullOnly, reason]() -> QCoro::Task<> {
                                 co_await start(force, pullOnly, reason);
                             });
}

// Returns at once. The delay is handed to the scheduler after the repairs, so the pull waits for
// the repairs and then for the delay.
void SyncEngine::schedulePull(std::chrono::milliseconds delay, QString reason)
{
    BackgroundTaskGuard::run(QStringLiteral("sync_engine.schedulePull.") + reason,
                             [this, delay, reason]() -> QCoro::Task<> {
                                 co_await _schedulePullAfterRepairs(delay, reason);
                             });
}

// With nothing due, a request with delay 0 and reason "periodic_pull" is scheduled as a forced
// pull with that reason. With something due it is scheduled as a forced full sync under the
// promotion reason instead.
QCoro::Task<> SyncEngine::_schedulePullAfterRepairs(std::chrono::milliseconds delay, QString reason)
{
    bool promoted = false;
    try {
        LocalDatabase& db = LocalDatabase::instance();
        // The order matters: this step puts records back to pending, the last repair then creates
        // missing queue items for pending entities, and the probe sees those items. Probing
        // earlier would miss the work and leave the request pull-only.
        co_await db.repairs().repairFalseSyncedEntitiesWithoutServerId(falseSyncedResources());
        co_await db.syncQueue().releaseStaleProcessingSyncItems(kStaleProcessingThreshold, expenseTypes());
        co_await db.repairs().repairMissingSyncItemsForPendingEntities();
        promoted = co_await _hasDueItem();
    } catch (...) {
        // The pull still goes ahead, as a plain pull-only request.
        logSwallowedFailure("SYNC_SCHEDULE_PULL_REPAIR_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    if (promoted) {
        logScheduleEvent({{"event", "SYNC_PULL_PROMOTED_TO_FULL_SYNC_PENDING_WORK"}, {"reason", toStd(reason)}});
        // The caller's reason is replaced by the promotion's, so the log line above is where the
        // original one can be found.
        scheduleSync(delay, true, false, QStringLiteral("pull_promoted_to_full_sync_pending_work"));
        co_return;
    }
    scheduleSync(delay, true, true, reason);
}

// Calls _pullChanges() itself instead of going through start(). It therefore pushes nothing, and
// it neither reads nor sets m_isRunning.
QCoro::Task<Json> SyncEngine::bootstrap()
{
    printScheduleLine(QStringLiteral("SYNC_BOOTSTRAP_START"));
    // Set before the gates, so the engine accepts later requests even when this bootstrap is
    // turned down below.
    m_enabled = true;
    SyncTransactionStateService::instance().notifySyncStart();
    // The guard sends the matching finish signal on each way out, early returns and exceptions
    // included.
    const auto finish = qScopeGuard([] { SyncTransactionStateService::instance().notifySyncFinish(); });

    // Without a login this answers ok false, whereas _run() treats the same case as a skip with ok
    // true.
    if (SessionManager::isGuest() || !SessionManager::isLoggedIn()) {
        printScheduleLine(QStringLiteral("SYNC_BOOTSTRAP_SKIPPED_NOT_LOGGED"));
        co_return Json{{"ok", false}, {"message", "not_logged"}};
    }
    if (!SessionManager::isCoreAuthenticated()) {
        const auto& session = SessionManager::currentSession();
        printScheduleLine(QStringLiteral("SYNC_BOOTSTRAP_SKIPPED_LOCAL_ACCOUNT_NOT_CORE_LINKED"));
        logScheduleEvent({{"event", "SYNC_BOOTSTRAP_SKIPPED_LOCAL_ACCOUNT_NOT_CORE_LINKED"},
                  {"token_is_local", SessionManager::isLocalOnlySession()},
                  {"tenant_present", session && !session->tenantId.trimmed().isEmpty()}});
        co_return Json{{"ok", true}, {"message", "skipped_local_account_not_core_linked"}, {"pulled_count", 0}};
    }
    if (!co_await NetworkService::instance().isOnline()) {
        printScheduleLine(QStringLiteral("SYNC_BOOTSTRAP_OFFLINE"));
        co_return Json{{"ok", false}, {"message", "offline"}};
    }

    printScheduleLine(QStringLiteral("SYNC_PULL_START (bootstrap)"));
    runBestEffort("SYNC_STATUS_WRITE_FAILED", [] {
        SyncStatusHolder::instance().setValue(
            {{"status", "syncPulling"}, {"message", "Recuperation de vos donnees..."}, {"reason", "bootstrap"}});
    });
    logScheduleEvent({{"event", "SYNC_BOOTSTRAP_START"}});

    Json pull;
    std::optional<std::string> failure;
    try {
        pull = co_await _pullChanges();
    } catch (...) { // reported just below
        failure = toStd(currentExceptionMessage());
    }
    if (failure) {
        printScheduleLine(QStringLiteral("SYNC_BOOTSTRAP_PULL_ERROR: ") + toQt(*failure));
        logScheduleEvent({{"event", "SYNC_BOOTSTRAP_ERROR"}, {"error", *failure}});
        co_return Json{{"ok", false}, {"message", "bootstrap_pull_error"}, {"error", *failure}};
    }
    // A pull that reports its own failure is a failure too: no periodic pull on top of it.
    if (!pull.is_object() || pull.value("ok", false) != true) {
        // Without a text message the HTTP status is reported, so an answer with statusCode 401 is
        // logged as "HTTP 401". The caller still gets the pull's answer unchanged.
        const Json message = pull.is_object() ? pull.value("message", Json()) : Json();
        const std::string error = message.is_string() ? message.get<std::string>()
                                                      : "HTTP " + std::to_string(safeInt(pull.value("statusCode", Json(0))));
        logScheduleEvent({{"event", "SYNC_BOOTSTRAP_ERROR"}, {"error", error}});
        co_return pull;
    }
    logScheduleEvent({{"event", "SYNC_BOOTSTRAP_SUCCESS"}, {"pulled_count", safeInt(pull.value("pulled_count", Json(0)))}});
    // Reached after a good pull only. Starting the timer is a best-effort step, as the data has
    // already arrived and the bootstrap counts as done.
    runBestEffort("SYNC_PERIODIC_PULL_START_FAILED", [this] { startPeriodicPull(); });
    co_return pull;
}

// Also enables the engine, because _periodicTick() does nothing while m_enabled is false.
void SyncEngine::startPeriodicPull()
{
    m_enabled = true;
    m_scheduler.startPeriodic();
}

// Leaves m_enabled alone: debounced and manual requests go on working without the periodic pull.
void SyncEngine::stopPeriodicPull()
{
    m_scheduler.stopPeriodic();
}

// The flag goes down first, then the timers. A run in progress is not cancelled here, but
// _endRun() sees the flag and drops its follow-up.
void SyncEngine::stop()
{
    m_enabled = false;
    m_scheduler.stop();
}

void SyncEngine::_onPeriodicTick()
{
    BackgroundTaskGuard::run(QStringLiteral("sync_engine.periodicPull"), [this]() -> QCoro::Task<> {
        co_await _periodicTick();
    });
}

// The checks go from cheap to costly: flags and session, then the spacing since the last periodic
// pull, then a request to the backend with a time limit.
QCoro::Task<> SyncEngine::_periodicTick()
{
    try {
        if (!m_enabled || SessionManager::isGuest() || !SessionManager::isCoreAuthenticated())
            co_return;
        const QDateTime now = Clock::instance().now();
        if (!m_scheduler.periodicPullDue(now, kPeriodicPullMinSpacing))
            co_return;
        if (!co_await NetworkService::instance().canReachBackend(kPeriodicPingTimeout))
            co_return;
        // Noted once the backend has answered, so a tick without a connection does not use up the
        // spacing. It is noted before the pull is scheduled, so the spacing counts from the
        // attempt and not from its success.
        m_scheduler.notePeriodicPull(now);
        logScheduleEvent({{"event", "SYNC_PULL_PERIODIC_START"}});
        schedulePull(std::chrono::milliseconds(0), QStringLiteral("periodic_pull"));
    } catch (...) {
        // The next tick tries again.
        logSwallowedFailure("SYNC_PERIODIC_PULL_TICK_FAILED", toStd(currentExceptionMessage()).c_str());
    }
}
