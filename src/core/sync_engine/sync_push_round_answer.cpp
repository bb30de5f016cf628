/*
 * Turns the server's answer to one pushed item into a queue state, a log trace and either a result
 * that ends the round or permission to go on. An accepted answer is first searched for a verdict
 * on this item, then for an explicit acknowledgement, and only the latter marks the item synced. A
 * refused answer always ends the round: the status and the body decide between handing the item
 * back, failing it at once, or leaving the choice to the retry rules. Both paths put the running
 * count of sent items into the results they return.
 */
#include "core/sync_engine/sync_push_round.h"

#include "core/db/sync_queue_store.h"
#include "core/sync/retry_policy.h"
#include "core/sync/sync_ack_guard.h"
#include "core/sync/sync_event_bus.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_push_support.h"

using sync_push::clean;
using sync_push::failed;
using sync_push::fieldText;
using sync_push::optionalJson;
using sync_push::pushEndpoint;
using sync_push::valueOrNull;

namespace {
// The limit counts the attempt that has just failed. With 3 stored retries the failure is attempt
// 4 and can still be rescheduled; with 4 it is attempt 5 and the item fails for good.
constexpr qint64 kMaxAttempts = 5;
}

// Returns none only when the item is acknowledged and not rejected; any other outcome gives a
// result that stops the round. Both parameters are references, which a coroutine does not copy, so
// the caller must keep the item and the body alive until the task finishes.
QCoro::Task<std::optional<Json>> SyncPushRound::readAcceptedAnswer(const Item& item, const Json& body)
{
    const QString syncId = item.queued.id;
    const QString& type = item.type;
    const Json& working = item.working;
    // The record's own key first: a sale also names its client and register.
    const QString entityUuid = SyncEngine::firstNonEmpty(
        {item.uuidKey.isEmpty() ? Json(nullptr) : valueOrNull(working, toStd(item.uuidKey).c_str()),
         valueOrNull(working, "entity_uuid"), valueOrNull(working, "depense_uuid"),
         valueOrNull(working, "depense_categorie_uuid"), valueOrNull(working, "client_uuid"),
         valueOrNull(working, "produit_uuid"), valueOrNull(working, "caisse_uuid"), valueOrNull(working, "sale_uuid"),
         valueOrNull(working, "mouvement_uuid"), optionalJson(item.queued.entityUuid), toStd(item.queued.localId)});

    // Set only by a failing status. A waiting status leaves it false, so such an item is reported
    // as waiting rather than rejected.
    bool rejected = false;
    try {
        // "results" is consulted only when "items" reads as null; an empty "items" array is not
        // null and ends the search.
        Json results = valueOrNull(body, "items");
        if (results.is_null())
            results = valueOrNull(body, "results");
        if (results.is_array()) {
            for (const Json& entry : results) {
                if (!entry.is_object())
                    continue;
                // An entry without an id, or with another item's id, says nothing about this one.
                // Ids are compared trimmed but case-sensitively.
                const Json* entryId = firstNonNull(entry, {"sync_id", "syncId"});
                if (!entryId || fieldText(*entryId).trimmed() != syncId.trimmed())
                    continue;
                const Json* statusValue = firstNonNull(entry, {"status", "state"});
                const QString status = statusValue ? fieldText(*statusValue).trimmed().toLower() : QString();
                // Any status outside these two groups, a success word included, changes nothing
                // here: it takes a matching acknowledgement to mark the item synced.
                if (status == QLatin1String("pending") || status == QLatin1String("waiting")
                    || status == QLatin1String("blocked")) {
                    const Json reasonValue = valueOrNull(entry, "reason");
                    const QString reason = reasonValue.is_null() ? QStringLiteral("SERVER_WAITING") : fieldText(reasonValue);
                    co_await m_stores.queue.markSyncItemBlocked(syncId, reason);
                } else if (status == QLatin1String("dead_letter") || status == QLatin1String("failed")
                           || status == QLatin1String("error") || status == QLatin1String("rejected")) {
                    const Json* reasonValue = firstNonNull(entry, {"reason", "error"});
                    std::optional<QString> reason;
                    if (reasonValue)
                        reason = fieldText(*reasonValue);
                    // With neither "reason" nor "error" in the entry, the failure is stored
                    // without a reason instead of an invented text.
                    co_await m_stores.queue.markSyncItemFailed(syncId, reason);
                    rejected = true;
                }
            }
        }
    } catch (...) {
        // What was written stays; the acknowledgement check decides the rest.
    }

    // Matching uses the type, the uuid and the sync id together, so a wrong uuid chosen above
    // could cost the item its acknowledgement.
    const std::vector<Json> acks = SyncAckGuard::matchingExplicitAcksForItem(body, type, entityUuid, syncId);
    const bool acknowledged = !acks.empty();
    if (acknowledged) {
        sync_push::log({{"event", "SERVER_ACK_RECEIVED"},
                        {"mappings", acks},
                        {"sync_id", toStd(syncId)},
                        {"type", toStd(type)},
                        {"entity_uuid", toStd(entityUuid)},
                        {"timestamp", sync_push::timestamp()}});
        // Outside the try block on purpose of effect: if this write throws, the error reaches the
        // caller and the item is neither announced nor counted as sent.
        co_await m_stores.queue.markEntitiesAndSyncItemsSynced(acks);
    } else if (const auto candidates = SyncAckGuard::explicitEntityAcksFromBody(body); !candidates.empty()) {
        sync_push::log({{"event", "SERVER_ACK_REJECTED_NOT_STRONG_OR_NOT_CURRENT_ITEM"},
                        {"sync_id", toStd(syncId)},
                        {"type", toStd(type)},
                        {"entity_uuid", toStd(entityUuid)},
                        {"candidates", candidates},
                        {"timestamp", sync_push::timestamp()}});
    }

    // An accepted request alone proves nothing about the record, so the item is parked as blocked
    // until an explicit acknowledgement turns up.
    if (!rejected && !acknowledged) {
        co_await m_stores.queue.markSyncItemBlocked(syncId, QStringLiteral("WAITING_EXPLICIT_SERVER_ACK"));
        sync_push::log({{"event", "SYNC_ITEM_WAITING_EXPLICIT_ACK"},
                        {"sync_id", toStd(syncId)},
                        {"type", toStd(type)},
                        {"entity_uuid", toStd(entityUuid)},
                        {"reason", "missing_matching_uuid_and_server_id"},
                        {"timestamp", sync_push::timestamp()}});
    }
    // A rejection takes precedence in the message and ends the round even if an acknowledgement
    // matched as well.
    if (rejected || !acknowledged) {
        Json out = failed(m_sent, rejected ? QStringLiteral("server_rejected_item")
                                           : QStringLiteral("waiting_explicit_server_ack"));
        out["sync_id"] = toStd(syncId);
        out["type"] = toStd(type);
        co_return out;
    }

    // Published after the acknowledgement is stored, so listeners do not hear of a success the
    // queue has not recorded.
    runBestEffort("SYNC_ITEM_SUCCESS_EVENT_FAILED", [&] {
        SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_success"),
                                        Json{{"sync_id", toStd(syncId)}, {"type", toStd(type)},
                                             {"local_id", toStd(item.queued.localId)}}});
    });
    if (m_itemsSynced) {
        // Starts from the queued payload and lets the working copy win: {a:1, b:2} overlaid with
        // {b:3} gives {a:1, b:3}. Keys found only in the queued payload survive.
        Json merged = item.queued.payload.is_object() ? item.queued.payload : Json::object();
        for (const auto& [key, value] : working.items())
            merged[key] = value;
        m_synced.push_back(SyncedItem{entityUuid, type, std::move(merged)});
    }
    ++m_sent;
    co_return std::nullopt;
}

// Checks run from the most specific case to the general one, and each branch returns its own
// result with the status code in it.
QCoro::Task<Json> SyncPushRound::readRefusedAnswer(const Item& item, int status, const std::string& text,
                                                   const Json& request)
{
    const SyncItem& queued = item.queued;
    const Json body = parseJsonLenient(text);
    const bool parsed = !body.is_discarded();

    // Tested before the parse check, so a 401 with an unreadable body is still treated as an
    // expired session; the body is then left out of the result.
    if (status == 401) {
        // The session expired: the record is not at fault, and the item keeps its attempts.
        sync_push::log({{"endpoint", pushEndpoint()},
                        {"status", status},
                        {"response", parsed ? clean(body) : clean(Json(text))},
                        {"request", clean(request)}});
        co_await m_stores.queue.returnProcessingSyncItemToPending(queued.id);
        Json out = failed(m_sent, QStringLiteral("session_expired"));
        out["statusCode"] = status;
        if (parsed)
            out["body"] = body;
        co_return out;
    }

    if (!parsed) {
        sync_push::log({{"endpoint", pushEndpoint()}, {"status", status}, {"request", clean(request)}, {"response_raw", clean(Json(text))}});
        // The retry decision is made from this text, so changing its wording may change which
        // failures are retried.
        co_await handleFailure(queued, QStringLiteral("Server returned %1: %2").arg(status).arg(toQt(text)));
        SyncEventBus::emitError(QStringLiteral("Sync failed: %1").arg(status), Json{{"raw", text}});
        Json out = failed(m_sent, toQt(text));
        out["statusCode"] = status;
        co_return out;
    }

    sync_push::log({{"endpoint", pushEndpoint()}, {"status", status}, {"response", clean(body)}, {"request", clean(request)}});
    // A validation error skips the retry rules and fails the item on its first attempt. A 422
    // whose body is JSON but not an object falls through to the general case below.
    if (status == 422 && body.is_object()) {
        const Json messageValue = valueOrNull(body, "message");
        const QString message = messageValue.is_null() ? QStringLiteral("Validation error") : fieldText(messageValue);
        const Json errors = valueOrNull(body, "errors");
        sync_push::log({{"endpoint", pushEndpoint()},
                        {"status", status},
                        {"request", clean(request)},
                        {"response", clean(body)},
                        {"validation_errors", clean(errors)}});
        // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
        // closure must outlive the await. The message is captured by copy, the queued item by
        // reference.
        std::function<QCoro::Task<>()> fail = [this, &queued, message]() -> QCoro::Task<> {
            co_await m_stores.queue.markSyncItemFailed(queued.id, QStringLiteral("Validation error: ") + message);
        };
        co_await runBestEffortAsync("SYNC_ITEM_VALIDATION_FAIL_WRITE_FAILED", std::move(fail));
        SyncEventBus::emitError(QStringLiteral("Sync validation error: ") + message, Json{{"response", body}});
        Json out = failed(m_sent, message);
        out["statusCode"] = status;
        out["body"] = body;
        out["errors"] = errors;
        co_return out;
    }

    // Without a usable "message", the raw response text serves as the message.
    const Json messageValue = body.is_object() ? valueOrNull(body, "message") : Json(nullptr);
    const QString message = messageValue.is_null() ? toQt(text) : fieldText(messageValue);
    sync_push::log({{"endpoint", pushEndpoint()}, {"status", status}, {"request", clean(request)}, {"response", clean(body)}});
    co_await handleFailure(queued, QStringLiteral("Server returned %1: %2").arg(status).arg(message));
    Json out = failed(m_sent, message);
    out["statusCode"] = status;
    out["body"] = body;
    co_return out;
}

// The error is taken by value because callers pass temporaries, and the text is still needed after
// the awaits.
QCoro::Task<> SyncPushRound::handleFailure(const SyncItem& queued, QString error)
{
    const qint64 attempt = queued.retries + 1;
    // Both conditions must hold: a non-retryable error fails at once, whatever the attempt number.
    if (RetryPolicy::isRetryable(error) && attempt < kMaxAttempts) {
        co_await m_stores.queue.incrementSyncItemRetry(queued.id, RetryPolicy::computeNextRetry(int(attempt)), attempt,
                                                       error);
        co_return;
    }
    co_await m_stores.queue.markSyncItemFailed(queued.id, error);
    // The map comes from the item in memory, which the write above does not update; the new
    // attempt number is therefore logged separately.
    const Json itemMap = queued.toMap();
    SyncFileLogger::logFailure({{"endpoint", pushEndpoint()}, {"item", itemMap}, {"reason", toStd(error)}, {"retries", attempt}});
    SyncEventBus::emitError(QStringLiteral("Sync failed for %1 (local %2): %3").arg(queued.type, queued.localId, error),
                            Json{{"item", itemMap}});
}
