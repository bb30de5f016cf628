/*
 * Stores new cash movements, marks stored expense orphans deleted and lists the visible movements.
 * A new movement is refused if it is an orphan, then looked up by its uuid, so that repeating a
 * creation gives back the stored row instead of a second one. The quarantine deals with orphans
 * already in the table. The listing hides rows by the same deleted and orphan tests as the balance
 * digests, so what it leaves out does not count in a balance either. New rows go under one
 * resource, while the quarantine and the listing walk every entry of kResources.
 */
#include "repositories/caisse_repository.h"

#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/entity_resolver.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/cash_movement_payload.h"
#include "repositories/demo_payload_marks.h"
#include "repositories/local_record_writer.h"
#include "repositories/movement_lookup.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

constexpr const char* kCashMovementResource = "caisse_movements";

// A missing value gives an empty text, so callers can treat missing, null and blank alike.
std::string trimmedValueText(const Json* value)
{
    return value != nullptr ? toStd(toQt(valueText(*value)).trimmed()) : std::string();
}

// A server id stored as the number 42 or as the text "42" gives 42. Without a usable one, the id
// is derived from the local row id, or from the listing key when the row has none.
Json listedMovementId(const Json& row, const std::string& key)
{
    if (const Json* serverId = firstNonNull(row, {"server_id"})) {
        if (serverId->is_number_integer())
            return *serverId;
        if (const std::optional<std::int64_t> parsed = safeIntNullable(*serverId))
            return *parsed;
    }
    const Json* id = firstNonNull(row, {"id"});
    return EntityResolver::localNegativeIdFromUuid(toQt(id != nullptr ? valueText(*id) : key));
}

} // namespace

bool CaisseRepository::_isLocalDepenseOrphanMovement(const Json& payload)
{
    return CashMovementPayload::isLocalDepenseOrphan(payload);
}

bool CaisseRepository::_isDeletedPayload(const Json& payload)
{
    return CashMovementPayload::isDeleted(payload);
}

void CaisseRepository::_markSandboxPayloadIfNeeded(Json& payload)
{
    DemoPayloadMarks::markIfNeeded(payload);
}

bool CaisseRepository::_isSandboxActive()
{
    return DemoPayloadMarks::isSandboxActive();
}

QCoro::Task<Json> CaisseRepository::createMovement(Json& payload, bool requestSync)
{
    // The keys filled in below need an object, so any other value the caller passed is discarded.
    if (!payload.is_object())
        payload = Json::object();
    // An expense is paid from the register only once the server validated it.
    if (_isLocalDepenseOrphanMovement(payload))
        throw std::runtime_error(kOrphanExpenseRefused);

    const QString localId = LocalRecordWriter::newUuid();
    if (isAbsent(payload, "mouvement_uuid"))
        payload["mouvement_uuid"] = toStd(localId);
    // Any entity_uuid the caller gave is overwritten, so both keys carry one identity. When the
    // caller brought its own mouvement_uuid, that identity differs from localId, which remains the
    // id of the row.
    payload["entity_uuid"] = payload["mouvement_uuid"];
    if (isAbsent(payload, "caisse_uuid")) {
        const Json* alternative = firstNonNull(payload, {"caisseUuid", "caisse_client_uuid", "caisseClientUuid"});
        payload["caisse_uuid"] = alternative != nullptr ? *alternative : Json(nullptr);
    }
    // Removes both a blank uuid and the null stored just above when no alternative spelling was
    // found: the payload ends up with a usable caisse_uuid or without the key.
    if (trimmedValueText(firstNonNull(payload, {"caisse_uuid"})).empty())
        payload.erase("caisse_uuid");
    if (isAbsent(payload, "updated_at"))
        payload["updated_at"] = toStd(SyncTime::nowLocalIso());
    if (isAbsent(payload, "version"))
        payload["version"] = 0;
    if (isAbsent(payload, "device_id"))
        payload["device_id"] = toStd(SessionManager::deviceId().value_or(QString()));
    payload["pending"] = true;
    if (isAbsent(payload, "batch_uuid"))
        payload["batch_uuid"] = toStd(LocalRecordWriter::newUuid());

    const std::string uuid = valueText(payload["mouvement_uuid"]);
    std::vector<Json> sameUuid;
    try {
        QString lookedUp = toQt(uuid);
        sameUuid = co_await MovementLookup::byMovementUuid(MovementLookup::Kind::cash, std::move(lookedUp));
    } catch (...) {
        sameUuid.clear(); // an unreadable table lets the write go on
    }
    for (const Json& row : sameUuid) {
        const Json& stored = row.at("payload");
        // The rows found are compared once more. The uuid in the stored payload decides, and the
        // entity_uuid column stands in only when the payload has none.
        const Json* rowUuid = firstNonNull(stored, {"mouvement_uuid"});
        const std::string existing = trimmedValueText(rowUuid != nullptr ? rowUuid : firstNonNull(row, {"entity_uuid"}));
        if (existing.empty() || existing != uuid)
            continue;
        const Json* rowId = firstNonNull(row, {"id"});
        const std::string existingId = rowId != nullptr ? valueText(*rowId) : toStd(localId);
        LocalRecordWriter::log("CAISSE_MOVEMENT_DUPLICATE_BLOCKED",
                               {{"mouvement_uuid", uuid}, {"existing_row_id", rowId != nullptr ? existingId : ""}});
        // Gives the stored payload, not the caller's, and leaves before anything is written or
        // announced: a second creation with uuid m1 adds no row.
        co_return Json{{"local_id", existingId}, {"payload", stored}, {"duplicate_blocked", true}};
    }

    // The marks go on before isDemo is asked, since its answer is passed to the write and decides
    // whether a sync is requested.
    _markSandboxPayloadIfNeeded(payload);
    const bool demo = DemoPayloadMarks::isDemo(payload);
    LocalRecordWriter::Write write{QString::fromLatin1(kCashMovementResource), localId, payload,
                                       QStringLiteral("cash_movement"), demo};
    co_await LocalRecordWriter::write(std::move(write));
    // Announced only once the write has finished; if the write throws, no creation is announced.
    LocalRecordWriter::announceCreate(QString::fromLatin1(kCashMovementResource), toQt(uuid), localId);
    // The movement is already stored, so a failing signal must not make the creation look failed.
    try {
        DataChangedBroadcast::instance().add();
    } catch (...) {
        // The screens reload at the next change signal.
    }
    // A demo movement does not request a sync, even when the caller asks for one.
    if (requestSync && !demo)
        co_await LocalRecordWriter::requestSyncWhenOnline();
    co_return Json{{"local_id", toStd(localId)}, {"payload", payload}};
}

namespace {

// Through the candidates' index; a file without it is searched for the word
// "depense", which an orphan's source type holds.
QCoro::Task<std::vector<std::int64_t>> orphanCandidateIds(QString resource)
{
    std::optional<std::vector<std::int64_t>> ids;
    try {
        ids = co_await LeanMovementReader::cashOrphanCandidateIds(LocalDatabase::instance(), resource);
    } catch (const std::exception& error) {
        logSwallowedFailure("CASH_ORPHAN_INDEX_UNUSABLE", error.what());
    }
    // An empty list is a real answer, meaning no candidates, and ends the search here. Only
    // nullopt or a caught failure leads to the slower word search.
    if (ids)
        co_return std::move(*ids);
    // Placed after the try block because co_await is not allowed inside a catch handler.
    co_return co_await LeanMovementReader::rowIdsHolding(LocalDatabase::instance(), resource, "depense");
}

} // namespace

QCoro::Task<int> CaisseRepository::quarantineLocalDepenseOrphanCashMovements()
{
    // What a pass needs of an orphan row; the others are dropped off the
    // user-interface thread, as a busy counter holds a year of movements.
    struct Orphan {
        std::optional<Json> id;
        std::optional<Json> entityUuid;
        Json payload;
    };
    // Taken once, so every row and queue entry changed by this pass carries the same time.
    const std::string now = toStd(SyncTime::nowLocalIso());
    int neutralised = 0;
    for (const char* resource : CashMovementPayload::kResources) {
        std::vector<Orphan> orphans;
        // Built again for each resource because readIds is given it by move. It captures nothing,
        // so it shares no state with this coroutine when run on another thread.
        std::function<std::optional<Orphan>(const LeanMovementReader::RawRow&, const Json&)> orphanOf =
            [](const LeanMovementReader::RawRow& row, const Json& payload) -> std::optional<Orphan> {
            // The ids are only candidates; this test decides. Rows already deleted are passed
            // over, so they are neither rewritten nor counted again.
            if (!_isLocalDepenseOrphanMovement(payload) || _isDeletedPayload(payload))
                return std::nullopt;
            Orphan orphan{std::nullopt, std::nullopt, payload};
            if (row.localId)
                orphan.id = Json(*row.localId);
            if (row.entityUuid)
                orphan.entityUuid = Json(*row.entityUuid);
            return orphan;
        };
        try {
            std::vector<std::int64_t> ids = co_await orphanCandidateIds(QString::fromLatin1(resource));
            orphans = co_await LeanMovementReader::readIds<Orphan>(LocalDatabase::instance(), std::move(ids),
                                                                   std::move(orphanOf));
        } catch (...) {
            continue; // an unreadable resource is skipped
        }
        for (const Orphan& orphan : orphans) {
            const Json& stored = orphan.payload;
            try {
                // The UPDATE replaces the whole payload column, so the marks go on a full copy and
                // the other keys survive. The status is set in the payload and in the column so
                // that the two agree.
                Json copy = stored;
                copy["deleted_at"] = now;
                copy["sync_status"] = "synced";
                copy["updated_at"] = now;
                const Json* idColumn = orphan.id ? &*orphan.id : nullptr;
                const Json* uuidColumn = orphan.entityUuid ? &*orphan.entityUuid : nullptr;
                const std::string rowId = trimmedValueText(idColumn);
                const std::string rowUuid = trimmedValueText(uuidColumn);
                const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
                // An empty uuid names no row: matching it would neutralise unrelated records.
                co_await db.execute(
                    "UPDATE local_entities SET payload = ?, sync_status = 'synced', updated_at = ? "
                    "WHERE id = ? OR (? <> '' AND entity_uuid = ?)",
                    sqlArgs(copy.dump(), now, rowId, rowUuid, rowUuid));
                // The queue entry is looked up more widely than the row: without a uuid column,
                // the payload's entity_uuid and then its mouvement_uuid are tried.
                const Json* uuidValue = uuidColumn;
                if (uuidValue == nullptr)
                    uuidValue = firstNonNull(stored, {"entity_uuid", "mouvement_uuid"});
                const std::string uuid = uuidValue != nullptr ? valueText(*uuidValue) : std::string();
                if (!uuid.empty()) {
                    // The type condition keeps queue entries of other kinds untouched, should one
                    // carry the same uuid.
                    co_await db.execute("UPDATE sync_queue SET status = 'synced', updated_at = ?, synced_at = ?, "
                                        "last_error = ? WHERE entity_uuid = ? AND type = 'cash_movement'",
                                        sqlArgs(now, now, std::string(kQuarantineError), uuid));
                }
                // Reached only when no statement threw, so a row that failed is not counted. A row
                // without any uuid still counts, though no queue entry is updated for it.
                ++neutralised;
            } catch (...) {
                // This row stays as it was; the next run tries it again.
            }
        }
    }
    co_return neutralised;
}

QCoro::Task<std::vector<Json>> CaisseRepository::getLocalCaisseMovementsPayloads()
{
    std::vector<Json> listed;
    // Shared by all resources: a movement stored under two of them is listed once, from the one
    // that comes first in kResources.
    std::set<std::string> seen;
    for (const char* resource : CashMovementPayload::kResources) {
        std::vector<Json> rows;
        try {
            rows = co_await LocalDatabase::instance().entities().getEntitiesByResource(QString::fromLatin1(resource));
        } catch (...) {
            continue; // an unreadable resource adds nothing
        }
        for (const Json& row : rows) {
            try {
                Json payload = row.at("payload");
                // Hidden rows leave before their key is noted, so a deleted copy of m1 does not
                // keep a visible copy of m1 off the list.
                if (!payload.is_object() || _isDeletedPayload(payload) || _isLocalDepenseOrphanMovement(payload))
                    continue;
                const Json* keyValue = firstNonNull(payload, {"mouvement_uuid", "mouvementUuid"});
                if (keyValue == nullptr)
                    keyValue = firstNonNull(row, {"entity_uuid", "id"});
                const std::string key = keyValue != nullptr ? valueText(*keyValue) : std::string();
                // Rows with an empty key cannot be told apart as duplicates, so each of them is
                // listed.
                if (!key.empty() && !seen.insert(key).second)
                    continue;
                if (isAbsent(payload, "id"))
                    payload["id"] = listedMovementId(row, key);
                if (isAbsent(payload, "entity_uuid")) {
                    const Json* uuid = firstNonNull(row, {"entity_uuid"});
                    if (uuid == nullptr)
                        uuid = firstNonNull(payload, {"mouvement_uuid"});
                    // Null at worst, so each listed payload has the key.
                    payload["entity_uuid"] = uuid != nullptr ? *uuid : Json(nullptr);
                }
                listed.push_back(std::move(payload));
            } catch (...) {
                // A row that cannot be read is left out.
            }
        }
    }
    const auto dateOf = [](const Json& payload) {
        const Json* date = firstNonNull(payload, {"date_mouvement", "created_at"});
        return date != nullptr ? valueText(*date) : std::string();
    };
    // Dates are compared as text, which gives newest first when they share a year-first format:
    // "2024-05-02" comes before "2024-05-01". A movement without a date has an empty text and goes
    // last, and equal dates keep the order in which they were read.
    std::stable_sort(listed.begin(), listed.end(),
                     [&dateOf](const Json& a, const Json& b) { return dateOf(a) > dateOf(b); });
    co_return listed;
}
