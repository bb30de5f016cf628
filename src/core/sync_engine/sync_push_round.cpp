/*
 * Pushes the pending items of the local sync queue to the server, one request per item, and
 * settles each queue row by what comes back. run() sorts the items by rank and age, reads the
 * device id once, then gives each item to pushItem, which skips what is settled, not yet due or of
 * unknown type, builds a working copy of the payload, checks it for duplicates, completes it and
 * sends it. In pushItem an empty result means "go on with the next item", while a Json ends the
 * round and becomes its result. m_deviceId must be set before the first item, since the chunk and
 * the request both carry it. Confirmed items gathered in m_synced are announced once the loop has
 * ended, even when it ended in an error.
 */
#include "core/sync_engine/sync_push_round.h"

#include "core/db/local_database.h"
#include "core/session/pos_session.h"
#include "core/sync/entity_resolver.h"
#include "core/sync/entity_uuid_alias_service.h"
#include "core/sync/product_key_resolver.h"
#include "core/sync/product_uuid_alias_service.h"
#include "core/sync/sync_ack_guard.h"
#include "core/sync/sync_event_bus.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync/sync_type_mapper.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_push_support.h"
#include "core/sync_engine/sync_transport.h"
#include "core/utils/clock.h"
#include "core/utils/exception_text.h"

#include <QDebug>

#include <algorithm>
#include <stdexcept>

using sync_push::clean;
using sync_push::failed;
using sync_push::fieldText;
using sync_push::lenientInt;
using sync_push::optionalJson;
using sync_push::pushEndpoint;
using sync_push::valueOrNull;

namespace {

// Payload keys the type's uuid key is filled from, in order.
std::vector<const char*> uuidSources(const QString& type)
{
    // The type's own keys stand before the general entity_uuid, so the specific one wins when both
    // are filled: a client with clientUuid "a" and entity_uuid "b" gets "a".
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
    // A type not listed has no candidates here; workingCopy then turns to the queue row's entity
    // uuid, the payload's entity_uuid and last the local id.
    return {};
}

// Resource in which alreadyOnServer looks the entity up by uuid. An empty result switches that
// lookup off: movements have a check of their own, and the depense types go through the operation
// check alone.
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

// Both movement types keep their uuid under mouvement_uuid and share the movement duplicate check.
bool isMovement(const QString& type)
{
    return type == QLatin1String("stock_movement") || type == QLatin1String("caisse_movement");
}

// Why a sale cannot go as it is; none when its lines were normalised in place.
struct LineFault {
    // Stored with the blocked queue row and logged by completeSale, so these texts are codes
    // rather than messages for the user.
    QString reason;
};

// Rebuilds the sale's lines with just a product uuid and a quantity each. The first bad line
// refuses the whole sale, and the new list replaces the old one only after every line has passed,
// so a refused sale keeps its lines as they were.
QCoro::Task<std::optional<LineFault>> normaliseSaleLines(Json& working)
{
    // Prices and totals at sale level are dropped before the lines are looked at, so they are gone
    // even when a fault is returned. Those inside a line disappear because the rebuilt line does
    // not take them over.
    for (const char* key : {"prix_unitaire", "total", "sous_total", "sousTotal"})
        working.erase(key);
    // "lignes" wins when both keys are present, and the result goes back under the key it was read
    // from. With neither key the lookup below finds nothing and the sale is refused as
    // missing_sale_lines.
    const std::string linesKey = working.contains("lignes") ? "lignes" : (working.contains("lines") ? "lines" : "lignes");
    const auto lines = working.find(linesKey);
    if (lines == working.end() || !lines->is_array() || lines->empty())
        co_return LineFault{QStringLiteral("missing_sale_lines")};
    Json normalised = Json::array();
    // The loop suspends at each product lookup, so it runs over a copy held by this coroutine and
    // not over a reference into the payload.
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

// Reads the register from the session, and if that throws, loads the session and reads again. The
// second attempt has its own try block because co_await is not allowed inside a catch handler. An
// empty uuid returned without a throw is passed on as it is, with no loading.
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

} // namespace

// itemsSynced may be empty: notifySynced tests it before use.
SyncPushRound::SyncPushRound(Stores stores, Transport transport, ItemsSyncedStep itemsSynced)
    : m_stores(stores)
    , m_transport(std::move(transport))
    , m_itemsSynced(std::move(itemsSynced))
{
}

SyncPushRound::Stores SyncPushRound::localStores()
{
    LocalDatabase& db = LocalDatabase::instance();
    return Stores{db.syncQueue(), db.ledgers(), db.entities()};
}

SyncPushRound::Transport SyncPushRound::serverTransport()
{
    return Transport{[](Json body) { return SyncTransport::sendChunk(std::move(body)); },
                     [] { return SyncTransport::_resolveDeviceId(); }};
}

QCoro::Task<> SyncPushRound::readAliasRepairs()
{
    // Both repairs form one step: when the product repair throws, the entity repair is not
    // started.
    std::function<QCoro::Task<>()> aliases = []() -> QCoro::Task<> {
        co_await ProductUuidAliasService::instance().repairAllProductAliases(QStringLiteral("sync_process_pending"));
        co_await EntityUuidAliasService::instance().repairAllAliases(QStringLiteral("sync_process_pending"));
    };
    co_await runBestEffortAsync("SYNC_ALIAS_REPAIR_FAILED", std::move(aliases));
}

QCoro::Task<Json> SyncPushRound::run()
{
    co_await readAliasRepairs();

    // kLimit caps one round; what lies beyond it waits for a later one. An empty queue returns
    // here, before the device id is asked for.
    const auto entries = co_await m_stores.queue.getPendingSyncItems(kLimit);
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
        // The rank is worked out once per item, ahead of the sort. An item of unknown type is
        // ranked as well and stays in the list until knownType reports it.
        const int rank = SyncEngine::pushRank(normalizeSyncType(item.type));
        ordered.push_back({std::move(item), rank});
    }
    // Lower ranks go first, then older items, and equal ones keep the order the queue gave them.
    // Items of (rank 2, 09:00), (rank 1, 10:00) and (rank 1, 08:00) go out as 08:00, 10:00, 09:00.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Ranked& a, const Ranked& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.item.createdAt < b.item.createdAt;
    });

    // Asked for outside the try block below: if it throws, no item has been touched and there is
    // nothing to announce.
    m_deviceId = co_await m_transport.deviceId();
    std::optional<Json> stop;
    std::exception_ptr error;
    try {
        for (Ranked& entry : ordered) {
            stop = co_await pushItem(std::move(entry.item));
            if (stop)
                break;
        }
    } catch (...) { // rethrown below, once the confirmed items had their notices
        // The exception is kept and not handled here because the notices need a co_await, which a
        // catch handler cannot contain.
        error = std::current_exception();
    }
    // Comes before both the rethrow and the early stop, so items confirmed earlier in the round
    // get their notice however the round ended.
    co_await notifySynced();
    if (error)
        std::rethrow_exception(error);
    if (stop)
        co_return *stop;
    // Reached when the queue had items but none was counted as sent, for example because they were
    // all skipped or blocked. The message tells this apart from an empty queue, which gives
    // no_pending_items.
    if (m_sent == 0)
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "no_chunk_items"}};
    co_return Json{{"ok", true}, {"sent", m_sent}, {"message", "ok"}};
}

// The order of the steps matters. An acknowledged item is closed even if its due time lies ahead,
// and duplicates are sought before the type's requirements are checked, so a sale the server
// already has is not blocked for want of a register.
QCoro::Task<std::optional<Json>> SyncPushRound::pushItem(SyncItem queued)
{
    if (co_await settledByEarlierAcknowledgement(queued.id))
        co_return std::nullopt;
    if (notDueYet(queued))
        co_return std::nullopt;
    const std::optional<QString> type = knownType(queued);
    if (!type)
        co_return std::nullopt;

    Item item;
    item.type = *type;
    item.uuidKey = SyncEngine::uuidKeyForType(item.type);
    item.entityUuid = optionalJson(queued.entityUuid);
    item.working = workingCopy(queued, item.type, item.uuidKey);
    // Moved last, because the lines above still read the queue row; from here on it is reached
    // through item.queued.
    item.queued = std::move(queued);

    if (co_await alreadyOnServer(item))
        co_return std::nullopt;
    if (!co_await completeForType(item))
        co_return std::nullopt;
    buildChunkItem(item);
    std::optional<Json> prepared = co_await sendableChunkItem(item);
    if (!prepared)
        co_return std::nullopt;
    co_return co_await send(item, std::move(*prepared));
}

// An acknowledgement already recorded: strong ones end here, weak ones are dropped.
QCoro::Task<bool> SyncPushRound::settledByEarlierAcknowledgement(const QString& syncId)
{
    // True means the row is closed and the item must not be sent. A weak acknowledgement is
    // invalidated and the item goes on. Any failure in this block, the marking included, also
    // gives false, so the item is pushed rather than dropped.
    try {
        const bool acknowledged = co_await m_stores.ledgers.isSyncAcknowledged(syncId);
        if (!acknowledged)
            co_return false;
        const bool strong = co_await m_stores.ledgers.hasStrongServerConfirmationForSyncItem(syncId);
        if (!strong) {
            co_await m_stores.ledgers.invalidateWeakSyncAcknowledgement(syncId);
            co_return false;
        }
        sync_push::log({{"event", "SYNC_ALREADY_STRONGLY_ACKED"}, {"sync_id", toStd(syncId)}, {"timestamp", sync_push::timestamp()}});
        co_await m_stores.queue.markSyncItemSynced(syncId);
        co_return true;
    } catch (...) {
        logSwallowedFailure("SYNC_ACK_CHECK_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    co_return false;
}

bool SyncPushRound::notDueYet(const SyncItem& queued)
{
    // An item without a due time may go at once, and so may one whose time cannot be parsed. The
    // comparison is strict: an item due at 10:05 waits at 10:04 and goes at 10:05 exactly.
    if (!queued.availableAt || queued.availableAt->isEmpty())
        return false;
    const auto due = SyncTime::safeParseUtc(*queued.availableAt);
    return due && *due > Clock::instance().now();
}

std::optional<QString> SyncPushRound::knownType(const SyncItem& queued)
{
    const auto mapped = normalizeSyncType(queued.type);
    if (!mapped) {
        // An unknown type is logged and announced, but its queue row is left as it is, so the item
        // can come up again in a later round.
        qDebug().noquote() << "SYNC_UNKNOWN_TYPE => " + queued.type;
        sync_push::log({{"event", "SYNC_UNKNOWN_TYPE"},
                        {"reason", "unknown_type"},
                        {"sync_id", toStd(queued.id)},
                        {"item_type", toStd(queued.type)},
                        {"payload", clean(queued.payload)},
                        {"timestamp", sync_push::timestamp()}});
        SyncEventBus::emitError(QStringLiteral("Type inconnu: ") + queued.type, Json{{"item", queued.toMap()}});
        return std::nullopt;
    }
    sync_push::log({{"event", "SYNC_ITEM_SELECTED_FOR_PUSH"},
                    {"sync_id", toStd(queued.id)},
                    {"raw_type", toStd(queued.type)},
                    {"type", toStd(*mapped)},
                    {"action", toStd(queued.action)},
                    {"local_id", toStd(queued.localId)},
                    {"entity_uuid", optionalJson(queued.entityUuid)},
                    {"status", toStd(queued.status)},
                    {"timestamp", sync_push::timestamp()}});
    return mapped;
}

// The payload with the type's uuid key filled, `updated_at` set and the version raised.
Json SyncPushRound::workingCopy(const SyncItem& queued, const QString& type, const QString& uuidKey)
{
    // A payload that is not an object is replaced by an empty one, and its identity then comes
    // from the queue row. The changes below are made to this copy and leave queued.payload alone.
    Json working = queued.payload.is_object() ? queued.payload : Json::object();
    if (!uuidKey.isEmpty()) {
        QString uuid;
        for (const char* key : uuidSources(type)) {
            uuid = SyncEngine::firstNonEmpty({valueOrNull(working, key)});
            if (!uuid.isEmpty())
                break;
        }
        // Used when no listed key holds a value. The local id comes last, so an entity that has no
        // uuid yet still goes out under an identifier the device knows.
        if (uuid.isEmpty())
            uuid = SyncEngine::firstNonEmpty(
                {optionalJson(queued.entityUuid), valueOrNull(working, "entity_uuid"), toStd(queued.localId)});
        working[toStd(uuidKey)] = toStd(uuid);
        // Movements and both depense types also carry the uuid as entity_uuid. A value already
        // there is kept, even if it differs from the type's own key.
        if ((isMovement(type) || type.startsWith(QLatin1String("depense"))) && valueOrNull(working, "entity_uuid").is_null())
            working["entity_uuid"] = toStd(uuid);
    }
    if (valueOrNull(working, "updated_at").is_null())
        working["updated_at"] = toStd(SyncTime::nowUtcIso());
    // Raised on the copy at each push, so a payload holding version 3 goes out as 4.
    working["version"] = lenientInt(valueOrNull(working, "version")) + 1;
    return working;
}

// True when the item is already applied here or already on the server: it is
// then marked synced and not sent. A check that cannot tell lets the item go.
QCoro::Task<bool> SyncPushRound::alreadyOnServer(const Item& item)
{
    const QString syncId = item.queued.id;
    const Json& working = item.working;
    using DuplicateCheck = std::function<QCoro::Task<std::optional<Json>>()>;
    // Runs one check. A check returns the log entry of the duplicate it found, or nothing. If the
    // check or the marking throws, the failure is logged under failedEvent and the answer is
    // false, so the next check still gets its turn.
    const auto skippedAsDuplicate = [this, &syncId](DuplicateCheck check, const char* failedEvent) -> QCoro::Task<bool> {
        try {
            const std::optional<Json> found = co_await check();
            if (!found)
                co_return false;
            sync_push::log(*found);
            co_await m_stores.queue.markSyncItemSynced(syncId);
            co_return true;
        } catch (...) {
            logSwallowedFailure(failedEvent, toStd(currentExceptionMessage()).c_str());
            co_return false;
        }
    };

    // The checks capture locals by reference. That holds because each one is awaited to its end
    // before this coroutine goes on.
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
                       {"timestamp", sync_push::timestamp()}};
    };
    if (co_await skippedAsDuplicate(std::move(appliedOperation), "SYNC_OPERATION_APPLIED_CHECK_FAILED"))
        co_return true;

    if (isMovement(item.type)) {
        DuplicateCheck appliedMovement = [&]() -> QCoro::Task<std::optional<Json>> {
            const QString movementUuid = fieldText(valueOrNull(working, "mouvement_uuid"));
            bool applied = false;
            if (!movementUuid.isEmpty())
                applied = co_await SyncIdempotencyService::instance().movementAlreadyApplied(movementUuid);
            if (!applied)
                co_return std::nullopt;
            std::optional<Json> record;
            const QString resource = item.type == QLatin1String("stock_movement") ? QStringLiteral("stock_movements")
                                                                                  : QStringLiteral("caisse_movements");
            try {
                record = co_await EntityResolver::findByEntityUuid(resource, movementUuid);
            } catch (...) {
                logSwallowedFailure("SYNC_MOVEMENT_RECORD_LOOKUP_FAILED", toStd(currentExceptionMessage()).c_str());
                record.reset();
            }
            // The applied mark alone does not close a movement, since it says nothing about the
            // server. The local record must also be "synced", in any letter case, or hold a
            // server_id that is a non-empty string. A movement marked applied but still "pending"
            // with an empty server_id is therefore sent, as is one whose record cannot be found.
            const bool onServer =
                record && (fieldText(valueOrNull(*record, "sync_status")).toLower() == QLatin1String("synced")
                           || (valueOrNull(*record, "server_id").is_string()
                               && !fieldText(valueOrNull(*record, "server_id")).isEmpty()));
            if (!onServer) {
                sync_push::log({{"event", "SYNC_OUTGOING_MOVEMENT_PENDING_DESPITE_APPLIED_MARK"},
                                {"mouvement_uuid", toStd(movementUuid)},
                                {"sync_id", toStd(syncId)},
                                {"timestamp", sync_push::timestamp()}});
                co_return std::nullopt;
            }
            co_return Json{{"event", "DUPLICATE_MOVEMENT_SKIPPED"},
                           {"mouvement_uuid", toStd(movementUuid)},
                           {"sync_id", toStd(syncId)},
                           {"reason", "already_applied_and_not_pending"}};
        };
        if (co_await skippedAsDuplicate(std::move(appliedMovement), "SYNC_MOVEMENT_APPLIED_CHECK_FAILED"))
            co_return true;
    }

    if (const QString resource = duplicateCheckResource(item.type); !resource.isEmpty()) {
        DuplicateCheck onServer = [&]() -> QCoro::Task<std::optional<Json>> {
            const QString uuid = fieldText(valueOrNull(working, toStd(item.uuidKey).c_str()));
            if (uuid.isEmpty())
                co_return std::nullopt;
            const auto record = co_await EntityResolver::findByEntityUuid(resource, uuid);
            // Either sign is enough here: a server_id, or a status of "synced". A record with
            // neither, or no record at all, lets the item go on.
            if (!record || (fieldText(valueOrNull(*record, "server_id")).isEmpty()
                            && fieldText(valueOrNull(*record, "sync_status")).toLower() != QLatin1String("synced")))
                co_return std::nullopt;
            co_return Json{{"event", "DUPLICATE_SKIPPED_ENTITY"},
                           {"resource", toStd(resource)},
                           {"entity_uuid", toStd(uuid)},
                           {"sync_id", toStd(syncId)},
                           {"timestamp", sync_push::timestamp()}};
        };
        if (co_await skippedAsDuplicate(std::move(onServer), "SYNC_ENTITY_SYNCED_CHECK_FAILED"))
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> SyncPushRound::completeForType(Item& item)
{
    // The resolver is given the payload with its other product keys still in place; they are
    // erased afterwards, so that produit_uuid is what names the product in the request.
    if (item.type == QLatin1String("stock_movement")) {
        QString product;
        try {
            product = co_await ProductKeyResolver::resolveCanonicalProductUuid(item.working);
        } catch (...) { // unresolved: the item keeps the product key it has
            product.clear();
        }
        if (!product.isEmpty())
            item.working["produit_uuid"] = toStd(product);
        for (const char* key : {"produit_id", "product_id", "produit_client_uuid"})
            item.working.erase(key);
    }
    if (item.type == QLatin1String("sale"))
        co_return co_await completeSale(item);
    co_return true;
}

// A sale waits for its client, register and products, names a register and
// sends only valid lines.
QCoro::Task<bool> SyncPushRound::completeSale(Item& item)
{
    const QString syncId = item.queued.id;
    Json& working = item.working;
    bool canSync = true;
    try {
        // A check that throws counts as a yes: the sale is held back on a clear no, not on a
        // failed lookup.
        canSync = co_await canSyncSale(working);
    } catch (...) { // the check logs its own failures
        canSync = true;
    }
    if (!canSync) {
        co_await m_stores.queue.markSyncItemBlocked(syncId);
        co_return false;
    }
    // A register made of blanks counts as missing.
    if (EntityResolver::resolveCaisseUuid(working).value_or(QString()).trimmed().isEmpty()) {
        QString caisse;
        // A session that is still loading is not asked or loaded a second time. The uuid stays
        // empty and the sale is blocked as CAISSE_REQUIRED.
        if (!PosSession::isInitializing())
            caisse = co_await posCaisseUuid();
        if (caisse.isEmpty()) {
            co_await m_stores.queue.markSyncItemBlocked(syncId, QStringLiteral("CAISSE_REQUIRED"));
            SyncEventBus::emitError(QStringLiteral("POS_BLOCKED_NO_CAISSE"), Json{{"local_id", toStd(item.queued.localId)}});
            co_return false;
        }
        working["caisse_uuid"] = toStd(caisse);
        // Keeps the chosen register with the local sale. This happens before the lines are
        // normalised, so the stored payload still has its prices and full lines. The push does not
        // depend on the write, as the working copy already names the register.
        std::function<QCoro::Task<>()> write = [this, &item]() -> QCoro::Task<> {
            co_await m_stores.entities.updateEntityPayload(item.queued.localId, item.working);
        };
        co_await runBestEffortAsync("SYNC_SALE_CAISSE_WRITE_FAILED", std::move(write));
    }

    std::optional<LineFault> fault;
    try {
        fault = co_await normaliseSaleLines(working);
    } catch (...) {
        // A throw is not a fault of the sale: it goes on with the lines it had, since they are
        // replaced only at the end of the check.
        logSwallowedFailure("SYNC_SALE_LINES_CHECK_FAILED", toStd(currentExceptionMessage()).c_str());
        fault.reset();
    }
    if (fault) {
        co_await m_stores.queue.markSyncItemBlocked(syncId, fault->reason);
        sync_push::log({{"event", "SYNC_SALE_BLOCKED_INVALID_LINES"},
                        {"sync_id", toStd(syncId)},
                        {"sale_uuid", valueOrNull(working, "sale_uuid")},
                        {"reason", toStd(fault->reason)},
                        {"timestamp", sync_push::timestamp()}});
        co_return false;
    }
    co_return true;
}

// Must run after completeForType, because the data is copied here and later changes to the working
// payload would not reach the chunk.
void SyncPushRound::buildChunkItem(Item& item) const
{
    const QString syncId = item.queued.id;
    const Json& working = item.working;
    Json chunk{{"sync_id", toStd(syncId)},
               {"type", toStd(item.type)},
               {"action", toStd(item.queued.action)},
               {"device_id", toStd(m_deviceId)},
               {"data", working}};
    if (!item.uuidKey.isEmpty()) {
        // The uuid is repeated beside the data, under the type's own key, with the queue row's
        // entity uuid and then the local id as fallbacks.
        const QString uuid = SyncEngine::firstNonEmpty(
            {valueOrNull(working, toStd(item.uuidKey).c_str()), item.entityUuid, toStd(item.queued.localId)});
        chunk[toStd(item.uuidKey)] = toStd(uuid);
    }
    // pushItem does not catch an exception from here: it would reach run() and end the round.
    validateChunkItem(chunk);
    sync_push::log({{"event", "SYNC_CHUNK_ITEM_READY"},
                    {"sync_id", toStd(syncId)},
                    {"type", toStd(item.type)},
                    {"entity_uuid", valueOrNull(working, "entity_uuid")},
                    {"depense_uuid", valueOrNull(working, "depense_uuid")},
                    {"depense_categorie_uuid", valueOrNull(working, "depense_categorie_uuid")},
                    {"caisse_uuid", valueOrNull(working, "caisse_uuid")},
                    {"timestamp", sync_push::timestamp()}});
    item.chunk = std::move(chunk);
}

// Two ways of not sending: when prepareSendable returns nothing, this method logs it and leaves
// the queue row alone; when it throws a std::exception, the row is blocked as prepare_send_error.
// The blocking stands after the handler because it needs a co_await.
QCoro::Task<std::optional<Json>> SyncPushRound::sendableChunkItem(const Item& item)
{
    const QString syncId = item.queued.id;
    QString prepareError;
    try {
        std::optional<Json> prepared = co_await prepareSendable(syncId, item.type, item.chunk);
        if (!prepared) {
            sync_push::log({{"event", "SYNC_ITEM_NOT_SENDABLE"},
                            {"sync_id", toStd(syncId)},
                            {"type", toStd(item.type)},
                            {"reason", "prepare_returned_null"},
                            {"timestamp", sync_push::timestamp()}});
        }
        co_return prepared;
    } catch (const std::exception& error) { // logged just below, the item blocked
        prepareError = QString::fromUtf8(error.what());
    }
    co_await m_stores.queue.markSyncItemBlocked(syncId, QStringLiteral("prepare_send_error"));
    sync_push::log({{"event", "SYNC_PREPARE_SEND_ERROR"},
                    {"sync_id", toStd(syncId)},
                    {"type", toStd(item.type)},
                    {"error", toStd(prepareError)},
                    {"timestamp", sync_push::timestamp()}});
    co_return std::nullopt;
}

// Sends one item and settles its row by the outcome: not sent, sent but unanswered, refused,
// accepted, or failed by an exception. The first two and the last end the round; for the other two
// the method reading the answer decides.
QCoro::Task<std::optional<Json>> SyncPushRound::send(Item& item, Json prepared)
{
    const QString syncId = item.queued.id;
    runBestEffort("SYNC_ITEM_START_EVENT_FAILED", [&] {
        SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_start"),
                                        Json{{"sync_id", toStd(syncId)}, {"type", toStd(item.type)},
                                             {"local_id", toStd(item.queued.localId)}}});
    });
    // Marked before the request goes out, so that the row shows as processing while the answer is
    // awaited. A failed mark does not hold the request back.
    std::function<QCoro::Task<>()> processing = [this, syncId]() -> QCoro::Task<> {
        const QStringList ids{syncId};
        co_await m_stores.queue.markSyncItemsProcessing(ids);
    };
    co_await runBestEffortAsync("SYNC_ITEM_PROCESSING_MARK_FAILED", std::move(processing));

    const Json request{{"device_id", toStd(m_deviceId)}, {"items", Json::array({std::move(prepared)})}};
    QString error;
    try {
        sync_push::log({{"event", "SYNC_HTTP_SEND_ITEM"},
                        {"endpoint", pushEndpoint()},
                        {"sync_id", toStd(syncId)},
                        {"type", toStd(item.type)},
                        {"request", clean(request)},
                        {"timestamp", sync_push::timestamp()}});
        SyncSendResult outcome = co_await m_transport.send(request);
        if (!outcome.sent) {
            // Nothing left the device: the item keeps its attempts and its due time.
            sync_push::log({{"endpoint", pushEndpoint()}, {"reason", "not_sent"}, {"request", clean(request)}, {"items_count", 1}});
            co_await m_stores.queue.returnProcessingSyncItemToPending(syncId);
            co_return failed(m_sent, QStringLiteral("no_response"));
        }
        // The request did leave the device, so the server may have acted on it. This goes through
        // handleFailure, unlike the unsent case above, though the caller gets the same
        // no_response.
        if (!outcome.response) {
            sync_push::log({{"endpoint", pushEndpoint()}, {"reason", "no_response"}, {"request", clean(request)}, {"items_count", 1}});
            co_await handleFailure(item.queued, QStringLiteral("No response from server"));
            co_return failed(m_sent, QStringLiteral("no_response"));
        }
        const int status = outcome.response->statusCode;
        // 200 and 201 alone count as accepted; another status, 204 included, is read as a refusal.
        if (status != 200 && status != 201)
            co_return co_await readRefusedAnswer(item, status, outcome.response->body, request);

        const Json body = parseJsonLenient(outcome.response->body);
        // The throw lands in the handler below, so an unreadable answer is treated as a failed
        // send, like an exception from the transport.
        if (!body.is_object())
            throw std::runtime_error("Invalid sync response: not a JSON object");
        sync_push::log({{"event", "SYNC_HTTP_RESPONSE_ITEM"},
                        {"endpoint", pushEndpoint()},
                        {"sync_id", toStd(syncId)},
                        {"type", toStd(item.type)},
                        {"status", status},
                        {"response", clean(body)},
                        {"timestamp", sync_push::timestamp()}});
        // Awaited inside the try block on purpose: returning the task unawaited would let errors
        // in reading the answer escape the handling below.
        co_return co_await readAcceptedAnswer(item, body);
    } catch (const std::exception& caught) { // logged just below
        error = QString::fromUtf8(caught.what());
    } catch (...) { // logged just below
        error = QStringLiteral("unknown error");
    }
    sync_push::log({{"endpoint", pushEndpoint()},
                    {"reason", "exception"},
                    {"request", clean(Json{{"device_id", toStd(m_deviceId)}, {"items", Json::array({item.chunk})}})},
                    {"error", toStd(error)}});
    co_await handleFailure(item.queued, error);
    co_return failed(m_sent, error);
}

QCoro::Task<> SyncPushRound::notifySynced()
{
    if (m_synced.empty() || !m_itemsSynced)
        co_return;
    std::function<QCoro::Task<>()> notify = [this]() -> QCoro::Task<> {
        // The list is emptied before the callback is awaited, so a callback that fails or a second
        // call cannot announce the same items twice.
        std::vector<SyncedItem> synced = std::exchange(m_synced, {});
        co_await m_itemsSynced(std::move(synced));
    };
    co_await runBestEffortAsync("SYNC_ITEM_SYNCED_NOTICE_FAILED", std::move(notify));
}
