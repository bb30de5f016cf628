#include "core/sync_engine/sync_engine.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/session/pos_session.h"
#include "core/sync/entity_resolver.h"
#include "core/sync/entity_uuid_alias_service.h"
#include "core/sync/product_key_resolver.h"
#include "core/sync/product_uuid_alias_service.h"
#include "core/sync/sync_ack_guard.h"
#include "core/sync/sync_event_bus.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync/sync_type_mapper.h"
#include "core/sync_engine/sync_transport.h"
#include "core/utils/clock.h"
#include "core/utils/clock_timer.h"
#include "core/utils/exception_text.h"
#include "core/utils/value_text.h"
#include "core/values/log_sanitizer.h"
#include "core/values/sync_time.h"

#include <QCoro/QCoroSignal>
#include <QDebug>

#include <algorithm>
#include <cmath>
#include <stdexcept>

struct SyncEngine::RoundState {
    qint64 sent = 0;
};

namespace {

const QStringList kRepairResources{"clients",         "products",         "produits",          "caisses",
                                   "sales",           "factures",         "stock_movements",   "caisse_movements",
                                   "cash_movements",  "depense_categories", "depenses",        "ai_conversations",
                                   "ai_messages"};

std::string pushTimestamp()
{
    return toStd(SyncTime::nowLocalIso());
}

std::string endpoint()
{
    return toStd(SyncTransport::kChunkPath);
}

Json clean(const Json& value)
{
    return LogSanitizer::sanitizeForLog(value);
}

void logPushRecord(const Json& record)
{
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
}

QString fieldText(const Json& value)
{
    return value.is_null() ? QString() : toQt(valueText(value));
}

Json optionalJson(const std::optional<QString>& text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

Json valueOrNull(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it == map.end() ? Json(nullptr) : *it;
}

// An integer read leniently: numbers truncated, digits in a text parsed, anything else 0.
qint64 lenientInt(const Json& value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float())
        return qint64(std::trunc(value.get<double>()));
    if (value.is_string()) {
        bool ok = false;
        const double parsed = toQt(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? qint64(std::trunc(parsed)) : 0;
    }
    return 0;
}

// Payload keys the type's uuid key is filled from, in order.
std::vector<const char*> uuidSources(const QString& type)
{
    if (type == QLatin1String("client"))
        return {"client_uuid", "clientUuid", "entity_uuid"};
    if (type == QLatin1String("product"))
        return {"produit_uuid", "produitUuid", "product_uuid", "entity_uuid"};
    if (type == QLatin1String("caisse"))
        return {"caisse_uuid", "caisseUuid", "entity_uuid"};
    if (type == QLatin1String("sale"))
        return {"sale_uuid", "saleUuid", "entity_uuid"};
    if (type == QLatin1String("stock_movement") || type == QLatin1String("caisse_movement"))
        return {"mouvement_uuid", "mouvementUuid", "movement_uuid", "movementUuid", "entity_uuid"};
    if (type == QLatin1String("depense_category"))
        return {"depense_categorie_uuid", "depenseCategorieUuid", "entity_uuid"};
    if (type == QLatin1String("depense"))
        return {"depense_uuid", "depenseUuid", "entity_uuid"};
    return {};
}

QString duplicateCheckResource(const QString& type)
{
    if (type == QLatin1String("client"))
        return QStringLiteral("clients");
    if (type == QLatin1String("product"))
        return QStringLiteral("products");
    if (type == QLatin1String("caisse"))
        return QStringLiteral("caisses");
    if (type == QLatin1String("sale"))
        return QStringLiteral("sales");
    return {};
}

bool isMovement(const QString& type)
{
    return type == QLatin1String("stock_movement") || type == QLatin1String("caisse_movement");
}

Json failed(qint64 sent, const QString& message)
{
    return Json{{"ok", false}, {"sent", sent}, {"message", toStd(message)}};
}

// Why a sale cannot go as it is; none when its lines were normalised in place.
struct LineFault {
    QString reason;
};

QCoro::Task<std::optional<LineFault>> normaliseSaleLines(Json& working)
{
    for (const char* key : {"prix_unitaire", "total", "sous_total", "sousTotal"})
        working.erase(key);
    const std::string linesKey = working.contains("lignes") ? "lignes" : (working.contains("lines") ? "lines" : "lignes");
    const auto lines = working.find(linesKey);
    if (lines == working.end() || !lines->is_array() || lines->empty())
        co_return LineFault{QStringLiteral("missing_sale_lines")};
    Json normalised = Json::array();
    const Json copy = *lines;
    for (const Json& line : copy) {
        if (!line.is_object())
            co_return LineFault{QStringLiteral("invalid_sale_line")};
        const Json* quantityValue = firstNonNull(line, {"quantite", "quantity"});
        bool ok = false;
        double quantity = (quantityValue ? fieldText(*quantityValue) : QStringLiteral("0")).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(quantity))
            quantity = 0;
        if (quantity <= 0)
            co_return LineFault{QStringLiteral("invalid_sale_quantity")};
        QString product;
        try {
            product = co_await ProductKeyResolver::resolveCanonicalProductUuid(line);
        } catch (...) { // no product: the line is refused just below
            product.clear();
        }
        if (product.isEmpty())
            co_return LineFault{QStringLiteral("missing_produit_uuid")};
        normalised.push_back(Json{{"produit_uuid", toStd(product)}, {"quantite", quantity}});
    }
    working[linesKey] = std::move(normalised);
    co_return std::nullopt;
}

QCoro::Task<QString> posCaisseUuid()
{
    try {
        co_return PosSession::caisseUuid();
    } catch (...) { // no register yet: the session is loaded below
    }
    try {
        co_await PosSession::init();
        co_return PosSession::caisseUuid();
    } catch (...) { // no register: the sale is blocked as CAISSE_REQUIRED
    }
    co_return QString();
}

QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    ClockTimer timer;
    timer.start(delay);
    co_await qCoro(&timer, &ClockTimer::timeout);
}

} // namespace

QCoro::Task<> SyncEngine::_repairQueueBeforeRound(int round)
{
    std::function<QCoro::Task<>()> repair = [round]() -> QCoro::Task<> {
        LocalDatabase& db = LocalDatabase::instance();
        const Json repaired = co_await db.repairs().repairFalseSyncedEntitiesWithoutServerId(kRepairResources);
        if (lenientInt(repaired.is_object() ? valueOrNull(repaired, "reset") : Json()) >= 1)
            co_await db.repairs().repairMissingSyncItemsForPendingEntities(kRepairResources);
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
        const Json before = co_await _stockMapOrEmpty();
        for (int round = 0; round < kMaxPushRounds; ++round) {
            co_await _repairQueueBeforeRound(round);
            const Json result = co_await _processPending();
            const qint64 sent = lenientInt(valueOrNull(result, "sent"));
            const Json okValue = valueOrNull(result, "ok");
            const bool ok = okValue.is_boolean() && okValue.get<bool>();
            if (!ok) {
                const Json message = valueOrNull(result, "message");
                Json out = failed(total, message.is_null() ? QStringLiteral("push_failed") : fieldText(message));
                out["body"] = result;
                co_return out;
            }
            if (sent == 0)
                break;
            total += sent;
            co_await pause(kPauseBetweenRounds);
        }

        logPushRecord({{"event", "SYNC_PUSH_SUCCESS"}, {"reason", toStd(reason)}, {"sent", total}, {"timestamp", pushTimestamp()}});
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
            const Json after = co_await _stockMapOrEmpty();
            logPushRecord({{"event", "STOCK_RECALCULATED_FROM_CANONICAL"},
                       {"reason", toStd(reason)},
                       {"before", before},
                       {"after", after},
                       {"timestamp", pushTimestamp()}});
            if (m_dataChanged)
                runBestEffort("SYNC_PUSH_DATA_CHANGED_FAILED", m_dataChanged);
            if (m_reconcileReplies) {
                std::function<QCoro::Task<>()> reconcile = [this, reason]() -> QCoro::Task<> {
                    co_await m_reconcileReplies(reason);
                };
                co_await runBestEffortAsync("SYNC_PUSH_REPLY_RECONCILE_FAILED", std::move(reconcile));
            }
        }
        co_return Json{{"ok", true},
                       {"sent", total},
                       {"message", total > 0 ? "ok" : "no_chunk_items"}};
    } catch (const std::exception& caught) { // logged just below and returned
        error = QString::fromUtf8(caught.what());
    } catch (...) { // logged just below and returned
        error = QStringLiteral("unknown error");
    }
    logPushRecord({{"event", "SYNC_PUSH_FAILED"}, {"reason", toStd(reason)}, {"error", toStd(error)}, {"timestamp", pushTimestamp()}});
    co_return failed(total, error);
}

QCoro::Task<Json> SyncEngine::_processPending()
{
    std::function<QCoro::Task<>()> aliases = []() -> QCoro::Task<> {
        co_await ProductUuidAliasService::instance().repairAllProductAliases(QStringLiteral("sync_process_pending"));
        co_await EntityUuidAliasService::instance().repairAllAliases(QStringLiteral("sync_process_pending"));
    };
    co_await runBestEffortAsync("SYNC_ALIAS_REPAIR_FAILED", std::move(aliases));

    const auto entries = co_await LocalDatabase::instance().syncQueue().getPendingSyncItems(kPushRoundLimit);
    if (entries.empty())
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "no_pending_items"}};

    struct Ranked {
        SyncItem item;
        int rank;
    };
    std::vector<Ranked> ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries) {
        SyncItem item = entry.toSyncItem();
        const int rank = pushRank(normalizeSyncType(item.type));
        ordered.push_back({std::move(item), rank});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Ranked& a, const Ranked& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.item.createdAt < b.item.createdAt;
    });

    const QString deviceId = co_await SyncTransport::_resolveDeviceId();
    RoundState round;
    for (Ranked& entry : ordered) {
        if (auto stop = co_await _pushItem(std::move(entry.item), deviceId, round))
            co_return *stop;
    }
    if (round.sent == 0)
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "no_chunk_items"}};
    co_return Json{{"ok", true}, {"sent", round.sent}, {"message", "ok"}};
}

QCoro::Task<std::optional<Json>> SyncEngine::_pushItem(SyncItem item, QString deviceId, RoundState& round)
{
    LocalDatabase& db = LocalDatabase::instance();
    const QString syncId = item.id;

    // An acknowledgement already recorded: strong ones end here, weak ones are dropped.
    bool alreadySynced = false;
    try {
        const bool acknowledged = co_await db.ledgers().isSyncAcknowledged(syncId);
        bool strong = false;
        if (acknowledged)
            strong = co_await db.ledgers().hasStrongServerConfirmationForSyncItem(syncId);
        if (acknowledged) {
            if (strong) {
                logPushRecord({{"event", "SYNC_ALREADY_STRONGLY_ACKED"}, {"sync_id", toStd(syncId)}, {"timestamp", pushTimestamp()}});
                co_await db.syncQueue().markSyncItemSynced(syncId);
                alreadySynced = true;
            } else {
                co_await db.ledgers().invalidateWeakSyncAcknowledgement(syncId);
            }
        }
    } catch (...) {
        logSwallowedFailure("SYNC_ACK_CHECK_FAILED", toStd(currentExceptionMessage()).c_str());
        alreadySynced = false;
    }
    if (alreadySynced)
        co_return std::nullopt;

    if (item.availableAt && !item.availableAt->isEmpty()) {
        const auto due = SyncTime::safeParseUtc(*item.availableAt);
        if (due && *due > Clock::instance().now())
            co_return std::nullopt;
    }

    const auto mapped = normalizeSyncType(item.type);
    if (!mapped) {
        qDebug().noquote() << "SYNC_UNKNOWN_TYPE => " + item.type;
        logPushRecord({{"event", "SYNC_UNKNOWN_TYPE"},
                   {"reason", "unknown_type"},
                   {"sync_id", toStd(syncId)},
                   {"item_type", toStd(item.type)},
                   {"payload", clean(item.payload)},
                   {"timestamp", pushTimestamp()}});
        SyncEventBus::emitError(QStringLiteral("Type inconnu: ") + item.type, Json{{"item", item.toMap()}});
        co_return std::nullopt;
    }
    const QString type = *mapped;
    logPushRecord({{"event", "SYNC_ITEM_SELECTED_FOR_PUSH"},
               {"sync_id", toStd(syncId)},
               {"raw_type", toStd(item.type)},
               {"type", toStd(type)},
               {"action", toStd(item.action)},
               {"local_id", toStd(item.localId)},
               {"entity_uuid", optionalJson(item.entityUuid)},
               {"status", toStd(item.status)},
               {"timestamp", pushTimestamp()}});

    Json working = item.payload.is_object() ? item.payload : Json::object();
    const Json itemEntityUuid = optionalJson(item.entityUuid);
    const QString fallback = firstNonEmpty({itemEntityUuid, valueOrNull(working, "entity_uuid"), toStd(item.localId)});
    const QString uuidKey = uuidKeyForType(type);
    if (!uuidKey.isEmpty()) {
        QString uuid;
        for (const char* key : uuidSources(type)) {
            uuid = firstNonEmpty({valueOrNull(working, key)});
            if (!uuid.isEmpty())
                break;
        }
        if (uuid.isEmpty())
            uuid = fallback;
        working[toStd(uuidKey)] = toStd(uuid);
        if ((isMovement(type) || type.startsWith(QLatin1String("depense"))) && valueOrNull(working, "entity_uuid").is_null())
            working["entity_uuid"] = toStd(uuid);
    }
    if (valueOrNull(working, "updated_at").is_null())
        working["updated_at"] = toStd(SyncTime::nowUtcIso());
    working["version"] = lenientInt(valueOrNull(working, "version")) + 1;

    // A check that finds the item already on the server gives the record to
    // log; the item is then marked synced and not sent.
    using DuplicateCheck = std::function<QCoro::Task<std::optional<Json>>()>;
    // A check that cannot tell sends the item as usual, and leaves its failure under `failedEvent`.
    const auto skippedAsDuplicate = [&](DuplicateCheck check, const char* failedEvent) -> QCoro::Task<bool> {
        try {
            const std::optional<Json> found = co_await check();
            if (!found)
                co_return false;
            logPushRecord(*found);
            co_await db.syncQueue().markSyncItemSynced(syncId);
            co_return true;
        } catch (...) {
            logSwallowedFailure(failedEvent, toStd(currentExceptionMessage()).c_str());
            co_return false;
        }
    };

    // Already applied on this device: nothing to send.
    DuplicateCheck appliedOperation = [&]() -> QCoro::Task<std::optional<Json>> {
        const Json* operation = firstNonNull(working, {"operation_uuid", "op_uuid", "operationId"});
        const QString operationUuid = operation ? fieldText(*operation) : QString();
        bool applied = false;
        if (!operationUuid.isEmpty())
            applied = co_await SyncIdempotencyService::instance().operationAlreadyApplied(operationUuid);
        if (!applied)
            co_return std::nullopt;
        co_return Json{{"event", "DUPLICATE_SKIPPED_ENTITY"},
                       {"reason", "operation_applied"},
                       {"operation_uuid", toStd(operationUuid)},
                       {"sync_id", toStd(syncId)},
                       {"timestamp", pushTimestamp()}};
    };
    if (co_await skippedAsDuplicate(std::move(appliedOperation), "SYNC_OPERATION_APPLIED_CHECK_FAILED"))
        co_return std::nullopt;

    if (isMovement(type)) {
        DuplicateCheck appliedMovement = [&]() -> QCoro::Task<std::optional<Json>> {
            const QString movementUuid = fieldText(valueOrNull(working, "mouvement_uuid"));
            bool applied = false;
            if (!movementUuid.isEmpty())
                applied = co_await SyncIdempotencyService::instance().movementAlreadyApplied(movementUuid);
            if (!applied)
                co_return std::nullopt;
            std::optional<Json> record;
            const QString resource = type == QLatin1String("stock_movement") ? QStringLiteral("stock_movements")
                                                                             : QStringLiteral("caisse_movements");
            try {
                record = co_await EntityResolver::findByEntityUuid(resource, movementUuid);
            } catch (...) {
                logSwallowedFailure("SYNC_MOVEMENT_RECORD_LOOKUP_FAILED", toStd(currentExceptionMessage()).c_str());
                record.reset();
            }
            const bool onServer =
                record && (fieldText(valueOrNull(*record, "sync_status")).toLower() == QLatin1String("synced")
                           || (valueOrNull(*record, "server_id").is_string()
                               && !fieldText(valueOrNull(*record, "server_id")).isEmpty()));
            if (!onServer) {
                logPushRecord({{"event", "SYNC_OUTGOING_MOVEMENT_PENDING_DESPITE_APPLIED_MARK"},
                           {"mouvement_uuid", toStd(movementUuid)},
                           {"sync_id", toStd(syncId)},
                           {"timestamp", pushTimestamp()}});
                co_return std::nullopt;
            }
            co_return Json{{"event", "DUPLICATE_MOVEMENT_SKIPPED"},
                           {"mouvement_uuid", toStd(movementUuid)},
                           {"sync_id", toStd(syncId)},
                           {"reason", "already_applied_and_not_pending"}};
        };
        if (co_await skippedAsDuplicate(std::move(appliedMovement), "SYNC_MOVEMENT_APPLIED_CHECK_FAILED"))
            co_return std::nullopt;
    }

    if (const QString resource = duplicateCheckResource(type); !resource.isEmpty()) {
        DuplicateCheck onServer = [&]() -> QCoro::Task<std::optional<Json>> {
            const QString uuid = fieldText(valueOrNull(working, toStd(uuidKey).c_str()));
            if (uuid.isEmpty())
                co_return std::nullopt;
            const auto record = co_await EntityResolver::findByEntityUuid(resource, uuid);
            if (!record || (fieldText(valueOrNull(*record, "server_id")).isEmpty()
                            && fieldText(valueOrNull(*record, "sync_status")).toLower() != QLatin1String("synced")))
                co_return std::nullopt;
            co_return Json{{"event", "DUPLICATE_SKIPPED_ENTITY"},
                           {"resource", toStd(resource)},
                           {"entity_uuid", toStd(uuid)},
                           {"sync_id", toStd(syncId)},
                           {"timestamp", pushTimestamp()}};
        };
        if (co_await skippedAsDuplicate(std::move(onServer), "SYNC_ENTITY_SYNCED_CHECK_FAILED"))
            co_return std::nullopt;
    }

    if (type == QLatin1String("stock_movement")) {
        QString product;
        try {
            product = co_await ProductKeyResolver::resolveCanonicalProductUuid(working);
        } catch (...) { // unresolved: the item keeps the product key it has
            product.clear();
        }
        if (!product.isEmpty())
            working["produit_uuid"] = toStd(product);
        for (const char* key : {"produit_id", "product_id", "produit_client_uuid"})
            working.erase(key);
    }

    if (type == QLatin1String("sale")) {
        bool canSync = true;
        try {
            canSync = co_await _canSyncSale(working);
        } catch (...) { // the check logs its own failures
            canSync = true;
        }
        if (!canSync) {
            co_await db.syncQueue().markSyncItemBlocked(syncId);
            co_return std::nullopt;
        }
        if (!EntityResolver::resolveCaisseUuid(working).value_or(QString()).trimmed().isEmpty()) {
            // The sale names its register.
        } else {
            QString caisse;
            if (!PosSession::isInitializing())
                caisse = co_await posCaisseUuid();
            if (caisse.isEmpty()) {
                co_await db.syncQueue().markSyncItemBlocked(syncId, QStringLiteral("CAISSE_REQUIRED"));
                SyncEventBus::emitError(QStringLiteral("POS_BLOCKED_NO_CAISSE"), Json{{"local_id", toStd(item.localId)}});
                co_return std::nullopt;
            }
            working["caisse_uuid"] = toStd(caisse);
            std::function<QCoro::Task<>()> write = [&db, &item, &working]() -> QCoro::Task<> {
                co_await db.entities().updateEntityPayload(item.localId, working);
            };
            co_await runBestEffortAsync("SYNC_SALE_CAISSE_WRITE_FAILED", std::move(write));
        }

        std::optional<LineFault> fault;
        try {
            fault = co_await normaliseSaleLines(working);
        } catch (...) {
            logSwallowedFailure("SYNC_SALE_LINES_CHECK_FAILED", toStd(currentExceptionMessage()).c_str());
            fault.reset();
        }
        if (fault) {
            co_await db.syncQueue().markSyncItemBlocked(syncId, fault->reason);
            logPushRecord({{"event", "SYNC_SALE_BLOCKED_INVALID_LINES"},
                       {"sync_id", toStd(syncId)},
                       {"sale_uuid", valueOrNull(working, "sale_uuid")},
                       {"reason", toStd(fault->reason)},
                       {"timestamp", pushTimestamp()}});
            co_return std::nullopt;
        }
    }

    Json chunkItem{{"sync_id", toStd(syncId)},
                   {"type", toStd(type)},
                   {"action", toStd(item.action)},
                   {"device_id", toStd(deviceId)},
                   {"data", working}};
    if (!uuidKey.isEmpty()) {
        const QString uuid = firstNonEmpty({valueOrNull(working, toStd(uuidKey).c_str()), itemEntityUuid, toStd(item.localId)});
        chunkItem[toStd(uuidKey)] = toStd(uuid);
    }
    validateSyncChunkItem(chunkItem);
    logPushRecord({{"event", "SYNC_CHUNK_ITEM_READY"},
               {"sync_id", toStd(syncId)},
               {"type", toStd(type)},
               {"entity_uuid", valueOrNull(working, "entity_uuid")},
               {"depense_uuid", valueOrNull(working, "depense_uuid")},
               {"depense_categorie_uuid", valueOrNull(working, "depense_categorie_uuid")},
               {"caisse_uuid", valueOrNull(working, "caisse_uuid")},
               {"timestamp", pushTimestamp()}});

    std::optional<Json> prepared;
    QString prepareError;
    try {
        prepared = co_await _prepareSendableChunkItem(syncId, type, chunkItem);
        if (!prepared) {
            logPushRecord({{"event", "SYNC_ITEM_NOT_SENDABLE"},
                       {"sync_id", toStd(syncId)},
                       {"type", toStd(type)},
                       {"reason", "prepare_returned_null"},
                       {"timestamp", pushTimestamp()}});
            co_return std::nullopt;
        }
    } catch (const std::exception& error) { // logged just below, the item blocked
        prepareError = QString::fromUtf8(error.what());
    }
    if (!prepareError.isEmpty()) {
        co_await db.syncQueue().markSyncItemBlocked(syncId, QStringLiteral("prepare_send_error"));
        logPushRecord({{"event", "SYNC_PREPARE_SEND_ERROR"},
                   {"sync_id", toStd(syncId)},
                   {"type", toStd(type)},
                   {"error", toStd(prepareError)},
                   {"timestamp", pushTimestamp()}});
        co_return std::nullopt;
    }

    runBestEffort("SYNC_ITEM_START_EVENT_FAILED", [&] {
        SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_start"),
                                        Json{{"sync_id", toStd(syncId)}, {"type", toStd(type)}, {"local_id", toStd(item.localId)}}});
    });
    std::function<QCoro::Task<>()> processing = [&db, syncId]() -> QCoro::Task<> {
        const QStringList ids{syncId};
        co_await db.syncQueue().markSyncItemsProcessing(ids);
    };
    co_await runBestEffortAsync("SYNC_ITEM_PROCESSING_MARK_FAILED", std::move(processing));

    const Json request{{"device_id", toStd(deviceId)}, {"items", Json::array({*prepared})}};
    QString error;
    try {
        logPushRecord({{"event", "SYNC_HTTP_SEND_ITEM"},
                   {"endpoint", endpoint()},
                   {"sync_id", toStd(syncId)},
                   {"type", toStd(type)},
                   {"request", clean(request)},
                   {"timestamp", pushTimestamp()}});
        SyncSendResult outcome = co_await SyncTransport::sendChunk(request);
        if (!outcome.sent) {
            // Nothing left the device: the item keeps its attempts and its due time.
            logPushRecord({{"endpoint", endpoint()}, {"reason", "not_sent"}, {"request", clean(request)}, {"items_count", 1}});
            co_await db.syncQueue().returnProcessingSyncItemToPending(syncId);
            co_return failed(round.sent, QStringLiteral("no_response"));
        }
        if (!outcome.response) {
            logPushRecord({{"endpoint", endpoint()}, {"reason", "no_response"}, {"request", clean(request)}, {"items_count", 1}});
            co_await _handleFailure(item, QStringLiteral("No response from server"));
            co_return failed(round.sent, QStringLiteral("no_response"));
        }
        const int status = outcome.response->statusCode;
        if (status != 200 && status != 201)
            co_return co_await _readRefusedAnswer(item, status, outcome.response->body, request, round);

        const Json body = parseJsonLenient(outcome.response->body);
        if (!body.is_object())
            throw std::runtime_error("Invalid sync response: not a JSON object");
        logPushRecord({{"event", "SYNC_HTTP_RESPONSE_ITEM"},
                   {"endpoint", endpoint()},
                   {"sync_id", toStd(syncId)},
                   {"type", toStd(type)},
                   {"status", status},
                   {"response", clean(body)},
                   {"timestamp", pushTimestamp()}});
        co_return co_await _readAcceptedAnswer(item, type, working, body, round);
    } catch (const std::exception& caught) { // logged just below
        error = QString::fromUtf8(caught.what());
    } catch (...) { // logged just below
        error = QStringLiteral("unknown error");
    }
    Json original = chunkItem;
    logPushRecord({{"endpoint", endpoint()},
               {"reason", "exception"},
               {"request", clean(Json{{"device_id", toStd(deviceId)}, {"items", Json::array({original})}})},
               {"error", toStd(error)}});
    co_await _handleFailure(item, error);
    co_return failed(round.sent, error);
}

QCoro::Task<std::optional<Json>> SyncEngine::_readAcceptedAnswer(const SyncItem& item, const QString& type,
                                                                 const Json& working, const Json& body,
                                                                 RoundState& round)
{
    LocalDatabase& db = LocalDatabase::instance();
    const QString syncId = item.id;
    // The record's own key first: a sale also names its client and register.
    const QString ownKey = uuidKeyForType(type);
    const QString entityUuid =
        firstNonEmpty({ownKey.isEmpty() ? Json(nullptr) : valueOrNull(working, toStd(ownKey).c_str()),
                       valueOrNull(working, "entity_uuid"), valueOrNull(working, "depense_uuid"),
                       valueOrNull(working, "depense_categorie_uuid"), valueOrNull(working, "client_uuid"),
                       valueOrNull(working, "produit_uuid"), valueOrNull(working, "caisse_uuid"),
                       valueOrNull(working, "sale_uuid"), valueOrNull(working, "mouvement_uuid"),
                       optionalJson(item.entityUuid), toStd(item.localId)});

    bool rejected = false;
    try {
        Json results = valueOrNull(body, "items");
        if (results.is_null())
            results = valueOrNull(body, "results");
        if (results.is_array()) {
            for (const Json& entry : results) {
                if (!entry.is_object())
                    continue;
                const Json* entryId = firstNonNull(entry, {"sync_id", "syncId"});
                if (!entryId || fieldText(*entryId).trimmed() != syncId.trimmed())
                    continue;
                const Json* statusValue = firstNonNull(entry, {"status", "state"});
                const QString status = statusValue ? fieldText(*statusValue).trimmed().toLower() : QString();
                if (status == QLatin1String("pending") || status == QLatin1String("waiting")
                    || status == QLatin1String("blocked")) {
                    const Json reasonValue = valueOrNull(entry, "reason");
                    const QString reason = reasonValue.is_null() ? QStringLiteral("SERVER_WAITING") : fieldText(reasonValue);
                    co_await db.syncQueue().markSyncItemBlocked(syncId, reason);
                } else if (status == QLatin1String("dead_letter") || status == QLatin1String("failed")
                           || status == QLatin1String("error") || status == QLatin1String("rejected")) {
                    const Json* reasonValue = firstNonNull(entry, {"reason", "error"});
                    std::optional<QString> reason;
                    if (reasonValue)
                        reason = fieldText(*reasonValue);
                    co_await db.syncQueue().markSyncItemFailed(syncId, reason);
                    rejected = true;
                }
            }
        }
    } catch (...) {
        // What was written stays; the acknowledgement check decides the rest.
    }

    const std::vector<Json> acks = SyncAckGuard::matchingExplicitAcksForItem(body, type, entityUuid, syncId);
    const bool acknowledged = !acks.empty();
    if (acknowledged) {
        logPushRecord({{"event", "SERVER_ACK_RECEIVED"},
                   {"mappings", acks},
                   {"sync_id", toStd(syncId)},
                   {"type", toStd(type)},
                   {"entity_uuid", toStd(entityUuid)},
                   {"timestamp", pushTimestamp()}});
        co_await db.syncQueue().markEntitiesAndSyncItemsSynced(acks);
    } else if (const auto candidates = SyncAckGuard::explicitEntityAcksFromBody(body); !candidates.empty()) {
        logPushRecord({{"event", "SERVER_ACK_REJECTED_NOT_STRONG_OR_NOT_CURRENT_ITEM"},
                   {"sync_id", toStd(syncId)},
                   {"type", toStd(type)},
                   {"entity_uuid", toStd(entityUuid)},
                   {"candidates", candidates},
                   {"timestamp", pushTimestamp()}});
    }

    if (!rejected && !acknowledged) {
        co_await db.syncQueue().markSyncItemBlocked(syncId, QStringLiteral("WAITING_EXPLICIT_SERVER_ACK"));
        logPushRecord({{"event", "SYNC_ITEM_WAITING_EXPLICIT_ACK"},
                   {"sync_id", toStd(syncId)},
                   {"type", toStd(type)},
                   {"entity_uuid", toStd(entityUuid)},
                   {"reason", "missing_matching_uuid_and_server_id"},
                   {"timestamp", pushTimestamp()}});
    }
    if (rejected || !acknowledged) {
        Json out = failed(round.sent, rejected ? QStringLiteral("server_rejected_item")
                                               : QStringLiteral("waiting_explicit_server_ack"));
        out["sync_id"] = toStd(syncId);
        out["type"] = toStd(type);
        co_return out;
    }

    runBestEffort("SYNC_ITEM_SUCCESS_EVENT_FAILED", [&] {
        SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_success"),
                                        Json{{"sync_id", toStd(syncId)}, {"type", toStd(type)}, {"local_id", toStd(item.localId)}}});
    });
    if (m_itemSynced) {
        Json merged = item.payload.is_object() ? item.payload : Json::object();
        for (const auto& [key, value] : working.items())
            merged[key] = value;
        std::function<QCoro::Task<>()> notify = [this, entityUuid, type, merged]() -> QCoro::Task<> {
            co_await m_itemSynced(entityUuid, type, merged);
        };
        co_await runBestEffortAsync("SYNC_ITEM_SYNCED_NOTICE_FAILED", std::move(notify));
    }
    ++round.sent;
    co_return std::nullopt;
}

QCoro::Task<Json> SyncEngine::_readRefusedAnswer(const SyncItem& item, int status, const std::string& text,
                                                 const Json& request, RoundState& round)
{
    LocalDatabase& db = LocalDatabase::instance();
    const Json body = parseJsonLenient(text);
    const bool parsed = !body.is_discarded();

    if (status == 401) {
        // The session expired: the record is not at fault, and the item keeps its attempts.
        logPushRecord({{"endpoint", endpoint()},
                   {"status", status},
                   {"response", parsed ? clean(body) : clean(Json(text))},
                   {"request", clean(request)}});
        co_await db.syncQueue().returnProcessingSyncItemToPending(item.id);
        Json out = failed(round.sent, QStringLiteral("session_expired"));
        out["statusCode"] = status;
        if (parsed)
            out["body"] = body;
        co_return out;
    }

    if (!parsed) {
        logPushRecord({{"endpoint", endpoint()}, {"status", status}, {"request", clean(request)}, {"response_raw", clean(Json(text))}});
        co_await _handleFailure(item, QStringLiteral("Server returned %1: %2").arg(status).arg(toQt(text)));
        SyncEventBus::emitError(QStringLiteral("Sync failed: %1").arg(status), Json{{"raw", text}});
        Json out = failed(round.sent, toQt(text));
        out["statusCode"] = status;
        co_return out;
    }

    logPushRecord({{"endpoint", endpoint()}, {"status", status}, {"response", clean(body)}, {"request", clean(request)}});
    if (status == 422 && body.is_object()) {
        const Json messageValue = valueOrNull(body, "message");
        const QString message = messageValue.is_null() ? QStringLiteral("Validation error") : fieldText(messageValue);
        const Json errors = valueOrNull(body, "errors");
        logPushRecord({{"endpoint", endpoint()},
                   {"status", status},
                   {"request", clean(request)},
                   {"response", clean(body)},
                   {"validation_errors", clean(errors)}});
        std::function<QCoro::Task<>()> fail = [&db, &item, message]() -> QCoro::Task<> {
            co_await db.syncQueue().markSyncItemFailed(item.id, QStringLiteral("Validation error: ") + message);
        };
        co_await runBestEffortAsync("SYNC_ITEM_VALIDATION_FAIL_WRITE_FAILED", std::move(fail));
        SyncEventBus::emitError(QStringLiteral("Sync validation error: ") + message, Json{{"response", body}});
        Json out = failed(round.sent, message);
        out["statusCode"] = status;
        out["body"] = body;
        out["errors"] = errors;
        co_return out;
    }

    const Json messageValue = body.is_object() ? valueOrNull(body, "message") : Json(nullptr);
    const QString message = messageValue.is_null() ? toQt(text) : fieldText(messageValue);
    logPushRecord({{"endpoint", endpoint()}, {"status", status}, {"request", clean(request)}, {"response", clean(body)}});
    co_await _handleFailure(item, QStringLiteral("Server returned %1: %2").arg(status).arg(message));
    Json out = failed(round.sent, message);
    out["statusCode"] = status;
    out["body"] = body;
    co_return out;
}
