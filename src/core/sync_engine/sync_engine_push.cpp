/*
 * Drives the push: repair the queue, send one round, and repeat until a round sends nothing, fails
 * or the round limit is reached. The total sent decides whether the follow-up steps run, and these
 * go from cleaning the movement cache to reconciling replies. Repairs and follow-up steps run as
 * best effort, so their failure is kept apart from the push result. A failed round ends the push
 * at once, with its full result attached as the body.
 */
#include "core/sync_engine/sync_engine.h"

#include "core/db/local_database.h"
#include "core/sync_engine/sync_push_round.h"
#include "core/sync_engine/sync_push_support.h"
#include "core/utils/clock_timer.h"

#include <QCoro/QCoroSignal>

using sync_push::failed;
using sync_push::fieldText;
using sync_push::lenientInt;
using sync_push::valueOrNull;

namespace {

// Both repairs receive this list, so a resource left out of it is covered by neither.
const QStringList kRepairResources{"clients",         "products",         "produits",          "caisses",
                                   "sales",           "factures",         "stock_movements",   "caisse_movements",
                                   "cash_movements",  "depense_categories", "depenses",        "ai_conversations",
                                   "ai_messages"};

QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    // The timer lives in the coroutine frame and is destroyed after its first timeout, so the wait
    // suspends this coroutine without blocking the thread.
    ClockTimer timer;
    timer.start(delay);
    co_await qCoro(&timer, &ClockTimer::timeout);
}

} // namespace

QCoro::Task<> SyncEngine::_repairQueueBeforeRound(int round)
{
    // The coroutine reads its captures from the function object, which therefore has to stay alive
    // until the repair ends.
    std::function<QCoro::Task<>()> repair = [round]() -> QCoro::Task<> {
        LocalDatabase& db = LocalDatabase::instance();
        const Json repaired = co_await db.repairs().repairFalseSyncedEntitiesWithoutServerId(kRepairResources);
        // Missing queue items are rebuilt only if the first repair reset at least one entity; an
        // answer that is not an object counts as zero.
        if (lenientInt(repaired.is_object() ? valueOrNull(repaired, "reset") : Json()) >= 1)
            co_await db.repairs().repairMissingSyncItemsForPendingEntities(kRepairResources);
        // The first round passes a threshold of zero, the later ones 30 seconds, so items put in
        // processing by a recent round are treated differently from those found at the start.
        const auto threshold = round == 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(30000);
        const QStringList types{QStringLiteral("depense"), QStringLiteral("depense_category")};
        co_await db.syncQueue().releaseStaleProcessingSyncItems(threshold, types);
    };
    co_await runBestEffortAsync("SYNC_PUSH_QUEUE_REPAIR_FAILED", std::move(repair));
}

QCoro::Task<Json> SyncEngine::_runPushCycles(QString reason)
{
    qint64 total = 0;
    QString error;
    try {
        // Read before anything is sent, so that the log below can set it against the map read
        // after the push.
        const Json before = co_await _stockMapOrEmpty();
        for (int round = 0; round < kMaxPushRounds; ++round) {
            co_await _repairQueueBeforeRound(round);
            const Json result = co_await _processPending();
            const qint64 sent = lenientInt(valueOrNull(result, "sent"));
            const Json okValue = valueOrNull(result, "ok");
            // Only a real boolean true counts as success; a missing or differently typed value
            // ends the push as failed.
            const bool ok = okValue.is_boolean() && okValue.get<bool>();
            if (!ok) {
                const Json message = valueOrNull(result, "message");
                // Earlier rounds stay counted: 12 items sent in round one and a failure in round
                // two report 12, and the follow-up steps are not reached.
                Json out = failed(total, message.is_null() ? QStringLiteral("push_failed") : fieldText(message));
                out["body"] = result;
                co_return out;
            }
            if (sent == 0)
                break;
            // Three rounds sending 20, 20 and 5 items give 45. The pause follows each round that
            // sent something, the last one included.
            total += sent;
            co_await pause(kPauseBetweenRounds);
        }

        sync_push::log({{"event", "SYNC_PUSH_SUCCESS"}, {"reason", toStd(reason)}, {"sent", total}, {"timestamp", sync_push::timestamp()}});
        if (total > 0) {
            if (m_cleanMovements) {
                Step clean = m_cleanMovements;
                co_await runBestEffortAsync("SYNC_PUSH_MOVEMENT_CACHE_CLEAN_FAILED", std::move(clean));
            }
            if (m_markStockDirty) {
                std::function<QCoro::Task<>()> mark = [this]() -> QCoro::Task<> {
                    co_await m_markStockDirty(QStringLiteral("sync_engine_after_push_pull"));
                };
                co_await runBestEffortAsync("SYNC_PUSH_STOCK_DIRTY_FAILED", std::move(mark));
            }
            // Read after the stock was marked dirty, so the log shows the map as it stands once
            // that step has finished or failed.
            const Json after = co_await _stockMapOrEmpty();
            sync_push::log({{"event", "STOCK_RECALCULATED_FROM_CANONICAL"},
                       {"reason", toStd(reason)},
                       {"before", before},
                       {"after", after},
                       {"timestamp", sync_push::timestamp()}});
            if (m_dataChanged)
                runBestEffort("SYNC_PUSH_DATA_CHANGED_FAILED", m_dataChanged);
            if (m_reconcileReplies) {
                std::function<QCoro::Task<>()> reconcile = [this, reason]() -> QCoro::Task<> {
                    co_await m_reconcileReplies(reason);
                };
                co_await runBestEffortAsync("SYNC_PUSH_REPLY_RECONCILE_FAILED", std::move(reconcile));
            }
        }
        // Having nothing to send is still a success, told apart by sent 0 and the message
        // "no_chunk_items".
        co_return Json{{"ok", true},
                       {"sent", total},
                       {"message", total > 0 ? "ok" : "no_chunk_items"}};
    } catch (const std::exception& caught) { // logged just below and returned
        error = QString::fromUtf8(caught.what());
    } catch (...) { // logged just below and returned
        error = QStringLiteral("unknown error");
    }
    sync_push::log({{"event", "SYNC_PUSH_FAILED"}, {"reason", toStd(reason)}, {"error", toStd(error)}, {"timestamp", sync_push::timestamp()}});
    // The total is declared outside the try block, so items sent before the exception are still
    // reported.
    co_return failed(total, error);
}

QCoro::Task<Json> SyncEngine::_processPending()
{
    // Each call builds a new round, so no round object is carried over from one call to the next;
    // the notifier is the one registered at that moment.
    SyncPushRound round(SyncPushRound::localStores(), SyncPushRound::serverTransport(), m_itemSynced);
    co_return co_await round.run();
}
