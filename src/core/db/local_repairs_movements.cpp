#include "core/db/local_repairs.h"

#include "core/db/entity_row_map.h"
#include "core/db/local_database.h"
#include "core/db/local_database_schema_sql.h"
#include "core/db/product_key_store.h"
#include "core/db/product_rows_index.h"
#include "core/db/sql_args.h"
#include "core/db/sqlite_connection.h"
#include "core/db/stock_movement_facts.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/event_loop_turn.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <sqlite3.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A movement that needs no write awaits nothing: without a turn of the event
// loop now and then, a pass over a large file would hold the interface.
constexpr std::size_t kRowsPerEventLoopTurn = 200;

// Rows read before the settled check runs over them on several threads.
constexpr std::size_t kRowsPerCheckedChunk = 4096;

constexpr std::array<const char*, 3> kResolvedKeys = {"product_uuid_resolved", "produit_uuid_resolved",
                                                      "productUuidResolved"};

// The text form of the first non-null of the keys, trimmed; "" when none.
QString trimmedText(const Json& map, std::initializer_list<const char*> keys)
{
    return toQt(textOr(map, keys)).trimmed();
}

QString loweredText(const Json& map, std::initializer_list<const char*> keys)
{
    return trimmedText(map, keys).toLower();
}

// A key of the embedded product `produit`; null when there is none. Some
// payloads carry a plain server id there: a plain value has no keys, and
// asking it for one fails the step that asked.
const Json* embeddedValue(const Json& payload, const char* key)
{
    const auto embedded = payload.find("produit");
    if (embedded == payload.end() || embedded->is_null())
        return nullptr;
    if (!embedded->is_object())
        throw std::runtime_error("EMBEDDED_PRODUCT_NOT_A_MAP");
    return firstNonNull(*embedded, {key});
}

void clearResolved(Json& payload)
{
    for (const char* key : kResolvedKeys)
        payload.erase(key);
}

// Each assignment on its own: writing a key may move the payload's other values.
void pointAt(Json& payload, const QString& uuid)
{
    payload["product_uuid_resolved"] = toStd(uuid);
    payload["produit_uuid"] = toStd(uuid);
    payload["product_uuid"] = toStd(uuid);
}

std::string nowUtc()
{
    return toStd(SyncTime::nowUtcIso());
}

// The rows of `sql` (columns id, then entity_uuid when `withEntityUuid`, then
// payload) that `settled` does not accept, as row maps of those columns, in
// order. The scan and the decoding run off the user-interface thread: on a
// large file nearly every row is already settled, and the pass then awaits
// nothing per row.
// `settled` runs on several threads at once: it must only read its argument.
using SettledCheck = std::function<bool(const Json& row)>;

// `factsSql`, when the connection keeps the movement facts, selects the same
// columns of the rows the facts do not show settled: only those are decoded.
QCoro::Task<std::vector<Json>> unsettledRows(DbTxn& txn, const char* sql, const char* factsSql, bool withEntityUuid,
                                             SettledCheck settled)
{
    auto scan = [sql, factsSql, withEntityUuid, settled = std::move(settled)](SqliteConnection& connection) {
        sqlite3* handle = connection.handle();
        sqlite3_stmt* raw = nullptr;
        const char* chosen = StockMovementFacts::keptHere(connection) ? factsSql : sql;
        if (sqlite3_prepare_v2(handle, chosen, -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            throw std::runtime_error(sqlite3_errmsg(handle));
        }
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
        const auto column = [&statement](int index) -> Json {
            switch (sqlite3_column_type(statement.get(), index)) {
            case SQLITE_NULL:
                return nullptr;
            case SQLITE_INTEGER:
                return sqlite3_column_int64(statement.get(), index);
            case SQLITE_FLOAT:
                return sqlite3_column_double(statement.get(), index);
            default:
                return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), index)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), index)));
            }
        };
        struct Candidate {
            Json row;
            bool settled = false;
        };
        // Checked a chunk at a time on several threads; only the chunk is held.
        std::vector<Candidate> chunk;
        std::vector<Json> kept;
        const auto check = [&chunk, &kept, &settled] {
            QtConcurrent::blockingMap(chunk, [&settled](Candidate& candidate) {
                try {
                    candidate.settled = settled(candidate.row);
                } catch (...) {
                    // The full pass decides what to do with it.
                }
            });
            for (Candidate& candidate : chunk) {
                if (!candidate.settled)
                    kept.push_back(std::move(candidate.row));
            }
            chunk.clear();
        };
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
            Json row = Json::object();
            row["id"] = column(0);
            if (withEntityUuid)
                row["entity_uuid"] = column(1);
            row["payload"] = column(withEntityUuid ? 2 : 1);
            // A further column, when selected, is the row's resource.
            if (sqlite3_column_count(statement.get()) > (withEntityUuid ? 3 : 2))
                row["resource"] = column(withEntityUuid ? 3 : 2);
            chunk.push_back(Candidate{std::move(row)});
            if (chunk.size() == kRowsPerCheckedChunk)
                check();
        }
        if (code != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(handle));
        check();
        return kept;
    };
    co_return co_await txn.run(std::move(scan));
}

// ---- Movement product reference repair ----

// The rows the reference repair may change, found without decoding a payload:
// the stock movements whose fact does not show a settled reference to a stored
// product, and the cash movements whose text may name a product (every key
// that can name one holds "produit" or "product"; an escaped text is checked
// in full). The known products as readProductIndex lower-cases them.
// Each part is read from an index (the facts' partial indexes, the list of
// their references, the cash mention index), and only the rows found are visited:
// the cost follows the rows to repair, not the file. Each distinct reference
// is looked up among the products once, not once per row naming it.
const std::string kUnsettledReferenceSql =
    "SELECT id, payload, resource FROM ("
    "SELECT rowid AS rid, id, payload, resource FROM local_entities WHERE " + schemasql::kCashProductMention + " "
    "UNION ALL "
    "SELECT e.rowid, e.id, e.payload, e.resource FROM ("
    "SELECT row_id FROM stock_movement_packed_facts WHERE reference_settled IS NOT 1 "
    "UNION "
    "SELECT row_id FROM stock_movement_packed_facts WHERE resolved_reference IN ("
    "SELECT reference FROM stock_movement_fact_references "
    "WHERE reference NOT IN (SELECT lower(trim(entity_uuid)) FROM local_entities "
    "WHERE resource IN ('products','product','produits') AND entity_uuid IS NOT NULL AND entity_uuid <> ''))"
    ") AS u CROSS JOIN local_entities AS e ON e.rowid = u.row_id WHERE e.resource = 'stock_movements'"
    ") ORDER BY rid";

struct ProductIndex {
    QSet<QString> known;
    QHash<QString, QString> byServerId;
    QHash<QString, QString> byCode;
    QHash<QString, QString> byName;
};

// Later rows replace earlier ones under the same key. `knownOnly` fills
// `known` alone, without decoding a product.
QCoro::Task<ProductIndex> readProductIndex(DbExecutor db, bool knownOnly = false)
{
    ProductIndex index;
    std::vector<Json> rows;
    try {
        rows = co_await db.query(knownOnly ? "SELECT entity_uuid FROM local_entities "
                                             "WHERE resource IN ('products','product','produits') "
                                             "AND entity_uuid IS NOT NULL AND entity_uuid <> ''"
                                           : "SELECT entity_uuid, server_id, payload FROM local_entities "
                                             "WHERE resource IN ('products','product','produits') "
                                             "AND entity_uuid IS NOT NULL AND entity_uuid <> '' ORDER BY rowid");
    } catch (...) {
        // No products to check against: the pass stops without touching movements.
    }
    for (const Json& row : rows) {
        const QString uuid = loweredText(row, {"entity_uuid"});
        if (uuid.isEmpty())
            continue;
        index.known.insert(uuid);
        if (knownOnly)
            continue;
        const QString serverId = toQt(textOr(row, {"server_id"}));
        if (!serverId.isEmpty())
            index.byServerId.insert(serverId, uuid);
        const Json payload = decodeEntityPayload(row.at("payload"));
        const QString code = loweredText(payload, {"code", "produit_code", "product_code"});
        if (!code.isEmpty())
            index.byCode.insert(code, uuid);
        const QString name = trimmedText(payload, {"nom", "name", "label"});
        if (!name.isEmpty())
            index.byName.insert(name, uuid);
    }
    co_return index;
}

QString serverIdNamedBy(const Json& payload)
{
    if (const Json* id = firstNonNull(payload, {"produit_id", "product_id"}))
        return toQt(valueText(*id));
    if (const Json* id = embeddedValue(payload, "id"))
        return toQt(valueText(*id));
    return toQt(textOr(payload, {"produitId", "productId"}));
}

// A stored product for a movement whose resolved reference names none: by the
// server id it names, else by its embedded product's code or name, else by its
// own reference (a code) or reason (a name). Codes match in any letter case,
// names exactly. "" when nothing is found.
QString recoverProduct(const Json& payload, const ProductIndex& index)
{
    try {
        const QString found = index.byServerId.value(serverIdNamedBy(payload));
        if (!found.isEmpty())
            return found;
    } catch (...) {
        // An embedded product that is a plain value names no server id here.
    }
    const auto embedded = payload.find("produit");
    if (embedded != payload.end() && embedded->is_object()) {
        const QString byCode = index.byCode.value(loweredText(*embedded, {"code", "produit_code", "product_code"}));
        if (!byCode.isEmpty())
            return byCode;
        const QString byName = index.byName.value(trimmedText(*embedded, {"nom", "name"}));
        if (!byName.isEmpty())
            return byName;
    }
    const QString byReference = index.byCode.value(loweredText(payload, {"reference", "ref"}));
    if (!byReference.isEmpty())
        return byReference;
    return index.byName.value(trimmedText(payload, {"motif", "description"}));
}

// A known product for a movement without any resolved reference: by the server
// id it names, else by its product's exact name. "" when none.
QCoro::Task<QString> resolveUnreferenced(DbExecutor db, const ProductIndex* index, Json payload)
{
    const std::string serverId = textOr(payload, {"produit_id", "product_id", "produitId", "productId"});
    if (!serverId.empty()) {
        const auto row = co_await db.queryFirst("SELECT entity_uuid FROM local_entities "
                                                "WHERE resource IN ('products','product','produits') "
                                                "AND server_id = ? ORDER BY rowid",
                                                sqlArgs(serverId));
        const QString uuid = row ? loweredText(*row, {"entity_uuid"}) : QString();
        if (index->known.contains(uuid))
            co_return uuid;
    }

    const Json* embeddedName = embeddedValue(payload, "nom");
    const std::string name = embeddedName != nullptr ? valueText(*embeddedName) : textOr(payload, {"produit_nom"});
    if (name.empty())
        co_return QString();
    const std::vector<Json> products = co_await db.query(
        "SELECT entity_uuid, payload FROM local_entities WHERE resource IN ('products','product','produits') "
        "ORDER BY rowid");
    for (const Json& product : products) {
        const Json& column = product.at("payload");
        const Json decoded = column.is_string() ? parseJsonLenient(column.get_ref<const std::string&>()) : Json();
        if (!decoded.is_object() || textOr(decoded, {"nom"}) != name)
            continue;
        const QString uuid = loweredText(product, {"entity_uuid"});
        if (index->known.contains(uuid))
            co_return uuid;
    }
    co_return QString();
}

QCoro::Task<> writeMovement(DbExecutor db, Json id, Json payload)
{
    co_await db.execute("UPDATE local_entities SET payload = ?, updated_at = ? WHERE id = ?",
                        sqlArgs(payload.dump(), nowUtc(), std::move(id)));
}

QCoro::Task<> repairMovementReference(DbExecutor db, const ProductIndex* index, Json row)
{
    const Json& column = row.at("payload");
    Json payload = column.is_string() ? parseJsonLenient(column.get_ref<const std::string&>()) : Json();
    if (!payload.is_object())
        co_return;
    const Json id = row.at("id");
    const std::string movementId = textOr(row, {"id"});

    const QString resolved = loweredText(payload, {"product_uuid_resolved", "produit_uuid_resolved",
                                                   "productUuidResolved"});
    const QString movementUuid = loweredText(payload, {"mouvement_uuid", "mouvementUuid", "uuid"});
    const QString entityUuid = loweredText(payload, {"entity_uuid", "entityUuid"});
    const QString reference = trimmedText(payload, {"produit_uuid", "product_uuid"});
    const QString ownProduct = validateProductUuid(toStd(reference)) ? reference.toLower() : QString();

    // A: the movement's own valid product UUID wins over its resolved reference.
    if (!resolved.isEmpty() && !ownProduct.isEmpty() && resolved != ownProduct) {
        SyncFileLogger::logFailure({{"event", "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED"},
                                    {"movement_id", movementId},
                                    {"old_resolved_uuid", toStd(resolved)},
                                    {"new_resolved_uuid", toStd(ownProduct)},
                                    {"timestamp", nowUtc()}});
        pointAt(payload, ownProduct);
        co_await writeMovement(db, id, payload);
        co_return;
    }
    // B: resolved to the movement itself.
    if (!resolved.isEmpty() && (resolved == movementUuid || resolved == entityUuid)) {
        if (!ownProduct.isEmpty())
            pointAt(payload, ownProduct);
        else
            clearResolved(payload);
        co_await writeMovement(db, id, payload);
        co_return;
    }
    // C: resolved to a stored product.
    if (!resolved.isEmpty() && index->known.contains(resolved))
        co_return;
    // D: resolved to a product the device does not hold.
    if (!resolved.isEmpty()) {
        const QString recovered = recoverProduct(payload, *index);
        if (!recovered.isEmpty()) {
            SyncFileLogger::logFailure({{"event", "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED_HEURISTIC"},
                                        {"movement_id", movementId},
                                        {"old_resolved_uuid", toStd(resolved)},
                                        {"recovered_uuid", toStd(recovered)},
                                        {"timestamp", nowUtc()}});
            pointAt(payload, recovered);
        } else {
            SyncFileLogger::logFailure({{"event", "CORRUPTED_MOVEMENT_PRESERVED_ORPHAN"},
                                        {"movement_id", movementId},
                                        {"unknown_product_uuid", toStd(resolved)},
                                        {"timestamp", nowUtc()}});
            clearResolved(payload);
        }
        co_await writeMovement(db, id, payload);
        co_return;
    }
    // E: no resolved reference yet.
    const QString found = co_await resolveUnreferenced(db, index, payload);
    if (found.isEmpty()) {
        SyncFileLogger::logFailure({{"event", "CORRUPTED_MOVEMENT_PRESERVED_UNRESOLVABLE"},
                                    {"movement_id", movementId},
                                    {"payload", payload},
                                    {"timestamp", nowUtc()}});
        co_return;
    }
    payload["product_uuid_resolved"] = toStd(found);
    payload["produit_uuid"] = toStd(found);
    co_await writeMovement(db, id, payload);
    SyncFileLogger::logFailure({{"event", "CORRUPTED_MOVEMENT_FIXED_RESOLVED"},
                                {"movement_id", movementId},
                                {"resolved_uuid", toStd(found)},
                                {"timestamp", nowUtc()}});
}

// The resolved reference of a movement when the repair would keep it as it
// is provided it names a stored product: it agrees with the movement's own
// valid product UUID and is not the movement's own UUID (rules A and B).
std::optional<QString> referenceShapeSettled(const Json& payload)
{
    if (!payload.is_object())
        return std::nullopt;
    const QString resolved = loweredText(payload, {"product_uuid_resolved", "produit_uuid_resolved",
                                                   "productUuidResolved"});
    if (resolved.isEmpty())
        return std::nullopt;
    const QString reference = trimmedText(payload, {"produit_uuid", "product_uuid"});
    if (validateProductUuid(toStd(reference)) && resolved != reference.toLower())
        return std::nullopt;
    if (resolved == loweredText(payload, {"mouvement_uuid", "mouvementUuid", "uuid"}) ||
        resolved == loweredText(payload, {"entity_uuid", "entityUuid"}))
        return std::nullopt;
    return resolved;
}

// A movement whose resolved reference the repair would keep as it is, without
// a write or a report: it names a stored product, agrees with the movement's
// own valid product UUID, and is not the movement's own UUID (rules A to C).
bool referenceSettled(const Json& payload, const QSet<QString>& known)
{
    const std::optional<QString> resolved = referenceShapeSettled(payload);
    return resolved && known.contains(*resolved);
}

// No key of the payload points at a product, by uuid, id, embedded record or name.
bool namesNoProduct(const Json& payload)
{
    if (!payload.is_object())
        return false;
    for (const char* key : {"product_uuid_resolved", "produit_uuid_resolved", "productUuidResolved", "produit_uuid",
             "product_uuid", "produit_id", "product_id", "produitId", "productId", "produit", "produit_nom"}) {
        const auto it = payload.find(key);
        if (it != payload.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
            return false;
    }
    return true;
}

// ---- Movement UUID enforcement ----

QCoro::Task<QSet<QString>> readKnownProductUuids(DbExecutor db)
{
    QSet<QString> known;
    try {
        const std::vector<Json> rows = co_await db.query(
            "SELECT DISTINCT entity_uuid FROM local_entities WHERE resource IN ('products','product','produits') "
            "AND entity_uuid IS NOT NULL AND entity_uuid <> ''");
        for (const Json& row : rows) {
            const QString uuid = loweredText(row, {"entity_uuid"});
            if (validateProductUuid(toStd(uuid)))
                known.insert(uuid);
        }
    } catch (...) {
        // Fewer known products only means fewer resolved references kept.
    }
    co_return known;
}

// What the resolver is asked: the embedded product when there is one, else the
// movement's flat product keys (a later entry replaces an earlier one).
Json productKeyMap(const Json& payload)
{
    const auto embedded = payload.find("produit");
    if (embedded != payload.end() && embedded->is_object())
        return *embedded;
    Json keys = Json::object();
    if (!isAbsent(payload, "produit_uuid"))
        keys["produit_uuid"] = payload.at("produit_uuid");
    if (!isAbsent(payload, "produit_id"))
        keys["id"] = safeInt(payload.at("produit_id"));
    if (!isAbsent(payload, "produit_code"))
        keys["code"] = payload.at("produit_code");
    if (!isAbsent(payload, "product_uuid"))
        keys["produit_uuid"] = payload.at("product_uuid");
    if (!isAbsent(payload, "product_code"))
        keys["code"] = payload.at("product_code");
    return keys;
}

// A movement the enforcement would leave as it is: its own UUID in the row, a
// product key, and a resolved reference equal (in any letter case) to the valid
// UUID its keys name. Whatever else the full pass decides.
bool uuidSettledPayload(const std::string& rowEntityUuid, const Json& payload)
{
    const std::string source = textOr(payload, {"mouvement_uuid", "mouvementUuid", "uuid"});
    if (source.empty() || source.starts_with("legacy-") || rowEntityUuid != source)
        return false;
    if (trimmedText(payload, {"produit_uuid", "product_uuid", "uuid"}).isEmpty())
        return false;
    const QString canonical = ProductKeyStore::extractCanonicalUuid(productKeyMap(payload));
    if (!validateProductUuid(toStd(canonical)))
        return false;
    const QString old = trimmedText(payload, {"product_uuid_resolved"});
    return !old.isEmpty() && old.toLower() == canonical.toLower();
}

bool uuidSettled(const Json& row)
{
    return uuidSettledPayload(textOr(row, {"entity_uuid"}), decodeEntityPayload(row.at("payload")));
}

QCoro::Task<> deleteMovement(DbTxn* txn, Json id)
{
    co_await txn->execute("DELETE FROM local_entities WHERE id = ?", sqlArgs(std::move(id)));
}

QCoro::Task<> enforceMovementUuid(DbTxn* txn, const QSet<QString>* known, Json row)
{
    const Json rowId = row.at("id");
    const std::string rowEntityUuid = textOr(row, {"entity_uuid"});
    Json payload = decodeEntityPayload(row.at("payload"));
    const Json stored = payload;

    const std::string source = textOr(payload, {"mouvement_uuid", "mouvementUuid", "uuid"});
    if (source.starts_with("legacy-")) {
        SyncFileLogger::logFailure({{"event", "CORRUPT_MOVEMENT_LEGACY_PREFIX"}, {"row_id", rowId}, {"legacy_uuid", source}});
        co_await deleteMovement(txn, rowId);
        co_return;
    }
    std::string movementUuid = source;
    if (movementUuid.empty()) {
        if (rowEntityUuid.empty()) {
            SyncFileLogger::logFailure({{"event", "CORRUPT_MOVEMENT_NO_UUID_SOURCE"}, {"row_id", rowId}, {"payload", payload}});
            co_await deleteMovement(txn, rowId);
            co_return;
        }
        movementUuid = rowEntityUuid;
        payload["mouvement_uuid"] = movementUuid;
        SyncFileLogger::logFailure(
            {{"event", "MOVEMENT_UUID_FROM_ENTITY_UUID"}, {"row_id", rowId}, {"new_mouvement_uuid", movementUuid}});
    }

    if (trimmedText(payload, {"produit_uuid", "product_uuid", "uuid"}).isEmpty()) {
        SyncFileLogger::logFailure({{"event", "PRESERVED_MOVEMENT_UNRESOLVABLE_PRODUCT"},
                                    {"row_id", rowId},
                                    {"mouvement_uuid", movementUuid},
                                    {"payload", payload}});
        co_return;
    }

    QString canonical;
    try {
        canonical = co_await ProductKeyStore::resolveCanonicalProductUuid(productKeyMap(payload), txn);
    } catch (...) {
        // No canonical product: a known resolved reference is kept below.
    }
    const QString old = trimmedText(payload, {"product_uuid_resolved"});
    if (validateProductUuid(toStd(canonical))) {
        if (old.isEmpty() || old.toLower() != canonical.toLower()) {
            if (!old.isEmpty()) {
                SyncFileLogger::logFailure({{"event", "MOVEMENT_RESOLVED_UUID_CORRECTED"},
                                            {"row_id", rowId},
                                            {"old_resolved_uuid", toStd(old)},
                                            {"new_resolved_uuid", toStd(canonical)}});
            }
            payload["product_uuid_resolved"] = toStd(canonical);
        }
    } else if (!old.isEmpty()) {
        const QString lowered = old.toLower();
        if (!validateProductUuid(toStd(lowered)) || !known->contains(lowered)) {
            clearResolved(payload);
            SyncFileLogger::logFailure(
                {{"event", "MOVEMENT_RESOLVED_UUID_CLEARED"}, {"row_id", rowId}, {"cleared_uuid", toStd(old)}});
        }
    }

    // A movement already in its final form is left alone: rewriting it would
    // date it now, so every stock computation would make the movement look
    // newer than the server's copy and every snapshot built on it stale.
    if (rowEntityUuid == movementUuid && payload == stored)
        co_return;
    if (rowEntityUuid == movementUuid) {
        co_await txn->execute("UPDATE local_entities SET payload = ?, updated_at = ? WHERE id = ?",
                              sqlArgs(payload.dump(), nowUtc(), rowId));
    } else {
        co_await txn->execute("UPDATE local_entities SET entity_uuid = ?, payload = ?, updated_at = ? WHERE id = ?",
                              sqlArgs(movementUuid, payload.dump(), nowUtc(), rowId));
    }
}

} // namespace

bool LocalRepairs::movementUuidSettled(const std::optional<std::string>& rowEntityUuid, const Json& payload)
{
    try {
        return uuidSettledPayload(rowEntityUuid.value_or(""), payload);
    } catch (...) { // as in the pass: a row that cannot be checked is handled in full
        return false;
    }
}

std::optional<std::string> LocalRepairs::settledMovementReference(const Json& payload)
{
    try {
        const std::optional<QString> resolved = referenceShapeSettled(payload);
        return resolved ? std::optional<std::string>(toStd(*resolved)) : std::nullopt;
    } catch (...) { // as in the pass: a row that cannot be checked is handled in full
        return std::nullopt;
    }
}

QCoro::Task<> LocalRepairs::repairCorruptedStockMovementProductUuids()
{
    try {
        const DbExecutor connection = co_await _executor();
        co_await ProductRowsIndex::ensure(connection);
        auto repair = [](DbTxn& txn) -> QCoro::Task<> {
            // The products are decoded only when some movement needs them.
            const ProductIndex known = co_await readProductIndex(txn, true);
            if (known.known.isEmpty())
                co_return;
            // A cash movement that names no product is an ordinary one: nothing to repair or report.
            SettledCheck settled = [known = known.known](const Json& row) {
                const Json& column = row.at("payload");
                if (!column.is_string())
                    return false;
                const Json payload = parseJsonLenient(column.get_ref<const std::string&>());
                return referenceSettled(payload, known)
                    || (row.value("resource", "") == "caisse_movements" && namesNoProduct(payload));
            };
            const std::vector<Json> rows = co_await unsettledRows(
                txn,
                "SELECT id, payload, resource FROM local_entities "
                "WHERE resource IN ('stock_movements', 'caisse_movements') ORDER BY rowid",
                kUnsettledReferenceSql.c_str(), false, std::move(settled));
            if (rows.empty())
                co_return;
            const ProductIndex index = co_await readProductIndex(txn);
            std::size_t handled = 0;
            for (const Json& row : rows) {
                try {
                    co_await repairMovementReference(txn, &index, row);
                } catch (...) {
                    // This movement is left as it is; the others are still checked.
                }
                if (++handled % kRowsPerEventLoopTurn == 0)
                    co_await nextEventLoopTurn();
            }
        };
        co_await transaction(std::move(repair));
    } catch (...) {
        // A repair never fails the stock computation that runs it.
    }
}

QCoro::Task<> LocalRepairs::enforceUuidOnlyForStockMovements()
{
    try {
        const DbExecutor connection = co_await _executor();
        co_await ProductRowsIndex::ensure(connection);
        auto enforce = [](DbTxn& txn) -> QCoro::Task<> {
            SettledCheck settled = uuidSettled;
            const std::vector<Json> rows = co_await unsettledRows(
                txn,
                "SELECT id, entity_uuid, payload FROM local_entities WHERE resource = 'stock_movements' ORDER BY rowid",
                // The facts first (CROSS JOIN keeps that order), from their
                // partial index: only unsettled rows are visited.
                "SELECT e.id, e.entity_uuid, e.payload FROM stock_movement_packed_facts AS f "
                "CROSS JOIN local_entities AS e "
                "ON e.rowid = f.row_id WHERE f.uuid_settled IS NOT 1 AND e.resource = 'stock_movements' "
                "ORDER BY f.row_id",
                true, std::move(settled));
            // The products are read only when some movement needs them.
            if (rows.empty())
                co_return;
            const QSet<QString> known = co_await readKnownProductUuids(txn);
            std::size_t handled = 0;
            for (const Json& row : rows) {
                try {
                    co_await enforceMovementUuid(&txn, &known, row);
                } catch (...) {
                    // This movement is left as it is (a refused `entity_uuid`
                    // among others); the others are still handled.
                }
                if (++handled % kRowsPerEventLoopTurn == 0)
                    co_await nextEventLoopTurn();
            }
        };
        co_await transaction(std::move(enforce));
    } catch (...) {
        // A repair never fails the stock computation that runs it.
    }
}
