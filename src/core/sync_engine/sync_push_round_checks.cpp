/*
 * Decides whether queued items may go out in a push, and rewrites movements so that they can.
 * `validateChunkItem` throws when an item does not carry exactly the one id key its type expects.
 * `canSyncSale` answers false while the client, caisse or a product of the sale is itself still in
 * the queue, searching it through `hasPending`. `prepareSendable` returns the payload to send, or
 * marks the item blocked with a reason and returns nothing. Failures inside the last two are
 * logged rather than thrown.
 */
#include "core/sync_engine/sync_push_round.h"

#include "core/db/sync_queue_store.h"
#include "core/sync/entity_resolver.h"
#include "core/sync/product_key_resolver.h"
#include "core/sync/sync_event_bus.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_push_support.h"
#include "core/utils/exception_text.h"

#include <stdexcept>

namespace {

// "lignes" wins when both keys are present, and is also the answer when neither is. The caller
// therefore still has to check that the key exists.
QString saleLinesKey(const Json& data)
{
    if (data.contains("lignes"))
        return QStringLiteral("lignes");
    if (data.contains("lines"))
        return QStringLiteral("lines");
    return QStringLiteral("lignes");
}

// The first non-null of the keys, as trimmed text; "" when none.
QString saleKeyText(const Json& map, std::initializer_list<const char*> keys)
{
    // The first non-null value decides even when it is blank: {"caisse_uuid": " ", "caisseUuid":
    // "c1"} gives "", not "c1".
    const Json* value = map.is_object() ? firstNonNull(map, keys) : nullptr;
    return value ? sync_push::fieldText(*value).trimmed() : QString();
}

// `dependency` and `error` are left out of the record when absent, not written as null. A missing
// dependency of "product_uuid" means that the product could not be identified; "product" means
// that it is known but still queued.
void logDependency(const QString& saleUuid, const char* missing, const std::optional<QString>& dependency,
                   const std::optional<QString>& error = std::nullopt)
{
    Json record{{"reason", "sync_blocked_dependency"}, {"sale_uuid", toStd(saleUuid)}, {"missing_dependency", missing}};
    if (dependency)
        record["dependency_uuid"] = toStd(*dependency);
    if (error)
        record["error"] = toStd(*error);
    SyncFileLogger::logFailure(record);
}

void emitDependency(const QString& saleUuid, const char* missing, const QString& dependency)
{
    SyncEventBus::emitError(QStringLiteral("SYNC_BLOCKED_DEPENDENCY: %1 pending").arg(QLatin1String(missing)),
                            Json{{"sale_uuid", toStd(saleUuid)},
                                 {"missing_dependency", missing},
                                 {"dependency_uuid", toStd(dependency)}});
}

// An entry matches in three ways: the uuid is in its `dependsOn` list, it is the value of a
// top-level payload field, or it is the entry's own `localId`. Payload keys are not looked at, so
// {"client_uuid": "c1"} and {"parent": "c1"} both match "c1".
bool entryNames(const SyncQueueEntry& entry, const QString& uuid)
{
    const std::string wanted = toStd(uuid);
    if (entry.dependsOn) {
        // `dependsOn` holds JSON as text. Text that does not parse to an array counts as no match
        // here, and the payload and `localId` are still tried.
        const Json list = parseJsonLenient(toStd(*entry.dependsOn));
        if (list.is_array()) {
            for (const Json& element : list) {
                if (!element.is_null() && valueText(element) == wanted)
                    return true;
            }
        }
    }
    if (entry.payload.is_object()) {
        for (const auto& [key, value] : entry.payload.items()) {
            if (!value.is_null() && valueText(value) == wanted)
                return true;
        }
    }
    return entry.localId == uuid;
}

} // namespace

void SyncPushRound::validateChunkItem(const Json& chunkItem)
{
    const QString type = chunkItem.is_object() && chunkItem.contains("type") ? sync_push::fieldText(chunkItem.at("type")) : QString();
    const QString expected = SyncEngine::uuidKeyForType(type);
    // A type without an expected key is accepted unchecked, so the rules below bind only the types
    // known to `uuidKeyForType`.
    if (expected.isEmpty())
        return;
    QStringList found;
    for (const char* key : {"client_uuid", "produit_uuid", "caisse_uuid", "sale_uuid", "mouvement_uuid",
                            "depense_categorie_uuid", "depense_uuid"}) {
        // Presence alone counts, so a key holding null is still found. An item with both
        // client_uuid and sale_uuid fails with "has client_uuid, sale_uuid", in the order of this
        // list.
        if (chunkItem.contains(key))
            found << QString::fromLatin1(key);
    }
    if (found.isEmpty())
        throw std::runtime_error(toStd(QStringLiteral("MISSING_SYNC_ID_FOR_TYPE: ") + type));
    if (found.size() > 1)
        throw std::runtime_error(
            toStd(QStringLiteral("MULTIPLE_SYNC_IDS_FOR_TYPE: %1 has %2").arg(type, found.join(QStringLiteral(", ")))));
    // `found` holds exactly one key from here on, since the two checks above have ruled out none
    // and several.
    if (found.front() != expected)
        throw std::runtime_error(
            toStd(QStringLiteral("INVALID_SYNC_ID_FOR_TYPE: %1 expected %2 got %3").arg(type, expected, found.front())));
}

QCoro::Task<> SyncPushRound::block(const QString& syncId, const QString& reason)
{
    co_await m_stores.queue.markSyncItemBlocked(syncId, reason);
}

// The due items of a type are read once per sale check, not once per line.
QCoro::Task<bool> SyncPushRound::hasPending(const QString& type, const QString& uuid,
                                            std::map<QString, std::vector<SyncQueueEntry>>& read)
{
    // `read` belongs to the calling `canSyncSale` and is shared by its client, caisse and product
    // checks. The search covers only the entries the store returned for this type, at most as many
    // as `kLimit` asks for.
    try {
        auto found = read.find(type);
        if (found == read.end()) {
            auto entries = co_await m_stores.queue.getPendingSyncItems(kLimit, type);
            // Stored only after the read has succeeded. When the read throws, nothing is cached
            // and the next check of the same type queries the queue again.
            found = read.emplace(type, std::move(entries)).first;
        }
        for (const SyncQueueEntry& entry : found->second) {
            if (entryNames(entry, uuid))
                co_return true;
        }
    } catch (...) {
        // A failed lookup falls through to false, so an unreadable queue does not hold the sale
        // back.
        logSwallowedFailure("SYNC_PENDING_CHECK_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    co_return false;
}

QCoro::Task<bool> SyncPushRound::canSyncSale(Json data)
{
    // Used only to label the log records and events; an empty value does not stop the check.
    const QString saleUuid = saleKeyText(data, {"sale_uuid"});
    std::map<QString, std::vector<SyncQueueEntry>> read;
    try {
        if (const auto client = EntityResolver::resolveClientUuid(data); client && !client->isEmpty()) {
            const bool pending = co_await hasPending(QStringLiteral("client"), *client, read);
            if (pending) {
                logDependency(saleUuid, "client", *client);
                emitDependency(saleUuid, "client", *client);
                co_return false;
            }
        }
        if (const auto caisse = EntityResolver::resolveCaisseUuid(data); caisse && !caisse->isEmpty()) {
            const bool pending = co_await hasPending(QStringLiteral("caisse"), *caisse, read);
            if (pending) {
                logDependency(saleUuid, "caisse", *caisse);
                emitDependency(saleUuid, "caisse", *caisse);
                co_return false;
            }
        }
        const auto lines = data.find(toStd(saleLinesKey(data)));
        // A sale without an array of lines has no products to wait for, so passing the client and
        // caisse checks is enough.
        if (lines == data.end() || !lines->is_array())
            co_return true;
        const Json copy = *lines;
        for (const Json& line : copy) {
            if (!line.is_object())
                continue;
            try {
                const QString product = co_await ProductKeyResolver::resolveCanonicalProductUuid(line);
                if (product.isEmpty()) {
                    // An unidentified product holds the sale back, but is only logged: there is no
                    // uuid to put in a bus event.
                    logDependency(saleUuid, "product_uuid", std::nullopt);
                    co_return false;
                }
                const bool pending = co_await hasPending(QStringLiteral("product"), product, read);
                if (pending) {
                    logDependency(saleUuid, "product", product);
                    emitDependency(saleUuid, "product", product);
                    co_return false;
                }
            } catch (const std::exception& error) { // logged as a blocked dependency
                // An exception while resolving a product blocks the sale, whereas a failure caught
                // by the outer handler lets it through. Moving code from one `try` to the other
                // therefore changes the verdict.
                logDependency(saleUuid, "product_uuid", std::nullopt, QString::fromUtf8(error.what()));
                co_return false;
            }
        }
    } catch (...) {
        logSwallowedFailure("SYNC_SALE_DEPENDENCY_CHECK_FAILED", toStd(currentExceptionMessage()).c_str());
        co_return true;
    }
    co_return true;
}

// An empty result means "do not send this item now". Types other than the two movements come back
// unchanged. For a movement, the referenced product or caisse must have a server id; that id is
// only tested for, and the payload carries the uuid.
QCoro::Task<std::optional<Json>> SyncPushRound::prepareSendable(QString syncId, QString type, Json chunkItem)
{
    try {
        Json copy = chunkItem;
        std::optional<Json> data;
        if (copy.is_object() && copy.contains("data") && copy.at("data").is_object())
            data = copy.at("data");

        if (type == QLatin1String("stock_movement")) {
            // The reason is the same as for an unresolved product below: without a data object
            // there is nothing to read a product from.
            if (!data) {
                co_await block(syncId, QStringLiteral("missing_produit_uuid"));
                co_return std::nullopt;
            }
            QString product;
            try {
                product = co_await ProductKeyResolver::resolveCanonicalProductUuid(*data);
            } catch (...) { // no product: the item is blocked just below
                product.clear();
            }
            if (product.isEmpty()) {
                co_await block(syncId, QStringLiteral("missing_produit_uuid"));
                co_return std::nullopt;
            }
            const auto serverId = co_await EntityResolver::resolveServerId(QStringLiteral("product"), product);
            if (!serverId) {
                // The product is known here but has no server id yet, hence a reason of its own,
                // distinct from a missing uuid.
                co_await block(syncId, QStringLiteral("waiting_product_mapping"));
                co_return std::nullopt;
            }
            (*data)["produit_uuid"] = toStd(product);
            // With the canonical uuid written, the other product references are dropped so that
            // they cannot contradict it. For example, {"produit_id": 5, "qty": 2} resolved to "p1"
            // becomes {"produit_uuid": "p1", "qty": 2}.
            for (const char* key : {"produit_client_uuid", "produit_id", "product_id"})
                data->erase(key);
            copy["data"] = std::move(*data);
            co_return copy;
        }

        if (type == QLatin1String("caisse_movement")) {
            if (!data) {
                co_await block(syncId, QStringLiteral("missing_caisse_uuid"));
                co_return std::nullopt;
            }
            QString caisse = saleKeyText(*data, {"caisse_uuid", "caisseUuid", "caisse_client_uuid", "caisseClientUuid"});
            // The nested object is a fallback for when the flat keys give nothing: {"caisse":
            // {"client_uuid": "k7"}} yields "k7", which is then written to the top-level
            // caisse_uuid.
            if (caisse.isEmpty() && data->contains("caisse") && data->at("caisse").is_object())
                caisse = saleKeyText(data->at("caisse"), {"caisse_uuid", "caisseUuid", "client_uuid", "clientUuid"});
            if (caisse.isEmpty()) {
                co_await block(syncId, QStringLiteral("missing_caisse_uuid"));
                co_return std::nullopt;
            }
            const auto serverId = co_await EntityResolver::resolveServerId(QStringLiteral("caisse"), caisse);
            if (!serverId) {
                co_await block(syncId, QStringLiteral("waiting_caisse_mapping"));
                co_return std::nullopt;
            }
            (*data)["caisse_uuid"] = toStd(caisse);
            for (const char* key : {"caisse_client_uuid", "caisse_id", "caisseId"})
                data->erase(key);
            copy["data"] = std::move(*data);
            co_return copy;
        }
        co_return copy;
    } catch (...) {
        logSwallowedFailure("SYNC_PREPARE_ITEM_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    // Runs after the handler because C++ does not allow `co_await` inside a catch block. It is
    // also reached when one of the `block` calls above threw, so this second write may fail too
    // and has its own `try`.
    try {
        co_await block(syncId, QStringLiteral("prepare_error"));
    } catch (...) {
        // The item stays as it was; the next round examines it again.
    }
    co_return std::nullopt;
}
