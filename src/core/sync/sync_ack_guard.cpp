/*
 * Reads a server response for explicit acknowledgements, meaning entries that pair an entity UUID
 * with a positive server id. Entries are collected from several places in the body, brought to one
 * common shape and freed of duplicates. They are then either returned whatever their status, or
 * filtered down to those that confirm one given pushed item. The collecting step marks entries
 * that came from `mappings`, for the success test to read, and the mark does not leave this code.
 * Nothing is kept between calls except constant word tables.
 */
#include "core/sync/sync_ack_guard.h"

#include "core/utils/value_text.h"

#include <QHash>

#include <cmath>

namespace {

// Travels inside a candidate from collection to the success test; it is erased, or the object
// rebuilt, before anything is returned to callers.
const char* const kMappingMark = "_mapping";

QString textOf(const Json& value)
{
    return value.is_null() ? QString() : toQt(valueText(value));
}

// The text of `status`, else of `state` when `status` is absent or null.
std::optional<QString> statusText(const Json& map)
{
    if (const Json* status = firstNonNull(map, {"status", "state"}))
        return textOf(*status);
    return std::nullopt;
}

void addCandidate(std::vector<Json>& out, const Json& raw, const std::optional<QString>& inferredType, bool isMapping)
{
    // An entry that is no object, or lacks a UUID or a usable server id, is dropped silently: it
    // cannot link a local record to a server one.
    if (!raw.is_object())
        return;
    // The entry's own type wins over the one inferred from its `mappings` key: an entry of type
    // "client" listed under "products" counts as a client.
    std::optional<QString> typeWord = inferredType;
    if (const auto it = raw.find("type"); it != raw.end() && !it->is_null())
        typeWord = textOf(*it);
    // The type must be settled first, because it decides which UUID keys are read and in what
    // order.
    const QString type = SyncAckGuard::normalizeType(typeWord);
    const auto uuid = SyncAckGuard::extractEntityUuid(raw, type);
    const auto serverId = SyncAckGuard::extractServerId(raw);
    if (!uuid || !serverId)
        return;

    Json candidate = Json::object();
    candidate["client_uuid"] = toStd(*uuid);
    candidate["entity_uuid"] = toStd(*uuid);
    candidate["server_id"] = *serverId;
    // The sync id and the type are left out when unknown, so that matching can tell "not stated"
    // from "different".
    if (const auto syncId = SyncAckGuard::extractSyncId(raw))
        candidate["sync_id"] = toStd(*syncId);
    if (!type.isEmpty())
        candidate["type"] = toStd(type);
    const auto status = statusText(raw);
    candidate["status"] = toStd(status ? *status : (isMapping ? QStringLiteral("mapped") : QString()));
    candidate[kMappingMark] = isMapping;
    out.push_back(std::move(candidate));
}

QString keyPart(const Json& candidate, const char* key)
{
    // Absent and null both read as empty text, which matching takes as "not stated" for the type
    // and the sync id.
    const auto it = candidate.find(key);
    return it == candidate.end() ? QString() : textOf(*it);
}

} // namespace

QString SyncAckGuard::normalizeType(const std::optional<QString>& word)
{
    // Built once on first use and only read afterwards. Each target name is also listed as a word
    // of its own, so normalizing a type twice gives the same result; several methods here rely on
    // that.
    static const QHash<QString, QString> kTypes = [] {
        QHash<QString, QString> map;
        const auto put = [&map](const QString& type, std::initializer_list<const char*> words) {
            for (const char* w : words)
                map.insert(QString::fromLatin1(w), type);
        };
        put("product", {"product", "products", "produit", "produits"});
        put("client", {"client", "clients"});
        put("caisse", {"caisse", "caisses"});
        put("sale", {"sale", "sales", "facture", "factures", "pos"});
        put("stock_movement", {"stock_movement", "stock_movements", "stock_mouvement", "stock_mouvements"});
        put("caisse_movement", {"caisse_movement", "caisse_movements", "cash_movement", "cash_movements",
                                "caisse_mouvement", "caisse_mouvements"});
        put("depense_category", {"depense_category", "depense_categories", "depense_categorie"});
        put("depense", {"depense", "depenses"});
        return map;
    }();
    const QString text = word.value_or(QString()).trimmed().toLower();
    // " Factures " gives "sale". A word not in the table comes back trimmed and in lower case, and
    // no word gives empty text.
    return kTypes.value(text, text);
}

QStringList SyncAckGuard::uuidKeysForType(const std::optional<QString>& type)
{
    // The order of each list is the order of preference: the keys specific to the type come first,
    // and the general `entity_uuid` last.
    const QString t = normalizeType(type);
    if (t == QLatin1String("client"))
        return {"client_uuid", "entity_uuid"};
    if (t == QLatin1String("product"))
        return {"produit_uuid", "product_uuid", "entity_uuid"};
    if (t == QLatin1String("caisse"))
        return {"caisse_uuid", "entity_uuid"};
    if (t == QLatin1String("sale"))
        return {"sale_uuid", "facture_uuid", "entity_uuid"};
    if (t == QLatin1String("stock_movement") || t == QLatin1String("caisse_movement"))
        return {"mouvement_uuid", "movement_uuid", "entity_uuid"};
    if (t == QLatin1String("depense_category"))
        return {"depense_categorie_uuid", "entity_uuid"};
    if (t == QLatin1String("depense"))
        return {"depense_uuid", "entity_uuid"};
    // For an unknown type every known key is tried. An untyped entry holding both `client_uuid`
    // and `sale_uuid` is thus identified by its `client_uuid`.
    return {"client_uuid",    "produit_uuid",  "product_uuid", "caisse_uuid",
            "sale_uuid",      "facture_uuid",  "mouvement_uuid", "movement_uuid",
            "depense_uuid",   "depense_categorie_uuid", "entity_uuid"};
}

std::optional<QString> SyncAckGuard::extractEntityUuid(const Json& map, const QString& type)
{
    if (!map.is_object())
        return std::nullopt;
    for (const QString& key : uuidKeysForType(type)) {
        const auto it = map.find(toStd(key));
        // A null or blank value does not end the search: with `produit_uuid` blank and
        // `entity_uuid` "abc", a product gives "abc". The case is kept; matching lowers it later.
        if (it == map.end() || it->is_null())
            continue;
        const QString text = textOf(*it).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

std::optional<qint64> SyncAckGuard::extractServerId(const Json& map)
{
    if (!map.is_object())
        return std::nullopt;
    // A value that is unusable under the first spelling still leaves the second to be tried. Zero
    // and negative ids are refused in each form.
    for (const char* key : {"server_id", "serverId"}) {
        const auto it = map.find(key);
        if (it == map.end())
            continue;
        const Json& value = *it;
        if (value.is_number_integer()) {
            const qint64 id = value.get<qint64>();
            if (id > 0)
                return id;
            continue;
        }
        if (value.is_number_float()) {
            // 42.9 gives 42 and 0.5 gives 0, which is refused. The upper bound stays below the
            // largest qint64, about 9.22e18, because converting a larger double would be
            // undefined; NaN fails both comparisons.
            const double truncated = std::trunc(value.get<double>());
            if (truncated > 0 && truncated < 9.0e18)
                return qint64(truncated);
            continue;
        }
        bool ok = false;
        // Text that is not a whole number, or is too large for qint64, clears `ok` and is passed
        // over.
        const qint64 parsed = textOf(value).toLongLong(&ok);
        if (ok && parsed > 0)
            return parsed;
    }
    return std::nullopt;
}

std::optional<QString> SyncAckGuard::extractSyncId(const Json& map)
{
    if (!map.is_object())
        return std::nullopt;
    // Only the first non-null spelling is looked at; if it is blank, the result is none.
    const Json* value = firstNonNull(map, {"sync_id", "syncId"});
    const QString text = value ? textOf(*value).trimmed() : QString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::vector<Json> SyncAckGuard::_ackCandidates(const Json& body)
{
    // The order of collection matters: mappings, then `data` and `item`, then the lists. When
    // duplicates are resolved below, what comes later wins.
    std::vector<Json> found;
    if (!body.is_object())
        return found;

    if (const auto mappings = body.find("mappings"); mappings != body.end()) {
        // In the object form each key names a type, and its value is one entry or an array of
        // them: {"products": [...]} yields entries of type "product".
        if (mappings->is_object()) {
            for (const auto& [key, value] : mappings->items()) {
                const QString inferred = toQt(key);
                if (value.is_array()) {
                    for (const Json& element : value)
                        addCandidate(found, element, inferred, true);
                } else {
                    addCandidate(found, value, inferred, true);
                }
            }
        } else if (mappings->is_array()) {
            // The array form has no key to infer a type from, so each entry must state its own or
            // stay untyped.
            for (const Json& element : *mappings)
                addCandidate(found, element, std::nullopt, true);
        }
    }
    // Single entries only: a `data` holding an array adds nothing, since addCandidate takes
    // objects alone.
    for (const char* key : {"data", "item"}) {
        if (const auto it = body.find(key); it != body.end())
            addCandidate(found, *it, std::nullopt, false);
    }
    for (const char* key : {"items", "results", "synced"}) {
        const auto it = body.find(key);
        if (it == body.end() || !it->is_array())
            continue;
        for (const Json& element : *it)
            addCandidate(found, element, std::nullopt, false);
    }

    // A later candidate with the same key replaces the earlier one in its place.
    std::vector<Json> unique;
    // Maps each key to its position in `unique`, which stays valid because nothing is removed from
    // that vector.
    QHash<QString, std::size_t> indexByKey;
    for (Json& candidate : found) {
        // All four parts must agree. A mapping and a result that both give product, u1, 42 and no
        // sync id become one entry carrying the result's status; if only one of them states a sync
        // id, both stay.
        const QString key = QStringList{keyPart(candidate, "type"), keyPart(candidate, "entity_uuid"),
                                        keyPart(candidate, "server_id"), keyPart(candidate, "sync_id")}
                                .join(QLatin1Char('#'));
        if (const auto it = indexByKey.constFind(key); it != indexByKey.constEnd()) {
            unique[*it] = std::move(candidate);
            continue;
        }
        // The size before the push is the index the new element will have, so this must come
        // before push_back.
        indexByKey.insert(key, unique.size());
        unique.push_back(std::move(candidate));
    }
    return unique;
}

bool SyncAckGuard::_isSuccess(const Json& candidate, bool isMapping)
{
    // Compared after trimming and lower-casing, so " OK " passes; an unlisted word is not taken as
    // success.
    static const QStringList kSuccessWords{"synced", "ok", "done", "applied", "success", "created", "updated"};
    const QString status = statusText(candidate).value_or(QString()).trimmed().toLower();
    if (isMapping && status.isEmpty())
        return true;
    return kSuccessWords.contains(status);
}

std::vector<Json> SyncAckGuard::explicitEntityAcksFromBody(const Json& body)
{
    // No status test is applied here: refused entries are returned too, and the caller has to read
    // `status`.
    std::vector<Json> candidates = _ackCandidates(body);
    for (Json& candidate : candidates)
        candidate.erase(kMappingMark);
    return candidates;
}

std::vector<Json> SyncAckGuard::matchingExplicitAcksForItem(const Json& body, const QString& type,
                                                            const QString& entityUuid, const QString& syncId)
{
    std::vector<Json> acks;
    const QString wantedSyncId = syncId.trimmed();
    const QString wantedUuid = entityUuid.trimmed().toLower();
    const QString wantedType = normalizeType(type);
    // An item that cannot be fully identified matches nothing, so a blank sync id or UUID can
    // never be confirmed by a vague answer.
    if (wantedSyncId.isEmpty() || wantedUuid.isEmpty() || wantedType.isEmpty())
        return acks;

    for (const Json& candidate : _ackCandidates(body)) {
        const bool isMapping = candidate.value(kMappingMark, false);
        if (!_isSuccess(candidate, isMapping))
            continue;
        // A type or a sync id that the server leaves out does not block the match, but one that
        // differs does. The UUID below, in contrast, must be equal.
        const QString candidateType = normalizeType(keyPart(candidate, "type"));
        if (!candidateType.isEmpty() && candidateType != wantedType)
            continue;
        const QString candidateSyncId = keyPart(candidate, "sync_id").trimmed();
        if (!candidateSyncId.isEmpty() && candidateSyncId != wantedSyncId)
            continue;
        // Compared without regard to case or surrounding spaces, as the server may write the UUID
        // differently from the client.
        QString candidateUuid = keyPart(candidate, "entity_uuid");
        if (candidateUuid.isEmpty())
            candidateUuid = keyPart(candidate, "client_uuid");
        if (candidateUuid.trimmed().toLower() != wantedUuid)
            continue;
        const auto serverId = extractServerId(candidate);
        if (!serverId)
            continue;
        // Built from the item's own values, so the caller gets its sync id and type even when the
        // server omitted them, with the UUID in lower case. Candidates with different server ids,
        // say 42 and 43, each give an entry, so the result may hold more than one.
        acks.push_back(Json{{"client_uuid", toStd(wantedUuid)},
                            {"entity_uuid", toStd(wantedUuid)},
                            {"server_id", *serverId},
                            {"sync_id", toStd(wantedSyncId)},
                            {"type", toStd(wantedType)},
                            {"status", "acknowledged"}});
    }
    return acks;
}
