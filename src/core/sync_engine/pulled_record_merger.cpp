/*
 * Applies pulled changes to the local rows. Each change is reduced to a resource and a record,
 * dropped when its operation or movement was already applied, then matched to a row by movement
 * echo, server id or business UUID and merged, marked synced or deleted. Row writes are queued in
 * the batch and mirrored in the row index, so later changes in the batch see them before the
 * database does; after a failed step the index is cleared and rows are read again. New ledger
 * entries are gathered apart and join the queue at the end of the batch.
 */
#include "core/sync_engine/pulled_record_merger.h"

#include "core/db/entity_store.h"
#include "core/db/sync_ledgers.h"

#include "core/db/local_database.h"
#include "core/db/db_executor.h"
#include "core/db/sql_args.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/sync/pull_batch_writes.h"
#include "core/sync/pulled_row_index.h"
#include "core/sync/safe_upsert.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync/sync_resource_identity.h"
#include "core/sync_engine/sync_transport.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <array>
#include <memory>

namespace {

// Stock is computed locally from movements: a product's quantity never comes from the server.
constexpr std::array<const char*, 8> kProductStockKeys{"qte",       "quantite",  "stock", "stock_quantity",
                                                       "quantity",  "available", "stock_qty", "qty"};

std::string mergeTimestamp()
{
    return toStd(SyncTime::nowLocalIso());
}

// Set while a batch is matched detached: its lines are written once it committed.
thread_local std::vector<Json>* t_heldLogs = nullptr;

void logMergeRecord(const Json& record)
{
    // Goes to the caller's vector instead of the log file, since a detached match may still be
    // given up and the batch applied again.
    if (t_heldLogs != nullptr) {
        t_heldLogs->push_back(record);
        return;
    }
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
}

// Expects the canonical plural name, as subjectOf returns it; "stock_mouvement" would not be
// recognised here.
bool isMovementResource(const QString& resource)
{
    return resource == QLatin1String("stock_movements") || resource == QLatin1String("caisse_movements");
}

// The caller must lower-case the key first, because the comparison is exact.
bool isProductStockKey(const std::string& lowered)
{
    for (const char* key : kProductStockKeys) {
        if (lowered == key)
            return true;
    }
    return false;
}

// Text of the first non-null key; "" when none.
QString firstKeyText(const Json& map, std::initializer_list<const char*> keys)
{
    if (!map.is_object())
        return {};
    return toQt(textOr(map, keys));
}

QString trimmedLower(const QString& text)
{
    return text.trimmed().toLower();
}

// The first of the keys that gives an integer: integers as they are, other
// non-null values parsed from their text.
std::optional<qint64> lenientIntegerOf(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer())
        return value.get<qint64>();
    // The whole trimmed text must be an integer: " 42 " gives 42, while "42a" gives none.
    bool ok = false;
    const qint64 parsed = toQt(valueText(value)).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// The server confirms a record once, under one id: a pulled copy bringing
// another id for a row that already holds one is not that row's echo (junk,
// or another record reusing its UUID) and must not relabel it.
bool heldUnderOtherServerId(const Json& row, const QString& serverIdText)
{
    const QString held = firstKeyText(row, {"server_id"});
    // Both ids must be present to conflict. A row holding "15" refuses "22", while a row without a
    // server id can still receive its first one.
    return !serverIdText.isEmpty() && !held.isEmpty() && held != serverIdText;
}

void logHeldUnderOtherServerId(const QString& resource, const Json& row, const QString& serverIdText)
{
    logMergeRecord({{"event", "SYNC_SKIP_UUID_HELD_UNDER_OTHER_SERVER_ID"},
                    {"resource", toStd(resource)},
                    {"entity_uuid", toStd(firstKeyText(row, {"entity_uuid"}))},
                    {"server_id", toStd(serverIdText)},
                    {"held_server_id", toStd(firstKeyText(row, {"server_id"}))},
                    {"local_id", toStd(firstKeyText(row, {"id"}))},
                    {"timestamp", mergeTimestamp()}});
}

std::optional<qint64> serverIdOf(const Json& change, const Json& record)
{
    // The change's own ids come before the record's. A value that gives no integer does not end
    // the search: "server_id": "abc" with "id": 9 gives 9.
    for (const auto& [map, key] : {std::pair{&change, "server_id"}, std::pair{&change, "id"}, std::pair{&record, "id"}}) {
        const auto it = map->find(key);
        if (it == map->end())
            continue;
        if (const auto id = lenientIntegerOf(*it))
            return id;
    }
    return std::nullopt;
}

QString operationIdOf(const Json& change, const Json& record)
{
    // The change is asked before the record, the opposite of movementIdOf. An empty answer means
    // the change takes no part in the operation ledger.
    for (const Json* map : {&change, &record}) {
        if (const Json* value = firstNonNull(*map, {"operation_uuid", "op_uuid", "operationId"}))
            return toQt(valueText(*value));
    }
    return {};
}

QString movementIdOf(const Json& change, const Json& record)
{
    // The record is asked first and the change serves when the record has no text. The letter case
    // is kept; callers fold or normalise the id before comparing it.
    const QString fromRecord = firstKeyText(record, {"mouvement_uuid", "mouvementUuid", "uuid"});
    return fromRecord.isEmpty() ? firstKeyText(change, {"mouvement_uuid", "mouvementUuid", "uuid"}) : fromRecord;
}

// The pulled record's time and the local copy's, as texts (none when absent).
struct Times {
    std::optional<QString> local;
    std::optional<QString> server;
};

Times timesOf(const Json& row, const Json& record)
{
    Times times;
    const Json payload = row.value("payload", Json());
    // The payload's stamp is preferred, and the row's column serves when the payload has none.
    if (payload.is_object() && payload.contains("updated_at") && !payload["updated_at"].is_null())
        times.local = toQt(valueText(payload["updated_at"]));
    if (!times.local && row.contains("updated_at") && !row["updated_at"].is_null())
        times.local = toQt(valueText(row["updated_at"]));
    if (const auto it = record.find("updated_at"); it != record.end() && !it->is_null())
        times.server = toQt(valueText(*it));
    return times;
}

bool serverIsOlder(const Times& times)
{
    try {
        if (!times.local || !times.server)
            return false;
        const auto local = SyncTime::safeParseUtc(*times.local);
        const auto server = SyncTime::safeParseUtc(*times.server);
        // Strictly older, and both stamps must be readable. A local 10:00:05 against a server
        // 10:00:00 is older; equal times, a missing stamp or an unreadable one let the server's
        // record go on to the merge.
        return local && server && *server < *local;
    } catch (...) { // an unreadable stamp never makes the server older
        return false;
    }
}

QString mergeResultWord(const SyncMergeResult& result)
{
    return result.isSkipped ? QStringLiteral("skipped") : QStringLiteral("merged");
}

// The UUID an offline record keeps once the server confirms it.
QString uuidToKeep(const QString& resource, const Json& record, const QString& businessUuid)
{
    // A product takes what strictProductUuid finds and nothing else; the other resources fall back
    // to the business UUID below.
    if (resource == QLatin1String("products"))
        return toQt(strictProductUuid(record));
    QString found;
    if (resource == QLatin1String("caisses"))
        found = firstKeyText(record, {"caisse_uuid", "caisseUuid", "entity_uuid"});
    else if (resource == QLatin1String("depenses"))
        found = firstKeyText(record, {"depense_uuid", "entity_uuid"});
    else if (resource == QLatin1String("depense_categories"))
        found = firstKeyText(record, {"depense_categorie_uuid", "entity_uuid"});
    else if (resource == QLatin1String("sales"))
        found = firstKeyText(record, {"sale_uuid", "facture_uuid", "entity_uuid"});
    else
        found = firstKeyText(record, {"entity_uuid", "uuid"});
    return found.isEmpty() ? businessUuid : found;
}

// The change's resource, as the merge names it, and its record (a product's
// stock keys dropped: stock is computed here from movements).
std::pair<QString, Json> subjectOf(const Json& change)
{
    const QString word = toQt(textOr(change, {"type", "resource", "table"})).toLower();
    QString resource = SyncResourceIdentity::normalizeResource(word);
    if (resource.isEmpty())
        resource = word;
    Json record;
    // Presence decides, not content: a null "payload" is still chosen over a filled "data".
    if (const char* key = change.contains("payload") ? "payload" : change.contains("data") ? "data" : nullptr) {
        // A record that is no map is wrapped under "value", so the key lookups that follow have a
        // map to search.
        record = change[key].is_object() ? change[key] : Json{{"value", change[key]}};
    } else {
        // Without either key the change is its own record, minus the envelope words: {"type":
        // "client", "action": "update", "id": 3, "nom": "A"} leaves {"id": 3, "nom": "A"}.
        record = change;
        for (const char* key : {"type", "resource", "table", "action"})
            record.erase(key);
    }
    if (resource == QLatin1String("products")) {
        // erase returns the next element, so the iterator advances by hand only when an entry
        // stays. Keys are folded before the test, so "Stock" and "QTY" go too.
        for (auto it = record.begin(); it != record.end();) {
            if (isProductStockKey(toStd(toQt(it.key()).toLower())))
                it = record.erase(it);
            else
                ++it;
        }
    }
    return {resource, std::move(record)};
}

// A movement ledger key kept as it is written (a UUID, any case); "server:"
// keys go through the idempotency service, which maps them to a UUID.
bool isPlainMovementKey(const QString& normalized)
{
    return !normalized.isEmpty() && !normalized.startsWith(QLatin1String("server:"));
}

} // namespace

// Folds a free movement type to one of three impact words, entry tested first: "Entree stock"
// gives ENTREE and "adjustment" gives AJUSTEMENT. Null and unrecognised words count as SORTIE.
// Correlation keys contain this word, so both sides of an echo must pass through here.
QString PulledRecordMerger::normalizeMovementImpactTypeForPull(const Json& type)
{
    if (type.is_null())
        return QStringLiteral("SORTIE");
    const QString word = trimmedLower(toQt(valueText(type)));
    // "in" must be the whole word, because as a substring it would also catch words such as
    // "inventaire".
    if (word.contains(QLatin1String("entree")) || word == QLatin1String("in"))
        return QStringLiteral("ENTREE");
    if (word.contains(QLatin1String("ajust")) || word.contains(QLatin1String("adjust")))
        return QStringLiteral("AJUSTEMENT");
    return QStringLiteral("SORTIE");
}

// Returns the first value that validates as a product UUID, lower-cased. An invalid value does not
// stop the search: a bad "produit_uuid" lets a good "product_uuid" answer. The nested "produit"
// map is asked after the direct keys, and "" means no usable product.
QString PulledRecordMerger::canonicalProductUuidFromMovementPayload(const Json& payload)
{
    const auto firstValid = [](const Json& map, std::initializer_list<const char*> keys) -> QString {
        for (const char* key : keys) {
            const auto it = map.find(key);
            if (it == map.end() || it->is_null())
                continue;
            const QString text = trimmedLower(toQt(valueText(*it)));
            if (validateProductUuid(toStd(text)))
                return text;
        }
        return {};
    };
    if (!payload.is_object())
        return {};
    const QString direct =
        firstValid(payload, {"product_uuid_resolved", "produit_uuid_resolved", "produit_uuid", "product_uuid"});
    if (!direct.isEmpty())
        return direct;
    if (const auto produit = payload.find("produit"); produit != payload.end() && produit->is_object())
        return firstValid(*produit, {"produit_uuid", "product_uuid", "uuid"});
    return {};
}

// Finds the sale a movement belongs to, first from explicit sale keys, then by parsing movement
// ids and free text. Values are lower-cased beforehand, which is why the patterns need no
// upper-case letters.
QString PulledRecordMerger::saleKeyFromMovementPayload(const Json& payload)
{
    if (!payload.is_object())
        return {};
    const auto valueOf = [&payload](const char* key) -> QString {
        const auto it = payload.find(key);
        return it == payload.end() || it->is_null() ? QString() : trimmedLower(toQt(valueText(*it)));
    };
    for (const char* key : {"sale_uuid", "saleUuid", "sale_local_id", "saleLocalId"}) {
        if (const QString value = valueOf(key); !value.isEmpty())
            return value;
    }
    // Takes the part between "pos:sale:" and the next colon, which must be there:
    // "pos:sale:ab-12:1" gives "ab-12". The second pattern takes what follows "local" and an
    // optional "-" or ":", so "local-77" gives "77".
    static const QRegularExpression posSale(QStringLiteral("pos:sale:([^:]+):"));
    static const QRegularExpression local(QStringLiteral("local[-:]?([a-z0-9\\-]+)"));
    for (const char* key : {"mouvement_uuid", "mouvementUuid", "client_mouvement_uuid", "reference", "motif"}) {
        const QString value = valueOf(key);
        if (value.isEmpty())
            continue;
        // Both patterns are tried on one key before the next key is read, so an earlier key wins
        // even if a later one holds the more specific form.
        if (const auto match = posSale.match(value); match.hasMatch())
            return match.captured(1);
        if (const auto match = local.match(value); match.hasMatch())
            return match.captured(1);
    }
    return {};
}

// Builds a text that is equal for two copies of the same movement even when their ids differ.
// Product u1, type "sortie", quantity 2 and sale ab-12 give "u1|SORTIE|2.000000|sale:ab-12". It is
// "" without a valid product or with a quantity that is zero or unreadable, and callers must treat
// "" as no key.
QString PulledRecordMerger::movementCorrelationKey(const Json& payload)
{
    const QString product = canonicalProductUuidFromMovementPayload(payload);
    if (product.isEmpty())
        return {};
    const QString impact = normalizeMovementImpactTypeForPull(payload.is_object() ? payload.value("type", Json()) : Json());
    const Json* quantityValue = payload.is_object() ? firstNonNull(payload, {"quantite", "qte"}) : nullptr;
    const QString quantityText = quantityValue != nullptr ? toQt(valueText(*quantityValue)) : QStringLiteral("0");
    bool ok = false;
    double quantity = quantityText.trimmed().toDouble(&ok);
    if (!ok)
        quantity = 0;
    // Fixed to six decimals so that 2, "2" and 2.0 are written alike. The sign stays, so -2 and 2
    // give different keys.
    const QString written = QString::number(quantity, 'f', 6);
    if (written == QLatin1String("0.000000"))
        return {};
    QString key = product + QLatin1Char('|') + impact + QLatin1Char('|') + written;
    if (const QString sale = saleKeyFromMovementPayload(payload); !sale.isEmpty())
        key += QStringLiteral("|sale:") + sale;
    return key;
}

// Finds the local row that a pulled movement echoes. Each row is tested by the pulled UUID, then
// the client UUID, then the correlation key, and the first row that passes one of them wins, so
// the order of `rows` matters when several could match.
std::optional<Json> PulledRecordMerger::findLocalMovementForServerPull(const QString& resource, const Json& record,
                                                               const std::vector<Json>& rows,
                                                               const QString& pulledDeviceId,
                                                               const QString& ownDeviceId)
{
    if (!isMovementResource(resource))
        return std::nullopt;
    const QString pulledUuid = trimmedLower(firstKeyText(record, {"client_mouvement_uuid", "mouvement_uuid", "mouvementUuid", "uuid"}));
    const QString clientUuid = trimmedLower(firstKeyText(record, {"client_mouvement_uuid", "clientMovementUuid"}));
    const QString pulledKey = movementCorrelationKey(record);
    // Another device's movement with the same product, impact and quantity is
    // its own movement, never the echo of ours.
    const QString device = trimmedLower(pulledDeviceId);
    // An absent device id leaves key matching allowed; a present one must be this device's own.
    const bool keyMayMatch = !pulledKey.isEmpty() && (device.isEmpty() || device == trimmedLower(ownDeviceId));

    for (const Json& row : rows) {
        try {
            const Json payload = row.value("payload", Json::object());
            QString localUuid = firstKeyText(payload, {"mouvement_uuid", "mouvementUuid"});
            // Rows whose payload names no movement UUID are identified by their column instead.
            if (localUuid.isEmpty())
                localUuid = firstKeyText(row, {"entity_uuid"});
            localUuid = trimmedLower(localUuid);
            if (!pulledUuid.isEmpty() && !localUuid.isEmpty() && pulledUuid == localUuid)
                return row;
            if (!clientUuid.isEmpty() && !localUuid.isEmpty() && clientUuid == localUuid)
                return row;
            if (!keyMayMatch || movementCorrelationKey(payload) != pulledKey)
                continue;
            const Json* pending = payload.is_object() ? firstNonNull(payload, {"pending"}) : nullptr;
            const bool isPending = pending != nullptr && pending->is_boolean() && pending->get<bool>();
            // A key match counts just for a row still waiting for confirmation. Two sales of the
            // same product and quantity can share a key, and without this test a second movement
            // would be folded into a row already confirmed. UUID matches above need no such
            // condition.
            if (isPending || trimmedLower(firstKeyText(row, {"sync_status"})) != QLatin1String("synced"))
                return row;
        } catch (...) {
            // A row that cannot be read is passed over.
        }
    }
    return std::nullopt;
}

// Finds a row by business UUID, in the column first and then under the payload keys of the
// resource. The column test comes before the payload is read, so a row whose payload is no map can
// still match. A blank UUID matches nothing.
std::optional<Json> PulledRecordMerger::findLocalByClientAlias(const QString& resource, const QString& uuid,
                                                       const std::vector<Json>& rows)
{
    const QString wanted = trimmedLower(uuid);
    if (wanted.isEmpty())
        return std::nullopt;
    for (const Json& row : rows) {
        try {
            const Json* column = firstNonNull(row, {"entity_uuid"});
            const std::optional<QString> entityUuid =
                column != nullptr ? std::optional<QString>(toQt(valueText(*column))) : std::nullopt;
            if (entityUuid && trimmedLower(*entityUuid) == wanted)
                return row;
            const Json payload = row.value("payload", Json());
            if (payload.is_object()
                && SyncResourceIdentity::localPayloadMatchesBusinessUuid(wanted, entityUuid, payload, resource))
                return row;
        } catch (...) {
            // A row that cannot be read is passed over.
        }
    }
    return std::nullopt;
}

// Splits a change whose record is a list into one change per record: {"type": "sale", "data": [a,
// b]} becomes two sales sharing the envelope. An empty list yields no change, and order is kept.
// Elements that are no map pass through here and are skipped when the batch is applied.
Json PulledRecordMerger::expandListChanges(Json changes)
{
    Json working = Json::array();
    if (!changes.is_array())
        return working;
    for (Json& element : changes) {
        if (!element.is_object()) {
            working.push_back(std::move(element));
            continue;
        }
        const char* recordKey = element.contains("payload") ? "payload" : element.contains("data") ? "data" : nullptr;
        if (recordKey == nullptr || !element[recordKey].is_array()) {
            working.push_back(std::move(element));
            continue;
        }
        // The list leaves the change first, so each record copies the change
        // without it: linear in the list, not quadratic.
        Json records = std::move(element[recordKey]);
        element[recordKey] = nullptr;
        for (Json& record : records) {
            Json copy = element;
            copy[recordKey] = std::move(record);
            working.push_back(std::move(copy));
        }
    }
    return working;
}

PulledRecordMerger::Stores PulledRecordMerger::localStores()
{
    LocalDatabase& db = LocalDatabase::instance();
    return {db.entities(), db.ledgers(), SyncIdempotencyService::instance()};
}

PulledRecordMerger::PulledRecordMerger(Stores stores, PulledRowIndex& rows, QString ownDeviceId)
    : m_stores(stores)
    , m_rows(rows)
    , m_ownDeviceId(std::move(ownDeviceId))
{
}

// Applies the batch inside the caller's transaction. `changesSeen` is the connection's total
// change count for which the row index was current; the new count is returned for that same use,
// or -1 when it cannot be read. With `carefully`, writes are flushed after each change so that a
// failure can be tied to that change.
QCoro::Task<qint64> PulledRecordMerger::applyBatch(Json changes, DbTxn& txn, qint64 changesSeen, bool carefully)
{
    PullBatchWrites writes(txn);
    m_writes = &writes;
    // `writes` lives in this coroutine, so the member pointer must be dropped on every exit,
    // exceptions included.
    const auto done = qScopeGuard([this] { m_writes = nullptr; });
    // Must come before the loop: the duplicate checks answer from the ledger sets filled here.
    co_await readLedgers(changes, changesSeen);
    for (Json& change : changes) {
        if (!change.is_object())
            continue;
        co_await applyChange(std::move(change), writes);
        if (!carefully)
            continue;
        std::exception_ptr failure;
        try {
            co_await writes.flush();
        } catch (...) { // logged below, or rethrown
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        // A failure that ended the transaction itself (a rollback raised by
        // the database) fails the batch: later writes would commit one by one.
        auto open = [](SqliteConnection& connection) { return connection.inTransaction(); };
        const bool stillOpen = co_await txn.run(std::move(open));
        if (!stillOpen)
            std::rethrow_exception(failure);
        // This change alone is skipped; the next pull brings it again.
        m_rows.clear();
        logSwallowedFailure("SYNC_PULL_CHANGE_WRITE_FAILED", toStd(exceptionMessage(failure)).c_str());
    }
    // The batch's ledger entries, with whatever write is still held, in one job.
    for (auto& entry : m_ledgerEntries)
        writes.add(std::move(entry));
    m_ledgerEntries.clear();
    // Asked through the same queue after the entries were added, so the count includes this
    // batch's own writes. Otherwise the next batch would take them for another writer's and clear
    // the index.
    const auto counted = co_await writes.queryFirst("SELECT total_changes() AS c");
    logSummary();
    co_return counted ? safeInt(counted->value("c", Json(-1))) : -1;
}

// Collects the operation and movement keys the batch will ask about, so the ledgers can be read
// once. The ids must be derived exactly as applyChange derives them: once the ledgers count as
// read, a key missing from this list is taken as not applied.
std::pair<QStringList, QStringList> PulledRecordMerger::ledgerKeysOf(const Json& changes)
{
    QStringList operations;
    QStringList movements;
    for (const Json& change : changes) {
        if (!change.is_object())
            continue;
        const auto [resource, record] = subjectOf(change);
        if (const QString operation = operationIdOf(change, record); !operation.isEmpty())
            operations.push_back(operation);
        if (isMovementResource(resource)) {
            const QString key = SyncIdempotencyService::normalizeMovementKey(movementIdOf(change, record));
            // "server:" keys are left out, and movementApplied asks the service for them one by
            // one.
            if (isPlainMovementKey(key))
                movements.push_back(key);
        }
    }
    return {std::move(operations), std::move(movements)};
}

// Runs the merge outside a transaction, against ledger sets the caller read earlier, and leaves
// its results in the caller's queue, log list and duplicate counter. `matched` becomes true only
// when the whole batch went through without needing the database.
QCoro::Task<> PulledRecordMerger::matchDetached(Json changes, PullBatchWrites& writes, SyncLedgers::Held& held,
                                                std::vector<Json>& logs, int& duplicates, bool& matched)
{
    matched = false;
    m_writes = &writes;
    m_duplicates = &duplicates;
    m_appliedOperations.swap(held.operations);
    m_appliedMovements.swap(held.movements);
    // The swapped-in sets are complete for this batch, so a missing key can be answered without a
    // query.
    m_ledgersRead = true;
    t_heldLogs = &logs;
    // Hands the sets back, with the keys added meanwhile, and drops the pointers to the caller's
    // objects on every way out.
    const auto done = qScopeGuard([this, &held] {
        t_heldLogs = nullptr;
        m_writes = nullptr;
        m_duplicates = nullptr;
        held.operations.swap(m_appliedOperations);
        held.movements.swap(m_appliedMovements);
    });
    try {
        for (Json& change : changes) {
            if (!change.is_object())
                continue;
            co_await applyChange(std::move(change), writes);
            // Once a step has needed the database the result cannot be used, so the remaining
            // changes are not tried; `matched` is still false here.
            if (writes.neededDatabase())
                co_return;
        }
        for (auto& entry : m_ledgerEntries)
            writes.add(std::move(entry));
        m_ledgerEntries.clear();
        logSummary();
        matched = !writes.neededDatabase();
    } catch (...) {
        // Not matched: the caller applies the batch again in its transaction.
        matched = false;
    }
}

std::function<std::pair<qint64, SyncLedgers::Held>(SqliteConnection&)>
PulledRecordMerger::changeCountAndLedgers(const QStringList& operations, const QStringList& movements)
{
    // Reads the count and the ledgers in one job, so no write on this connection can fall between
    // them. A missing count becomes -1, which readLedgers does not accept as current.
    return [reader = SyncLedgers::heldReader(operations, movements)](SqliteConnection& connection) {
        const std::vector<Json> counted = connection.query("SELECT total_changes() AS c");
        const qint64 changes = counted.empty() ? -1 : safeInt(counted.front().value("c", Json(-1)));
        return std::pair<qint64, SyncLedgers::Held>{changes, reader(connection)};
    };
}

QCoro::Task<> PulledRecordMerger::readLedgers(const Json& changes, qint64 changesSeen)
{
    const auto [operations, movements] = ledgerKeysOf(changes);
    // The change count and the ledgers in the batch's first job.
    auto read = changeCountAndLedgers(operations, movements);
    try {
        auto [changes, held] = co_await m_writes->txn().run(std::move(read));
        // Another writer ran since the index was brought up to date: what it read may be stale.
        if (changes != changesSeen || changesSeen < 0)
            m_rows.clear();
        // Adds to the sets instead of replacing them, so keys this merger recorded earlier stay
        // known.
        m_appliedOperations.merge(held.operations);
        m_appliedMovements.merge(held.movements);
        m_ledgersRead = true;
    } catch (...) {
        // Each change asks the ledgers itself, and the rows are read again.
        m_rows.clear();
        logSwallowedFailure("SYNC_PULL_LEDGER_READ_FAILED", toStd(currentExceptionMessage()).c_str());
    }
}

QCoro::Task<bool> PulledRecordMerger::operationApplied(const QString& operationId)
{
    if (m_appliedOperations.count(operationId) > 0)
        co_return true;
    // With the ledgers read, absence from the set is an answer. Without them the service is asked,
    // after a flush so that its query sees the writes still queued.
    if (m_ledgersRead)
        co_return false;
    co_await m_writes->flush();
    co_return co_await m_stores.idempotency.operationAlreadyApplied(operationId, &m_writes->txn());
}

QCoro::Task<bool> PulledRecordMerger::movementApplied(const QString& movementId)
{
    const QString key = SyncIdempotencyService::normalizeMovementKey(movementId);
    // The set answers for a plain key when it holds the key or when the ledgers were read. The
    // remaining cases, "server:" keys among them, go to the service inside the same transaction.
    if (isPlainMovementKey(key) && (m_appliedMovements.count(key) > 0 || m_ledgersRead))
        co_return m_appliedMovements.count(key) > 0;
    co_await m_writes->flush();
    co_return co_await m_stores.idempotency.movementAlreadyApplied(movementId, &m_writes->txn());
}

QCoro::Task<> PulledRecordMerger::markMovementApplied(const QString& movementId)
{
    const QString key = SyncIdempotencyService::normalizeMovementKey(movementId);
    if (isPlainMovementKey(key)) {
        // Inserting first prevents a second ledger entry for one key, as when an echo carries the
        // same UUID on both sides. The event below is counted either way.
        if (m_appliedMovements.insert(key).second)
            m_ledgerEntries.push_back(SyncLedgers::movementEntry(key));
        count("MARK_MOVEMENT_APPLIED");
        co_return;
    }
    co_await m_writes->flush();
    co_await m_stores.idempotency.markMovementApplied(movementId, &m_writes->txn());
}

void PulledRecordMerger::markOperationApplied(const QString& operationId, const QString& deviceId,
                                              const QString& resource, std::optional<qint64> syncVersion)
{
    // An empty id has nothing to record, and an id already in the set is either in the ledger or
    // waiting in the queue.
    if (operationId.isEmpty() || !m_appliedOperations.insert(operationId).second)
        return;
    m_ledgerEntries.push_back(SyncLedgers::operationEntry(operationId, deviceId, resource, syncVersion));
}

void PulledRecordMerger::updatePayload(const QString& uuidOrId, const Json& payload)
{
    // One stamp for both the queued write and the index, so the indexed row equals what the
    // database will hold after the flush.
    const std::string now = toStd(SyncTime::nowLocalIso());
    m_writes->add(EntityStore::payloadUpdate(uuidOrId, payload, now));
    m_rows.notePayloadUpdate(uuidOrId, payload, now);
}

void PulledRecordMerger::markSynced(const QString& uuidOrId, const Json& serverId)
{
    const std::string now = toStd(SyncTime::nowLocalIso());
    m_writes->add(EntityStore::syncedMark(uuidOrId, serverId, now));
    // The index receives the id as text, the form in which server ids are compared in
    // heldUnderOtherServerId.
    m_rows.noteSyncedMark(uuidOrId, valueText(serverId), now);
}

void PulledRecordMerger::recordDuplicate()
{
    // During a detached match the duplicate is added to the caller's counter instead of the
    // service's.
    if (m_duplicates != nullptr)
        ++*m_duplicates;
    else
        m_stores.idempotency.recordDuplicate();
}

void PulledRecordMerger::count(const char* event)
{
    // An empty event name means there is nothing to count; the pointer itself must not be null.
    if (*event != '\0')
        ++m_counts[event];
}

void PulledRecordMerger::countMovementPersisted(const QString& resource)
{
    // Cash movements are counted under this same stock event.
    if (isMovementResource(resource))
        count("STOCK_MOVEMENT_PERSISTED");
}

void PulledRecordMerger::logSummary()
{
    Json counts = Json::object();
    for (const auto& [event, n] : m_counts)
        counts[event] = n;
    // Cleared so that the next batch's summary starts from zero.
    m_counts.clear();
    logMergeRecord({{"event", "SYNC_PULL_BATCH_MERGED"}, {"counts", std::move(counts)}, {"timestamp", mergeTimestamp()}});
}

// Looks up the row the record belongs to, lets the upsert rules combine the two and gives the
// stored row to the index. It does not mark the row synced; callers do that afterwards with the id
// in the result, which matters when the merge created the row.
QCoro::Task<SyncMergeResult> PulledRecordMerger::merge(Json record, QString resource, PullBatchWrites& writes,
                                                       std::optional<QString> providedId,
                                                       std::optional<QString> providedEntityUuid)
{
    // Computed before the record is moved into the upsert below.
    const SafeUpsert::LookupKeys keys = SafeUpsert::lookupKeys(record, resource, providedEntityUuid);
    std::optional<Json> row = co_await m_rows.storedRowForMerge(resource, keys.entityUuid, keys.serverId, writes);
    SyncMergeResult result = co_await SafeUpsert::safeUpsertEntityWithRow(
        std::move(record), resource, writes, std::move(row), std::move(providedId), std::move(providedEntityUuid));
    if (result.stored) {
        // Without this, a second change to the same record in the batch would be matched against
        // the row as it was before the merge.
        m_rows.noteRow(std::move(*result.stored), std::move(result.storedPayload));
        result.stored.reset();
    }
    count(result.event);
    co_return result;
}

// Takes one change through the steps in a fixed order: duplicate checks, movement echo, delete,
// match by server id, match by UUID. A step that settles the change returns at once. Most failures
// are absorbed here and clear the index, because it may no longer agree with the queued writes.
QCoro::Task<> PulledRecordMerger::applyChange(Json change, PullBatchWrites& writes)
{
    PulledRowIndex& rows = m_rows;

    // B. What the change is about.
    const auto [resource, record] = subjectOf(change);
    const QString action = toQt(textOr(change, {"action"})).toLower();

    const std::optional<qint64> serverId = serverIdOf(change, record);
    const QString serverIdText = serverId ? QString::number(*serverId) : QString();
    const QString businessUuid = SyncResourceIdentity::extractBusinessUuid(resource, change, record).value_or(QString());
    const QString operationId = operationIdOf(change, record);
    // Checked before a row is touched, so a repeated operation costs a counter and nothing else.
    if (!operationId.isEmpty() && co_await operationApplied(operationId)) {
        recordDuplicate();
        co_return;
    }

    const bool movement = isMovementResource(resource);
    const QString movementId = movement ? movementIdOf(change, record) : QString();
    // The record's device id wins over the change's; it later decides whether a movement may be
    // matched by correlation key.
    QString pulledDeviceId = firstKeyText(record, {"device_id"});
    if (pulledDeviceId.isEmpty())
        pulledDeviceId = firstKeyText(change, {"device_id"});

    // C. Movements already applied.
    if (!movementId.isEmpty()) {
        try {
            if (co_await movementApplied(movementId)) {
                recordDuplicate();
                co_return;
            }
        } catch (...) {
            // Unknown counts as not applied: the merge rules below decide.
        }
    }

    // D. The server's echo of a movement made here.
    if (movement) {
        const QString pulledUuid =
            trimmedLower(firstKeyText(record, {"client_mouvement_uuid", "mouvement_uuid", "mouvementUuid", "uuid"}));
        const QString clientUuid = trimmedLower(firstKeyText(record, {"client_mouvement_uuid", "clientMovementUuid"}));
        // The index narrows the rows by the two UUIDs and the correlation key;
        // findLocalMovementForServerPull then applies the exact rules to them.
        const std::vector<Json> local =
            co_await rows.candidates(resource, pulledUuid, clientUuid, movementCorrelationKey(record), writes);
        const std::optional<Json> row =
            findLocalMovementForServerPull(resource, record, local, pulledDeviceId, m_ownDeviceId);
        const QString localId = row ? firstKeyText(*row, {"id"}) : QString();
        if (!localId.isEmpty() && heldUnderOtherServerId(*row, serverIdText)) {
            logHeldUnderOtherServerId(resource, *row, serverIdText);
            co_return;
        }
        if (!localId.isEmpty()) {
            // Stays false if a step below throws. The change then goes on as an ordinary record
            // instead of being lost.
            bool reconciled = false;
            try {
                const Json payload = row->value("payload", Json::object());
                QString localUuid = firstKeyText(payload, {"mouvement_uuid", "mouvementUuid"});
                if (localUuid.isEmpty())
                    localUuid = firstKeyText(*row, {"entity_uuid"});
                QString serverUuid = firstKeyText(record, {"mouvement_uuid", "mouvementUuid", "uuid"});
                if (serverUuid.isEmpty())
                    serverUuid = localUuid;
                // The echo confirms the row; its values go through the same
                // rules as any server copy (older never wins, empty never erases).
                Json echoed = payload.is_object() ? payload : Json::object();
                // An older echo still confirms the row, but the local values are kept as they are.
                if (!serverIsOlder(timesOf(*row, record)))
                    echoed = SafeUpsert::_mergePayload(resource, echoed, record).merged;
                // The local UUID survives: with "a1" here and "b2" from the server, both payload
                // keys become "a1".
                const std::string kept = toStd(localUuid.isEmpty() ? serverUuid : localUuid);
                echoed["mouvement_uuid"] = kept;
                echoed["client_mouvement_uuid"] = kept;
                echoed["pending"] = false;
                echoed["server_applied"] = true;
                echoed["synced"] = true;
                updatePayload(localId, echoed);
                if (serverId)
                    markSynced(localId, Json(*serverId));
                // Both UUIDs are recorded, so a later pull of this movement under either one stops
                // at the duplicate check in step C.
                if (!localUuid.isEmpty())
                    co_await markMovementApplied(localUuid);
                if (!serverUuid.isEmpty())
                    co_await markMovementApplied(serverUuid);
                logMergeRecord({{"event", "SYNC_RECONCILED_SERVER_MOVEMENT_ECHO"},
                           {"resource", toStd(resource)},
                           {"local_id", toStd(localId)},
                           {"local_mouvement_uuid", toStd(localUuid)},
                           {"server_mouvement_uuid", toStd(serverUuid)},
                           {"server_id", serverId ? Json(*serverId) : Json(nullptr)},
                           {"timestamp", mergeTimestamp()}});
                reconciled = true;
            } catch (...) {
                // Read again whatever the failed step may have written.
                rows.clear();
            }
            if (reconciled)
                co_return;
        }
    }

    // E. Deletes, by server id.
    if (action == QLatin1String("delete")) {
        // A delete without a server id is dropped, and no delete reaches the merge steps below,
        // which could otherwise bring the record back.
        if (!serverId || resource.isEmpty())
            co_return;
        try {
            const std::optional<Json> row = co_await rows.byServerId(resource, serverIdText, writes);
            const QString localId = row ? firstKeyText(*row, {"id"}) : QString();
            if (localId.isEmpty())
                co_return;
            const Json* uuid = firstNonNull(*row, {"entity_uuid"});
            // The row is removed by UUID when it has one, else by local id. The index must forget
            // by the same key as the statement uses, or it would go on offering a deleted row.
            if (uuid != nullptr && uuid->is_string() && !uuid->get<std::string>().empty()) {
                writes.execute("DELETE FROM local_entities WHERE entity_uuid = ?", sqlArgs(uuid->get<std::string>()));
                rows.forgetUuid(toQt(uuid->get<std::string>()));
            } else {
                writes.execute("DELETE FROM local_entities WHERE id = ?", sqlArgs(toStd(localId)));
                rows.forgetId(localId);
            }
        } catch (...) {
            rows.clear();
            // A delete that cannot be applied leaves the row; the next pull brings it again.
        }
        co_return;
    }

    const Json serverIdJson = serverId ? Json(*serverId) : Json(nullptr);
    // Merges the record as the server's copy: synced under the server id, its movement applied.
    const auto mergeAsSynced = [&](std::optional<QString> localId, std::optional<QString> entityUuid) -> QCoro::Task<> {
        // With no row chosen by the caller, the row the merge would reach is looked up first with
        // the same keys, so that one already held under another server id is left alone.
        if (!localId) {
            const SafeUpsert::LookupKeys keys = SafeUpsert::lookupKeys(record, resource, entityUuid);
            const std::optional<Json> stored = co_await rows.storedRowForMerge(resource, keys.entityUuid, keys.serverId, writes);
            if (stored && heldUnderOtherServerId(*stored, serverIdText)) {
                logHeldUnderOtherServerId(resource, *stored, serverIdText);
                co_return;
            }
        }
        const SyncMergeResult result =
            co_await merge(record, resource, writes, std::move(localId), std::move(entityUuid));
        // Uses the id from the result, because a merge without a given local id may have stored a
        // new row.
        markSynced(result.localId, serverIdJson);
        if (!movementId.isEmpty())
            co_await markMovementApplied(movementId);
    };

    // F. A record the server knows by its id.
    if (serverId && !resource.isEmpty()) {
        // A lookup that fails ends the change, since treating it as not found could store a second
        // row for a record already here.
        std::optional<Json> row;
        try {
            row = co_await rows.byServerId(resource, serverIdText, writes);
        } catch (...) {
            logSwallowedFailure("SYNC_MERGE_SERVER_ID_LOOKUP_FAILED", toStd(currentExceptionMessage()).c_str());
            co_return;
        }
        const QString localId = row ? firstKeyText(*row, {"id"}) : QString();
        if (!localId.isEmpty()) {
            const bool older = serverIsOlder(timesOf(*row, record));
            // Only a product's quantities bypass the time rule, and never with an
            // empty value; every other record (a movement's `quantite`) is merged
            // by the same rules as the other match paths.
            Json stockKeys = Json::array();
            if (resource == QLatin1String("products")) {
                for (const char* key : kProductStockKeys) {
                    const auto it = record.find(key);
                    if (it != record.end() && !it->is_null() && !valueText(*it).empty())
                        stockKeys.push_back(key);
                }
            }
            if (older && stockKeys.empty()) {
                logMergeRecord({{"event", "SYNC_SKIP_SERVER_OLDER"},
                           {"resource", toStd(resource)},
                           {"server_id", *serverId},
                           {"reason", "server_older_than_local"},
                           {"timestamp", mergeTimestamp()}});
                co_return;
            }
            const Json localPayload = row->value("payload", Json());
            if (!stockKeys.empty() && localPayload.is_object()) {
                try {
                    Json merged = localPayload;
                    for (const Json& key : stockKeys)
                        merged[key.get<std::string>()] = record[key.get<std::string>()];
                    if (const auto it = record.find("updated_at"); it != record.end() && !it->is_null())
                        merged["updated_at"] = valueText(*it);
                    updatePayload(localId, merged);
                    markSynced(localId, serverIdJson);
                    logMergeRecord({{"event", "SYNC_MERGED_STOCK"},
                               {"resource", toStd(resource)},
                               {"server_id", *serverId},
                               {"keys", stockKeys},
                               {"timestamp", mergeTimestamp()}});
                    if (!movementId.isEmpty())
                        co_await markMovementApplied(movementId);
                    countMovementPersisted(resource);
                    co_return;
                } catch (...) {
                    // Falls back to the whole merge below.
                    rows.clear();
                }
            }
            try {
                // The row is already matched by its server id, so its local id is passed on and
                // the check for another server id is not needed.
                co_await mergeAsSynced(localId, std::nullopt);
            } catch (...) {
                // The next pull brings the record again.
                rows.clear();
            }
            co_return;
        }

        // No row holds this server id yet, so the record may be one created here offline. It is
        // looked for by UUID before a new row is considered.
        if (!businessUuid.isEmpty()) {
            try {
                const std::vector<Json> local =
                    co_await rows.candidates(resource, trimmedLower(businessUuid), QString(), QString(), writes);
                // The candidates are checked again by the exact alias rule, which also reads the
                // payload keys of the resource.
                const std::optional<Json> alias = findLocalByClientAlias(resource, businessUuid, local);
                const QString aliasId = alias ? firstKeyText(*alias, {"id"}) : QString();
                if (alias && !aliasId.isEmpty() && heldUnderOtherServerId(*alias, serverIdText)) {
                    logHeldUnderOtherServerId(resource, *alias, serverIdText);
                    co_return;
                }
                if (!aliasId.isEmpty()) {
                    // The UUID kept is passed to the merge and reused for the echo entry, so row,
                    // ledger and index name the record alike.
                    const QString keep = uuidToKeep(resource, record, businessUuid);
                    const SyncMergeResult result = co_await merge(record, resource, writes, aliasId, keep);
                    // Held with the batch's other writes; the index follows it itself.
                    const std::string now = toStd(SyncTime::nowUtcIso());
                    writes.add(SyncLedgers::serverEchoEntry(keep, result.localId, resource, *serverId, now));
                    rows.noteServerEcho(keep, result.localId, *serverId, now);
                    logMergeRecord({{"event", "SYNC_RECONCILED_OFFLINE_ENTITY_BY_CLIENT_UUID"},
                               {"resource", toStd(resource)},
                               {"client_uuid", toStd(businessUuid)},
                               {"server_id", *serverId},
                               {"local_id", toStd(result.localId)},
                               {"result", toStd(mergeResultWord(result))},
                               {"timestamp", mergeTimestamp()}});
                    co_return;
                }
            } catch (...) {
                // Goes on as a record new to this device.
                rows.clear();
            }
        }

        const QString lowered = resource.toLower();
        // The substring tests extend the product rule to words the resource table leaves as they
        // are, such as "product_images".
        if (resource == QLatin1String("products") || lowered.contains(QLatin1String("produit"))
            || lowered.contains(QLatin1String("product"))) {
            const QString productKey = toQt(strictProductUuid(record));
            // Without a strict product UUID the record is logged and dropped, so no product row is
            // stored without its key.
            if (productKey.isEmpty()) {
                logMergeRecord({{"reason", "PRODUCT_KEY_MAPPING_MISSING"},
                           {"resource", toStd(resource)},
                           {"server_id", *serverId},
                           {"payload_sample", textOr(record, {"nom", "name"})}});
                co_return;
            }
            try {
                co_await mergeAsSynced(std::nullopt, productKey);
            } catch (...) { // logged just below
                rows.clear();
                logMergeRecord({{"reason", "safe_upsert_failed"},
                           {"resource", toStd(resource)},
                           {"server_id", *serverId},
                           {"error", toStd(currentExceptionMessage())}});
            }
            co_return;
        }

        try {
            // Neither id is given, so the lookup keys come from the record itself.
            co_await mergeAsSynced(std::nullopt, std::nullopt);
        } catch (...) { // logged just below
            rows.clear();
            logMergeRecord({{"reason", "safe_upsert_failed_no_fallback"},
                       {"resource", toStd(resource)},
                       {"server_id", *serverId},
                       {"error", toStd(currentExceptionMessage())},
                       {"payload_sample", textOr(record, {"nom", "name"})},
                       {"timestamp", mergeTimestamp()}});
        }
        co_return;
    }

    // G. A record known by its UUID only.
    if (businessUuid.isEmpty())
        co_return;
    // Reached when there is no usable server id, or when the resource is blank. A record with
    // neither kind of identity has already been dropped above.
    std::optional<Json> row;
    try {
        row = co_await rows.byEntityUuid(resource, businessUuid, writes);
    } catch (...) {
        logSwallowedFailure("SYNC_MERGE_UUID_LOOKUP_FAILED", toStd(currentExceptionMessage()).c_str());
        co_return;
    }
    try {
        SyncMergeResult result;
        const QString localId = row ? firstKeyText(*row, {"id"}) : QString();
        if (!localId.isEmpty()) {
            // An older copy ends the change here, before its operation id is recorded.
            if (serverIsOlder(timesOf(*row, record)))
                co_return;
            result = co_await merge(record, resource, writes, localId, businessUuid);
        } else {
            // No row holds the UUID, so the merge looks up its own keys and may store a new row.
            result = co_await merge(record, resource, writes);
        }
        if (serverId)
            markSynced(result.localId, serverIdJson);
        countMovementPersisted(resource);
        // Recorded after the merge has gone through, so a merge that throws leaves the operation
        // open for another pull.
        if (!operationId.isEmpty()) {
            const Json* versionValue = firstNonNull(record, {"sync_version"});
            std::optional<qint64> version;
            // A version that is no integer leaves the entry without one; the operation is recorded
            // all the same.
            if (versionValue != nullptr)
                version = lenientIntegerOf(*versionValue);
            markOperationApplied(operationId, pulledDeviceId, resource, version);
        }
    } catch (...) {
        // The rest of this change is skipped; the next pull brings it again.
        rows.clear();
    }
}
