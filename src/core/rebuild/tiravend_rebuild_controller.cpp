/*
 * Runs stock rebuilds one at a time and shares each result with the callers that arrive meanwhile.
 * Dirty signals gather in a pending reason and resource set until a timer fires, whereas direct
 * requests pass through _answer(), which joins, skips, queues or starts a rebuild. Both ways end
 * in _runNow(), which publishes the running rebuild as a future in m_running, and _execute(),
 * which loads the stock and records its freshness mark. When no rebuild answers, the request
 * methods fall back on the memory cache's lists.
 */
#include "core/rebuild/tiravend_rebuild_controller.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/sync_file_logger.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/rebuild/trc_runtime_guard.h"
#include "core/session/runtime_reset_guard.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "core/utils/future_result.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

namespace {

Json textList(const QStringList& texts)
{
    Json list = Json::array();
    for (const QString& text : texts)
        list.push_back(toStd(text));
    return list;
}

Json textList(const std::set<QString>& texts)
{
    Json list = Json::array();
    for (const QString& text : texts)
        list.push_back(toStd(text));
    return list;
}

// Trims, lower-cases and drops blanks, and the set removes duplicates: " Stock", "stock" and ""
// give just "stock".
std::set<QString> normalised(const QStringList& resources)
{
    std::set<QString> out;
    for (const QString& resource : resources) {
        const QString key = resource.trimmed().toLower();
        if (!key.isEmpty())
            out.insert(key);
    }
    return out;
}

} // namespace

TiravendRebuildController::TiravendRebuildController()
{
    connect(&m_timer, &ClockTimer::timeout, this, &TiravendRebuildController::onTimer);
}

TiravendRebuildController::~TiravendRebuildController() = default;

TiravendRebuildController& TiravendRebuildController::instance()
{
    return processInstance<TiravendRebuildController>();
}

// Expects names already passed through normalised(), as the words are matched exactly in lower
// case. One match is enough: {"client", "sale"} is relevant, {"client"} is not. An empty set
// counts as relevant, so a request that names nothing still gets its rebuild.
bool TiravendRebuildController::isStockRelevant(const std::set<QString>& resources)
{
    static const std::set<QString> words = {
        "product", "products", "produit", "produits", "stock", "stocks", "stock_movement", "stock_movements",
        "stock_mouvements", "sale", "sales", "facture", "factures", "pos", "checkout", "inventory", "inventaire"};
    if (resources.empty())
        return true;
    for (const QString& resource : resources) {
        if (words.count(resource) != 0)
            return true;
    }
    return false;
}

void TiravendRebuildController::_log(Json record) const
{
    try {
        record["component"] = "TRC/C";
        record["route"] = toStd(TrcRuntimeGuard::instance().route());
        record["timestamp"] = toStd(SyncTime::nowLocalIso());
        SyncFileLogger::logFailure(record);
    } catch (...) { // a lost diagnostic never stops scheduling
    }
}

// The signal is counted before queueing, so the timer's unchanged() check cannot skip it. A
// rebuild already running took its mark earlier, for example at 3 signals against 4 now, and so
// does not cover this one.
void TiravendRebuildController::markDirty(const QStringList& resources, const QString& reason)
{
    _log(Json{{"event", "TRC_MARK_DIRTY"}, {"reason", toStd(reason)}, {"resources", textList(resources)}});
    m_freshness.noteSignal();
    _queue(reason, normalised(resources));
}

void TiravendRebuildController::_queue(const QString& reason, const std::set<QString>& resources)
{
    // Reasons add up until the timer takes them: "sale" then "import" gives "sale|import", while
    // m_queuedReason keeps just the latest.
    m_pendingReason = m_pendingReason ? *m_pendingReason + "|" + reason : reason;
    m_pendingResources.insert(resources.begin(), resources.end());
    m_queuedReason = reason;
    m_timer.stop();
    const std::chrono::milliseconds wait = TrcRuntimeGuard::instance().remainingIdleDelay();
    _log(Json{{"event", "TRC_REBUILD_QUEUED"},
              {"reason", toStd(reason)},
              {"wait_ms", wait.count()},
              {"route", toStd(TrcRuntimeGuard::instance().route())}});
    // Restarting the timer lets a burst of signals end in one rebuild, counted from the last of
    // them. With no idle delay left, kMergeDelay still leaves room for signals that follow
    // closely.
    m_timer.start(wait.count() == 0 ? kMergeDelay : wait);
}

// Takes what the signals gathered and starts one unforced rebuild, or queues it again while the
// guard says heavy work must wait.
void TiravendRebuildController::onTimer()
{
    const QString reason = m_pendingReason.value_or(m_queuedReason);
    if (!TrcRuntimeGuard::instance().isSafeForHeavyWork()) {
        // Cleared first, or _queue() would join the reason to itself: "sale" becomes
        // "reschedule:sale", not "sale|reschedule:sale". The pending resources stay for the next
        // attempt.
        m_pendingReason.reset();
        _queue("reschedule:" + reason, m_pendingResources);
        return;
    }
    std::set<QString> resources;
    // Emptied before the launch, so that signals arriving during the rebuild gather in a fresh set
    // for the next one.
    resources.swap(m_pendingResources);
    m_pendingReason.reset();
    // A rebuild that started after the signals already covered them.
    if (m_freshness.unchanged()) {
        _log(Json{{"event", "TRC_REBUILD_SKIPPED_UNCHANGED"}, {"reason", toStd(reason)}});
        return;
    }
    // The values go in as parameters, not captures: the coroutine frame keeps its own parameters,
    // while the lambda object is gone at the end of this statement, before a suspended rebuild
    // resumes.
    launchDetached([](TiravendRebuildController* self, QString r, std::set<QString> copy) -> QCoro::Task<> {
        try {
            co_await self->_runNow(false, r, copy);
        } catch (...) { // already in its "TRC_REBUILD_FAILED" record
        }
    }(this, reason, std::move(resources)));
}

// An empty answer means no rebuild served the request and the caller should use the memory stock.
// The order of the checks matters: a reset and a running rebuild come first and hold even for a
// forced request, while force passes over the relevance, freshness and safe-window checks.
QCoro::Task<std::optional<TiravendRebuildController::SharedStock>> TiravendRebuildController::_answer(QStringList resources, bool force,
                                                                         QString reason, bool waitForSafeWindow)
{
    _log(Json{{"event", "TRC_SIGNAL_RECEIVED"},
              {"reason", toStd(reason)},
              {"resources", textList(resources)},
              {"force", force},
              {"wait_for_safe_window", waitForSafeWindow}});
    if (RuntimeResetGuard::inProgress()) {
        _log(Json{{"event", "TRC_REBUILD_SKIPPED_RESET"},
                  {"reason", toStd(reason)},
                  {"reset_reason", RuntimeResetGuard::reason() ? Json(toStd(*RuntimeResetGuard::reason())) : Json()}});
        co_return std::nullopt;
    }
    if (m_running) {
        _log(Json{{"event", "TRC_REBUILD_ALREADY_RUNNING"}, {"reason", toStd(reason)}});
        // A copy of the future, since m_running is emptied when the rebuild ends, while this
        // caller may still be waiting on it.
        QFuture<SharedStock> running = *m_running;
        co_return co_await running;
    }
    const std::set<QString> relevant = normalised(resources);
    if (!force && !isStockRelevant(relevant)) {
        _log(Json{{"event", "TRC_REBUILD_SKIPPED_NO_STOCK_SIGNAL"},
                  {"reason", toStd(reason)},
                  {"resources", textList(relevant)}});
        co_return std::nullopt;
    }
    if (!force && m_freshness.unchanged()) {
        _log(Json{{"event", "TRC_REBUILD_SKIPPED_UNCHANGED"}, {"reason", toStd(reason)}});
        co_return std::nullopt;
    }
    TrcRuntimeGuard& guard = TrcRuntimeGuard::instance();
    // A caller that will not wait is answered at once from memory, and its rebuild is left to the
    // timer.
    if (!force && !waitForSafeWindow && !guard.isSafeForHeavyWork()) {
        _queue(reason, relevant);
        guard.logBlocked(reason);
        co_return std::nullopt;
    }
    if (waitForSafeWindow && !force)
        co_await _waitUntilSafe(reason);
    // Other work may have started a rebuild during the wait above; _runNow() looks at m_running
    // again and joins it.
    co_return co_await _runNow(force, reason, relevant);
}

QCoro::Task<StockData> TiravendRebuildController::requestStockRebuild(QStringList resources, bool force, QString reason,
                                                                      bool waitForSafeWindow)
{
    const std::optional<SharedStock> answer =
        co_await _answer(std::move(resources), force, std::move(reason), waitForSafeWindow);
    // A year of movements takes a while to copy: done off the user-interface
    // thread, from shared lists (a rebuild's answer or the cache's own), which
    // are never changed in place.
    const SharedStock shared = answer ? *answer : MemoryCacheService::instance().sharedStockData();
    // Captured by value, so the shared pointers keep the lists alive on the worker thread even if
    // the cache replaces them meanwhile.
    const auto copy = [shared] {
        return StockData{*shared.stocks, *shared.mouvements, *shared.produits};
    };
    QFuture<StockData> copying = QtConcurrent::run(copy);
    co_return co_await takeFutureResult(std::move(copying));
}

QCoro::Task<TiravendRebuildController::SharedStock> TiravendRebuildController::requestSharedStock(
    QStringList resources, bool force, QString reason, bool waitForSafeWindow)
{
    std::optional<SharedStock> answer =
        co_await _answer(std::move(resources), force, std::move(reason), waitForSafeWindow);
    if (answer)
        co_return std::move(*answer);
    co_return MemoryCacheService::instance().sharedStockData();
}

// Looks at the guard again after every kWaitStep and returns without suspending when it is already
// safe. There is no upper limit on the wait.
QCoro::Task<> TiravendRebuildController::_waitUntilSafe(QString reason)
{
    TrcRuntimeGuard& guard = TrcRuntimeGuard::instance();
    bool logged = false;
    while (!guard.isSafeForHeavyWork()) {
        // Once per wait: the state is the same at every step until it ends.
        if (!std::exchange(logged, true))
            guard.logBlocked(reason);
        // Deleted later: the timer is still emitting when this resumes.
        auto* wait = new ClockTimer(this);
        wait->start(kWaitStep);
        co_await qCoro(wait, &ClockTimer::timeout);
        wait->deleteLater();
    }
}

// Joins the running rebuild or starts one in a detached coroutine, so the work does not depend on
// the caller that asked first. It does not check relevance, freshness or the safe window: callers
// do that beforehand.
QCoro::Task<TiravendRebuildController::SharedStock> TiravendRebuildController::_runNow(bool force, QString reason, std::set<QString> resources)
{
    if (m_running) {
        QFuture<SharedStock> running = *m_running;
        co_return co_await running;
    }
    auto promise = std::make_shared<QPromise<SharedStock>>();
    promise->start();
    QFuture<SharedStock> future = promise->future();
    // Set before the launch, because the coroutine may run at once up to its first suspension. Set
    // afterwards, a rebuild that finished without suspending would leave its ended future here,
    // and later requests would keep joining it.
    m_running = future;
    launchDetached([](TiravendRebuildController* self, std::shared_ptr<QPromise<SharedStock>> done, bool f, QString r,
                      std::set<QString> res) -> QCoro::Task<> {
        try {
            SharedStock data = co_await self->_execute(f, r, res);
            done->addResult(std::move(data));
        } catch (...) { // the awaiting caller gets the error
            // Stored in the future, the error is thrown again in the callers awaiting it, those
            // that joined included.
            done->setException(std::current_exception());
        }
        // Emptied before finish() wakes the waiters: one that asks again straight away must start
        // a new rebuild, not get this result back.
        self->m_running.reset();
        done->finish();
    }(this, promise, force, reason, std::move(resources)));
    // Awaits the local future, as m_running may already be empty by now.
    co_return co_await future;
}

// Does the rebuild itself and logs its start and its end or failure. The resources appear in the
// log but do not narrow what is loaded.
QCoro::Task<TiravendRebuildController::SharedStock> TiravendRebuildController::_execute(bool force, QString reason, std::set<QString> resources)
{
    const qint64 started = Clock::instance().monotonicMs();
    // Noted before reading: a write made while the rebuild reads leaves it stale.
    const StockRebuildFreshness::Mark mark = m_freshness.current();
    _log(Json{{"event", "TRC_REBUILD_STARTED"}, {"reason", toStd(reason)}, {"resources", textList(resources)}, {"force", force}});
    try {
        OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
        // A load already under way elsewhere answers with the memory stock: not a rebuild.
        const bool rebuilds = !OfflineStockApplyEngine::isLoading();
        SharedStock data = co_await engine.loadSharedStockData();
        // A rebuild has already published and written "stock_cache": writing
        // the same lists again would double the cost of every rebuild.
        if (!rebuilds) {
            // The lists are shared and must stay unchanged, so refreshCache() gets a copy it can
            // own.
            StockData copy{*data.stocks, *data.mouvements, *data.produits};
            co_await engine.refreshCache(std::move(copy));
        }
        // Lists loaded while a reset is in progress are not noted as fresh, so a later request is
        // not skipped on their account.
        if (rebuilds && !RuntimeResetGuard::inProgress())
            m_freshness.noteRebuilt(mark);
        _log(Json{{"event", "TRC_REBUILD_COMPLETED"},
                  {"reason", toStd(reason)},
                  {"duration_ms", Clock::instance().monotonicMs() - started},
                  {"products", data.produits->size()},
                  {"stocks", data.stocks->size()},
                  {"movements", data.mouvements->size()}});
        co_return data;
    } catch (const std::exception& error) {
        _log(Json{{"event", "TRC_REBUILD_FAILED"}, {"reason", toStd(reason)}, {"error", error.what()}});
        // Thrown on so that _runNow() can pass it to the waiting callers; the log record alone
        // would leave them without an answer.
        throw;
    }
}
