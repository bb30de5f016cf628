#include "core/db/local_repairs.h"

#include "core/db/entity_row_map.h"
#include "core/db/local_database.h"
#include "core/db/product_resolution_divergence.h"
#include "core/db/product_rows_index.h"
#include "core/db/sql_args.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Product UUIDs are compared in their normal form: the stored text, lower-cased
// and not trimmed. A server id is the stored `server_id` as text.

namespace {

std::string lowered(const std::string& text)
{
    return toStd(toQt(text).toLower());
}

// The lower-cased text form of the key's value; "" when absent or null.
std::string loweredAt(const Json& map, const char* key)
{
    return lowered(textOr(map, {key}));
}

std::string repairTimestamp()
{
    return toStd(SyncTime::nowUtcIso());
}

// One distinct product UUID of a duplicate group, with the values of the last
// row read under it.
struct Candidate {
    std::string uuid;
    std::string localId;
    Json payload;
    bool confirmed = false;
};

// Where the references of a group go: every non-canonical UUID, and the server
// id, now stand for the canonical UUID.
struct Repointing {
    std::string serverId;
    std::string canonical;
    std::vector<std::string> nonCanonical;

    bool isNonCanonical(const std::string& uuid) const
    {
        return std::find(nonCanonical.begin(), nonCanonical.end(), uuid) != nonCanonical.end();
    }
};

std::vector<Candidate> candidatesOf(const std::vector<Json>& rows)
{
    std::vector<Candidate> candidates;
    for (const Json& row : rows) {
        Candidate candidate{lowered(textOr(row, {"entity_uuid"})), textOr(row, {"id"}),
                            decodeEntityPayload(row.at("payload")), safeInt(row.at("is_server_confirmed")) == 1};
        if (candidate.uuid.empty())
            continue;
        const auto same = std::find_if(candidates.begin(), candidates.end(),
                                       [&](const Candidate& other) { return other.uuid == candidate.uuid; });
        if (same != candidates.end())
            *same = std::move(candidate);
        else
            candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// The first candidate whose payload names its own UUID: a record that knows
// who it is outranks every other hint.
std::optional<std::size_t> selfConsistent(const std::vector<Candidate>& candidates)
{
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (const char* key : {"uuid", "produit_uuid", "product_uuid", "entity_uuid"}) {
            if (!isAbsent(candidates[i].payload, key) && loweredAt(candidates[i].payload, key) == candidates[i].uuid)
                return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> firstConfirmed(const std::vector<Candidate>& candidates)
{
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].confirmed)
            return i;
    }
    return std::nullopt;
}

std::size_t smallestUuid(const std::vector<Candidate>& candidates)
{
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (toQt(candidates[i].uuid) < toQt(candidates[smallest].uuid))
            smallest = i;
    }
    return smallest;
}

// The product a stock movement names by UUID, lower-cased; "" when none.
std::string movementReference(const Json& payload)
{
    if (const Json* direct = firstNonNull(payload, {"produit_uuid", "product_uuid"}))
        return lowered(valueText(*direct));
    const auto embedded = payload.find("produit");
    return embedded != payload.end() && embedded->is_object() ? loweredAt(*embedded, "uuid") : std::string();
}

// The candidate that the most stock movements name; among equal counts the one
// named first. None when no movement names any of them.
QCoro::Task<std::optional<std::size_t>> mostReferenced(DbExecutor db, std::vector<std::string> uuids)
{
    const std::vector<Json> rows =
        co_await db.query("SELECT payload FROM local_entities WHERE resource = 'stock_movements' ORDER BY rowid");
    std::vector<qint64> counts(uuids.size(), 0);
    std::vector<std::size_t> firstSeen(uuids.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string reference = movementReference(decodeEntityPayload(rows[r].at("payload")));
        const auto named = std::find(uuids.begin(), uuids.end(), reference);
        if (reference.empty() || named == uuids.end())
            continue;
        const auto i = static_cast<std::size_t>(named - uuids.begin());
        if (counts[i]++ == 0)
            firstSeen[i] = r;
    }
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        if (counts[i] == 0)
            continue;
        if (!best || counts[i] > counts[*best] || (counts[i] == counts[*best] && firstSeen[i] < firstSeen[*best]))
            best = i;
    }
    co_return best;
}

// Points one movement payload at the canonical product. True when it changed
// and must be written.
bool repointMovement(Json& payload, const Repointing& target)
{
    const std::string& canonical = target.canonical;
    bool changed = false;

    // A copy: writing into the payload may move its stored values.
    const auto found = payload.find("produit");
    const Json embedded = found != payload.end() ? *found : Json();
    const bool hasEmbedded = embedded.is_object();
    if (hasEmbedded) {
        Json copy = embedded;
        if (!isAbsent(copy, "uuid") && target.isNonCanonical(loweredAt(copy, "uuid"))) {
            copy["uuid"] = canonical;
            payload["produit"] = copy;
            changed = true;
        }
        if (!isAbsent(copy, "id") && textOr(copy, {"id"}) == target.serverId &&
            loweredAt(payload, "produit_uuid") != canonical) {
            payload["produit_uuid"] = canonical;
            changed = true;
        }
    }

    const std::string direct = lowered(textOr(payload, {"produit_uuid", "product_uuid"}));
    const bool directWasNonCanonical = !direct.empty() && target.isNonCanonical(direct);
    if (directWasNonCanonical) {
        payload["produit_uuid"] = canonical;
        payload["product_uuid"] = canonical;
        changed = true;
    } else if (!isAbsent(payload, "product_uuid") && target.isNonCanonical(loweredAt(payload, "product_uuid"))) {
        // `produit_uuid` already names the right product; `product_uuid` must
        // not keep naming a row that is about to be deleted.
        payload["product_uuid"] = canonical;
        changed = true;
    }

    for (const char* key : {"produit_id", "product_id", "produitId", "productId", "produit_client_id"}) {
        if (!isAbsent(payload, key) && textOr(payload, {key}) == target.serverId &&
            loweredAt(payload, "produit_uuid") != canonical) {
            payload["produit_uuid"] = canonical;
            payload["product_uuid"] = canonical;
            changed = true;
        }
    }

    const std::string resolved = loweredAt(payload, "product_uuid_resolved");
    const bool resolveToCanonical = !resolved.empty()
                                        ? target.isNonCanonical(resolved)
                                        : directWasNonCanonical ||
                                              (hasEmbedded && textOr(embedded, {"id"}) == target.serverId);
    if (resolveToCanonical) {
        payload["product_uuid_resolved"] = canonical;
        changed = true;
    }
    return changed;
}

QCoro::Task<qint64> rewriteMovements(DbExecutor db, Repointing target)
{
    const std::vector<Json> rows =
        co_await db.query("SELECT id, payload FROM local_entities WHERE resource = 'stock_movements' ORDER BY rowid");
    qint64 rewritten = 0;
    for (const Json& row : rows) {
        try {
            const Json& column = row.at("payload");
            if (!column.is_string() || column.get_ref<const std::string&>().empty())
                continue;
            Json payload = decodeEntityPayload(column);
            if (!repointMovement(payload, target))
                continue;
            co_await db.execute("UPDATE local_entities SET payload = ?, updated_at = ? WHERE id = ?",
                                sqlArgs(payload.dump(), repairTimestamp(), row.at("id")));
            SyncFileLogger::logFailure({{"event", "MOVEMENT_REWRITTEN"},
                                        {"movement_id", textOr(row, {"id"})},
                                        {"new_produit_uuid", target.canonical},
                                        {"timestamp", repairTimestamp()}});
            ++rewritten;
        } catch (...) {
            // This movement stays as it was; the others are still repaired.
        }
    }
    co_return rewritten;
}

QCoro::Task<> repairGroup(DbExecutor db, std::string serverId)
{
    const std::vector<Json> rows = co_await db.query(
        "SELECT id, entity_uuid, payload, is_server_confirmed, created_at FROM local_entities "
        "WHERE resource IN ('products','product','produits') AND server_id = ? ORDER BY rowid",
        sqlArgs(serverId));
    if (rows.size() < 2)
        co_return;
    const std::vector<Candidate> candidates = candidatesOf(rows);
    if (candidates.size() < 2)
        co_return;

    std::optional<std::size_t> chosen = selfConsistent(candidates);
    if (!chosen)
        chosen = firstConfirmed(candidates);
    if (!chosen) {
        std::vector<std::string> uuids;
        for (const Candidate& candidate : candidates)
            uuids.push_back(candidate.uuid);
        chosen = co_await mostReferenced(db, std::move(uuids));
    }
    if (!chosen)
        chosen = smallestUuid(candidates);
    const Candidate& canonical = candidates[*chosen];

    Repointing target{serverId, canonical.uuid, {}};
    std::vector<const Candidate*> losers;
    for (const Candidate& candidate : candidates) {
        if (&candidate == &canonical)
            continue;
        target.nonCanonical.push_back(candidate.uuid);
        losers.push_back(&candidate);
    }

    const qint64 movementsRewritten = co_await rewriteMovements(db, target);

    // Queue rows follow the product they were queued for. Stored UUIDs are
    // compared lower-cased: a row stored in upper case is the same product.
    qint64 byUuid = 0;
    qint64 byLocalId = 0;
    for (const Candidate* loser : losers) {
        try {
            byUuid += co_await db.execute(
                "UPDATE sync_queue SET entity_uuid = ?, updated_at = ? WHERE lower(entity_uuid) = ?",
                sqlArgs(canonical.uuid, repairTimestamp(), loser->uuid));
            if (!loser->localId.empty()) {
                byLocalId += co_await db.execute("UPDATE sync_queue SET local_id = ?, updated_at = ? WHERE local_id = ?",
                                                 sqlArgs(canonical.localId, repairTimestamp(), loser->localId));
            }
        } catch (...) {
            // Refused (the canonical product already has such a queue row): this
            // UUID's queue rows stay as they are; its product row still goes.
        }
    }

    qint64 productsDeleted = 0;
    for (const Candidate* loser : losers) {
        try {
            if (!loser->localId.empty()) {
                productsDeleted += co_await db.execute(
                    "DELETE FROM local_entities WHERE id = ? AND lower(entity_uuid) = ?",
                    sqlArgs(loser->localId, loser->uuid));
            } else {
                productsDeleted += co_await db.execute(
                    "DELETE FROM local_entities WHERE resource IN ('products','product','produits') "
                    "AND lower(entity_uuid) = ?",
                    sqlArgs(loser->uuid));
            }
        } catch (...) {
            // The next UUID is still deleted; this one is found again next run.
        }
    }

    SyncFileLogger::logFailure({{"event", "REPAIR_DUPLICATE_PRODUCT_RESOLUTION"},
                                {"server_id", serverId},
                                {"canonical", canonical.uuid},
                                {"canonical_local_id", canonical.localId},
                                {"non_canonical", target.nonCanonical},
                                {"movements_rewritten", movementsRewritten},
                                {"sync_updated_by_uuid", byUuid},
                                {"sync_updated_by_local_id", byLocalId},
                                {"products_deleted", productsDeleted},
                                {"timestamp", repairTimestamp()}});
}

} // namespace

QCoro::Task<> LocalRepairs::repairDuplicateProductResolution()
{
    try {
        const DbExecutor connection = co_await _executor();
        co_await ProductRowsIndex::ensure(connection);
        auto repair = [](DbTxn& txn) -> QCoro::Task<> {
            const std::vector<Json> groups = co_await txn.query(
                "SELECT server_id FROM local_entities WHERE resource IN ('products','product','produits') "
                "AND server_id IS NOT NULL AND server_id <> '' GROUP BY server_id "
                "HAVING COUNT(DISTINCT entity_uuid) > 1 ORDER BY MIN(rowid)");
            for (const Json& group : groups) {
                const std::string serverId = textOr(group, {"server_id"});
                if (serverId.empty())
                    continue;
                try {
                    co_await repairGroup(txn, serverId);
                } catch (...) {
                    // The rest of this group waits for the next run; what it
                    // already wrote stays, and the next group follows.
                }
            }
        };
        co_await transaction(std::move(repair));
    } catch (...) {
        // A repair never fails the stock computation that runs it: the identity
        // check that follows tells whether duplicates are left.
    }
}

QCoro::Task<> LocalRepairs::assertUniqueProductResolution()
{
    co_await assertUniqueProductResolution(co_await productServerIdWithTwoUuids());
}

QCoro::Task<bool> LocalRepairs::productServerIdWithTwoUuids()
{
    const DbExecutor db = co_await _executor();
    co_await ProductRowsIndex::ensure(db);
    // Letter case counted: no server id with two stored uuids means none with
    // two below either.
    const std::optional<Json> twoUuids = co_await db.queryFirst(
        "SELECT server_id FROM local_entities WHERE resource IN ('products','product','produits') "
        "AND server_id IS NOT NULL AND server_id <> '' GROUP BY server_id HAVING COUNT(DISTINCT entity_uuid) > 1 LIMIT 1");
    co_return twoUuids.has_value();
}

QCoro::Task<> LocalRepairs::assertUniqueProductResolution(bool twoUuids)
{
    // None: the rows are left unread.
    if (!twoUuids)
        co_return;
    const DbExecutor db = co_await _executor();
    const std::vector<Json> rows = co_await db.query(
        "SELECT server_id, entity_uuid FROM local_entities WHERE resource IN ('products','product','produits') "
        "AND server_id IS NOT NULL AND server_id <> '' ORDER BY rowid");

    // Server ids in the order first read, each with its distinct UUIDs.
    std::vector<std::pair<std::string, std::vector<std::string>>> held;
    std::unordered_map<std::string, std::size_t> slot;
    for (const Json& row : rows) {
        const std::string serverId = textOr(row, {"server_id"});
        const std::string uuid = lowered(textOr(row, {"entity_uuid"}));
        if (serverId.empty() || uuid.empty())
            continue;
        const auto [entry, added] = slot.try_emplace(serverId, held.size());
        if (added)
            held.push_back({serverId, {}});
        std::vector<std::string>& uuids = held[entry->second].second;
        if (std::find(uuids.begin(), uuids.end(), uuid) == uuids.end())
            uuids.push_back(uuid);
    }

    Json details = Json::object();
    for (const auto& [serverId, uuids] : held) {
        if (uuids.size() > 1)
            details[serverId] = uuids;
    }
    if (details.empty())
        co_return;
    SyncFileLogger::logFailure(
        {{"event", "FATAL_PRODUCT_RESOLUTION_DIVERGENCE"}, {"details", details}, {"timestamp", repairTimestamp()}});
    throw ProductResolutionDivergence(std::move(details));
}
