/*
 * Gives the stored copies of one client or cash register a single canonical UUID and points other
 * records at it. One read of the kind's records yields the alias map, and that same map then
 * drives the rewrites of entities, queued items and the selected register, in that order. The
 * queue step also needs the records themselves, to tell which UUIDs the server has numbered.
 * Clients and registers share this path through per-kind lists of keys; only the business key and
 * the preference step branch on the kind.
 */
#include "core/sync/entity_uuid_alias_service.h"

#include "core/db/alias_repair_store.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/preferences_store.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <array>
#include <vector>

namespace {

using Kind = EntityUuidAliasService::EntityAliasKind;

// What differs between the two kinds. `identityKeys` is an order of preference, where the first
// usable value names the record itself. `fields` are references to such a record, and each of them
// is tried; `nestedKeys` are the keys under which a payload may embed the whole record.
struct KindLists {
    const char* resource;
    const char* queueType;
    std::vector<const char*> identityKeys;
    std::vector<const char*> fields;
    std::vector<const char*> nestedKeys;
    const char* logPrefix;
};

const KindLists kClient = {"clients",
                           "client",
                           {"client_uuid", "clientUuid", "entity_uuid", "uuid"},
                           {"client_uuid", "clientUuid", "client_id", "clientId", "customer_uuid", "customerUuid"},
                           {"client", "customer"},
                           "CLIENT"};
// A movement between registers can name two of them, so the from/to and source/dest fields are
// listed one by one and each is folded on its own.
const KindLists kCaisse = {"caisses",
                           "caisse",
                           {"caisse_uuid", "caisseUuid", "entity_uuid", "uuid"},
                           {"caisse_uuid", "caisseUuid", "caisse_id", "caisseId", "caisse_client_uuid",
                            "from_caisse_uuid", "to_caisse_uuid", "source_caisse_uuid", "dest_caisse_uuid"},
                           {"caisse", "cashbox"},
                           "CAISSE"};

// Lists whose elements can hold references of their own, such as the payments inside a sale.
constexpr std::array<const char*, 5> kListKeys = {"lignes", "lines", "items", "paiements", "payments"};
const QStringList kRewrittenResources = {"sales",           "factures",       "payments",         "paiements",
                                         "caisse_movements", "cash_movements", "caisse_mouvements"};
// Used three times in the queue step: to find the kind's own items, as the statuses given to the
// quarantine, and for the rewrite of references.
const QStringList kQueueStatuses = {"pending", "waiting_dependency", "blocked", "failed", "error"};
constexpr const char* kSelectedCaissePreference = "pos_selected_caisse_uuid";

const KindLists& listsOf(Kind kind)
{
    return kind == Kind::client ? kClient : kCaisse;
}

// A payload value as trimmed, lower-case text; a second key only when the first is absent or null.
QString partOf(const Json& payload, std::initializer_list<const char*> keys)
{
    // A first key that is present but blank still decides: {"telephone": "", "phone": "0612"}
    // gives an empty text, and `phone` is not consulted.
    const Json* value = firstNonNull(payload, keys);
    return value ? UuidAliasRecord::lowerText(*value) : QString();
}

} // namespace

EntityUuidAliasService& EntityUuidAliasService::instance()
{
    return processInstance<EntityUuidAliasService>();
}

// Unlike partOf, this goes on past a blank value: {"client_uuid": " ", "uuid": "AB"} gives "ab".
// The row's own UUID is the last resort, and an empty result means that the record cannot be
// identified.
QString EntityUuidAliasService::_extractUuid(Kind kind, const Json& payload, const Json& rowEntityUuid)
{
    for (const char* key : listsOf(kind).identityKeys) {
        const auto it = payload.find(key);
        if (it == payload.end())
            continue;
        const QString text = UuidAliasRecord::lowerText(*it);
        if (!text.isEmpty())
            return text;
    }
    return UuidAliasRecord::lowerText(rowEntityUuid);
}

// Two records with the same key count as copies of one another. The prefix keeps the kinds of
// evidence apart, so a telephone can never match a name with the same text.
QString EntityUuidAliasService::_businessKey(Kind kind, const Json& payload, const QString& uuid)
{
    const QString name = partOf(payload, {"nom", "name"});
    if (kind == Kind::client) {
        const QString phone = partOf(payload, {"telephone", "phone"});
        const QString email = partOf(payload, {"email"});
        // The strongest detail decides alone: two clients with telephone "0612" both get
        // "tel:0612", even when their names and e-mails differ.
        if (!phone.isEmpty())
            return QStringLiteral("tel:") + phone;
        if (!email.isEmpty())
            return QStringLiteral("email:") + email;
        if (!name.isEmpty())
            return QStringLiteral("nom:") + name;
        // With no detail to compare, the UUID itself is the key. An empty key here would group
        // unrelated blank clients as copies of one another.
        return QStringLiteral("uuid:") + uuid;
    }
    const QString code = partOf(payload, {"code"});
    // Code and name must both agree when both are present. Code "c1" with name "main" gives
    // "code:c1|nom:main", while a copy holding only the code gives "code:c1" and is not grouped
    // with it.
    if (!code.isEmpty() && !name.isEmpty())
        return QStringLiteral("code:%1|nom:%2").arg(code, name);
    if (!code.isEmpty())
        return QStringLiteral("code:") + code;
    if (!name.isEmpty())
        return QStringLiteral("nom:") + name;
    return QStringLiteral("uuid:") + uuid;
}

QCoro::Task<std::vector<UuidAliasRecord>> EntityUuidAliasService::_records(Kind kind)
{
    std::vector<Json> rows;
    // The lambda fills `rows` by reference; this holds because it is awaited to its end before
    // this coroutine goes on.
    std::function<QCoro::Task<>()> read = [&]() -> QCoro::Task<> {
        rows = co_await LocalDatabase::instance().entities().getEntitiesByResource(listsOf(kind).resource);
    };
    // A failed read leaves `rows` empty, which gives an empty alias map, so a repair then stops
    // without rewriting anything.
    co_await runBestEffortAsync("UUID_ALIAS_MAP_READ_FAILED", std::move(read));

    std::vector<UuidAliasRecord> records;
    for (const Json& row : rows) {
        const Json& payload = row.at("payload");
        if (!payload.is_object())
            continue;
        const QString uuid = _extractUuid(kind, payload, row.value("entity_uuid", Json()));
        // Without a UUID the record can be neither an alias nor a canonical copy.
        if (uuid.isEmpty())
            continue;
        records.push_back(UuidAliasRecord::of(uuid, _businessKey(kind, payload, uuid), payload,
                                              row.value("server_id", Json()), row.value("entity_uuid", Json()),
                                              row.value("updated_at", Json())));
    }
    co_return records;
}

QCoro::Task<EntityUuidAliasService::AliasMap> EntityUuidAliasService::buildAliasMap(Kind kind)
{
    const std::vector<UuidAliasRecord> records = co_await _records(kind);
    // The predicate accepts every text, so UUIDs of clients and registers are not checked for form
    // here, whereas the product service passes a validity check.
    co_return UuidAliasRecord::aliasMapOf(records, [](const QString&) { return true; });
}

// Rewrites in place and tells whether anything changed. Direct fields come first, then embedded
// maps, then list elements; the last two call this function again, so a reference deeper down gets
// the same treatment.
bool EntityUuidAliasService::_rewritePayload(Kind kind, Json& payload, const AliasMap& aliasMap)
{
    const KindLists& lists = listsOf(kind);
    bool changed = false;
    // The call stands to the left of `||` so that it runs even after an earlier field has changed.
    // The other way round, the first hit would leave the later fields with their old UUIDs.
    for (const char* field : lists.fields)
        changed = UuidAliasRecord::rewriteField(payload, field, aliasMap) || changed;
    const UuidAliasRecord::PayloadRewrite nested = [kind, &aliasMap](Json& inner) {
        return _rewritePayload(kind, inner, aliasMap);
    };
    for (const char* key : lists.nestedKeys)
        changed = UuidAliasRecord::rewriteNested(payload, key, nested) || changed;
    for (const char* key : kListKeys)
        changed = UuidAliasRecord::rewriteListElements(payload, key, nested) || changed;
    return changed;
}

Json EntityUuidAliasService::_rewriteDependsOn(const Json& value, const AliasMap& aliasMap)
{
    // Null, empty and non-text values come back as they are, so the caller's comparison sees no
    // change.
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return value;
    const Json decoded = parseJsonLenient(value.get_ref<const std::string&>());
    if (decoded.is_array()) {
        Json list = Json::array();
        bool found = false;
        // With a1 → c3, the list ["A1","B2"] becomes ["c3","B2"]: the lookup ignores case, but an
        // element without an alias keeps its own spelling.
        for (const Json& element : decoded) {
            const auto canonical = aliasMap.constFind(UuidAliasRecord::lowerText(element));
            found = found || canonical != aliasMap.constEnd();
            list.push_back(canonical != aliasMap.constEnd() ? Json(toStd(*canonical)) : element);
        }
        // When no element matched, the stored text is returned instead of a fresh dump, whose
        // spacing could differ and would make the caller count a change.
        return found ? Json(list.dump()) : value;
    }
    // A single UUID written bare.
    const auto canonical = aliasMap.constFind(toQt(value.get<std::string>()).trimmed().toLower());
    return canonical != aliasMap.constEnd() ? Json(toStd(*canonical)) : value;
}

QCoro::Task<qint64> EntityUuidAliasService::_repairLocalEntities(Kind kind, AliasMap aliasMap)
{
    // The lambda refers to `aliasMap`, a by-value parameter kept in the coroutine frame, so the
    // reference stays good across the awaits below.
    AliasRepairStore::PayloadRewrite rewrite = [kind, &aliasMap](Json& payload) {
        return _rewritePayload(kind, payload, aliasMap);
    };
    co_return co_await AliasRepairStore::rewriteEntities(kRewrittenResources, std::move(rewrite),
                                                         AliasRepairStore::StatusRule::SyncedStaysElsePending,
                                                         "UUID_ALIAS_REPAIR_ROW_FAILED");
}

// Works in two passes: first the kind's own queued records that were folded into a numbered copy
// are taken out, then references in the other items are rewritten. The result counts both.
QCoro::Task<qint64> EntityUuidAliasService::_repairSyncQueue(Kind kind, AliasMap aliasMap,
                                                            std::vector<UuidAliasRecord> records)
{
    // The queue type as written, and the resource name some older items carry.
    const QStringList ownTypes{QString::fromLatin1(listsOf(kind).queueType), QString::fromLatin1(listsOf(kind).resource)};
    qint64 repaired = 0;
    // Tells for each known UUID whether a record carrying it has a server identity. A record may
    // be known under up to three UUIDs, and all of them are entered because the queue or the map
    // may use any one.
    QHash<QString, bool> numbered;
    for (const UuidAliasRecord& record : records) {
        for (const QString* uuid : {&record.uuid, &record.clientUuid, &record.entityUuid}) {
            // The old value is kept in the "or", so a numbered copy is not hidden by a later
            // unnumbered record with the same UUID.
            if (!uuid->isEmpty())
                numbered[*uuid] = numbered.value(*uuid) || record.hasServerIdentity();
        }
    }
    const std::vector<AliasRepairStore::QueueItem> own = co_await AliasRepairStore::queueItems(kQueueStatuses, ownTypes);
    for (const AliasRepairStore::QueueItem& item : own) {
        const QString uuid = _extractUuid(kind, item.payload, Json());
        const QString canonical = aliasMap.value(uuid);
        // An item goes only when it has an alias, is not numbered itself, and its canonical copy
        // is. If b2 folds into a1 and neither is numbered, b2 stays queued, since nothing shows
        // that the server knows the record yet.
        if (canonical.isEmpty() || numbered.value(uuid) || !numbered.value(canonical))
            continue;
        std::function<QCoro::Task<>()> fold = [&]() -> QCoro::Task<> {
            const QString reason = QStringLiteral("folded_into:") + canonical;
            // When the quarantine call returns false, the item is neither counted nor logged.
            if (!co_await LocalDatabase::instance().syncQueue().quarantineSyncItem(toQt(item.id), kQueueStatuses, reason))
                co_return;
            ++repaired;
            SyncFileLogger::logFailure({{"event", std::string(listsOf(kind).logPrefix) + "_QUEUE_ITEM_FOLDED"},
                                        {"sync_id", item.id},
                                        {"entity_uuid", toStd(uuid)},
                                        {"canonical_uuid", toStd(canonical)},
                                        {"timestamp", toStd(SyncTime::nowLocalIso())}});
        };
        // Each item runs in its own best-effort step, so a failure on one does not stop the loop.
        // The lambda refers to variables of this iteration and is awaited within it.
        co_await runBestEffortAsync("UUID_ALIAS_REPAIR_ROW_FAILED", std::move(fold));
    }

    AliasRepairStore::QueueRewrite rewrite = [kind, &aliasMap](Json& payload, Json& dependsOn) {
        // Both parts are worked out before the "or", so `depends_on` is rewritten even when the
        // payload holds no alias.
        const bool payloadChanged = _rewritePayload(kind, payload, aliasMap);
        Json rewritten = _rewriteDependsOn(dependsOn, aliasMap);
        const bool dependsChanged = rewritten != dependsOn;
        dependsOn = std::move(rewritten);
        return payloadChanged || dependsChanged;
    };
    // `ownTypes` is passed last as the types to leave out: rewriting a queued client's own
    // `client_uuid` would change which record the item is about.
    repaired += co_await AliasRepairStore::rewriteQueue(kQueueStatuses, {}, std::move(rewrite),
                                                        "UUID_ALIAS_REPAIR_ROW_FAILED", ownTypes);
    co_return repaired;
}

qint64 EntityUuidAliasService::_repairPreferences(Kind kind, const AliasMap& aliasMap)
{
    // Only the selected register is stored as a preference, so the client pass has nothing to do
    // here.
    if (kind != Kind::caisse || aliasMap.isEmpty())
        return 0;
    auto& preferences = PreferencesStore::instance();
    // Trimmed and lower-cased like the texts the alias map is looked up with elsewhere; a stored
    // "AB" would otherwise miss the key "ab".
    const QString selected = preferences.getString(kSelectedCaissePreference).value_or(QString()).trimmed().toLower();
    const QString canonical = aliasMap.value(selected);
    // Empty means no alias. A canonical UUID equal to the selection needs no write and must not
    // raise the count.
    if (canonical.isEmpty() || canonical == selected)
        return 0;
    return preferences.setString(kSelectedCaissePreference, canonical) ? 1 : 0;
}

QCoro::Task<qint64> EntityUuidAliasService::repairAliasesForKind(Kind kind, QString source)
{
    // The records are read here rather than through buildAliasMap because the queue step needs the
    // very records the map was made from.
    std::vector<UuidAliasRecord> records = co_await _records(kind);
    const AliasMap aliasMap = UuidAliasRecord::aliasMapOf(records, [](const QString&) { return true; });
    if (aliasMap.isEmpty())
        co_return 0;
    qint64 repaired = co_await _repairLocalEntities(kind, aliasMap);
    // The last use of `records`, hence the move; `aliasMap` is still needed by the preference step
    // and is copied.
    repaired += co_await _repairSyncQueue(kind, aliasMap, std::move(records));
    repaired += _repairPreferences(kind, aliasMap);
    if (repaired > 0)
        SyncFileLogger::logFailure({{"event", std::string(listsOf(kind).logPrefix) + "_UUID_ALIAS_REPAIR_DONE"},
                                    {"source", toStd(source)},
                                    {"aliases", aliasMap.size()},
                                    {"repaired", repaired},
                                    {"timestamp", toStd(SyncTime::nowLocalIso())}});
    co_return repaired;
}

// The kinds run one after the other, so an error that leaves the client pass also prevents the
// register pass.
QCoro::Task<qint64> EntityUuidAliasService::repairAllAliases(QString source)
{
    qint64 repaired = co_await repairAliasesForKind(Kind::client, source);
    repaired += co_await repairAliasesForKind(Kind::caisse, source);
    co_return repaired;
}
