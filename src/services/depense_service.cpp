/*
 * Writes expenses and expense categories on the device first and pushes them to the server
 * afterwards. A create or a cancellation builds a JSON payload, hands it to `_insertLocal`, which
 * stores the entity together with its queue entry, and returns a model read back from that same
 * payload. Expense writes are followed by a queue check whose failure does not undo them. The
 * creates end by asking for a sync run; the cancellation leaves that to its caller. An error from
 * the local write itself does reach the caller.
 */
#include "services/depense_service.h"

#include "core/db/local_database.h"
#include "core/network/network_service.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/local_record_writer.h"
#include "services/pending_draft.h"

#include <QUuid>

#include <chrono>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

QString newUuid()
{
    // Without braces the text has 36 characters, the form used below both as entity key and inside
    // the payloads.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::string deviceId()
{
    return toStd(SessionManager::deviceId().value_or(QString()));
}

// A missing key and a JSON null both give null, so a log entry keeps the same fields whichever
// payload it describes. Other values are turned into text, so an id stored as a number is logged
// as a string.
Json textOrNull(const Json& payload, const char* key)
{
    const Json* value = firstNonNull(payload, {key});
    return value != nullptr ? Json(valueText(*value)) : Json(nullptr);
}

// The queue check after a write; its counts, or the error as text.
QCoro::Task<Json> verifyQueue()
{
    co_return co_await LocalDatabase::instance().repairs().repairMissingSyncItemsForPendingEntities(
        QStringList(QStringLiteral("depenses")));
}

} // namespace

QCoro::Task<Depense> DepenseService::createDepense(NewDepense fields)
{
    const QString uuid = newUuid();
    // One clock reading serves both the draft's time stamp and the generated reference, so the two
    // cannot disagree.
    const QDateTime now = Clock::instance().now();
    const std::string stamp = toStd(SyncTime::toLocalIso(now));
    const QString reference = fields.reference.trimmed();

    Json payload = Json::object();
    payload["depense_uuid"] = toStd(uuid);
    payload["entity_uuid"] = toStd(uuid);
    payload["depense_categorie_uuid"] = toStd(fields.categorieUuid);
    // An id of zero or less is no server id, so the key stays out of the payload; the category is
    // then identified by its uuid. The cash register's id below follows the same rule.
    if (fields.categorieId && *fields.categorieId > 0)
        payload["depense_categorie_id"] = *fields.categorieId;
    payload["categorie_nom"] = toStd(fields.categorieNom);
    payload["caisse_uuid"] = toStd(fields.caisseUuid);
    if (fields.caisseId && *fields.caisseId > 0)
        payload["caisse_id"] = *fields.caisseId;
    payload["caisse_nom"] = toStd(fields.caisseNom);
    // A blank reference gets one made from the milliseconds since 1970: at 1700000000000 the draft
    // is named "DEP-1700000000000". A typed reference is kept, trimmed.
    payload["reference"] =
        reference.isEmpty() ? "DEP-" + std::to_string(now.toMSecsSinceEpoch()) : toStd(reference);
    payload["montant"] = toStd(fields.montant);
    payload["motif"] = toStd(fields.motif);
    payload["date_depense"] = toStd(fields.dateDepense);
    payload["statut"] = "BROUILLON";
    payload["beneficiaire"] = toStd(fields.beneficiaire);
    payload["piece_justificative"] = toStd(fields.pieceJustificative);
    payload = pendingDraft(std::move(payload), stamp);

    co_await _insertLocal(payload, QStringLiteral("depenses"), QStringLiteral("depense"), uuid);

    // Set only when the check returns, so exactly one of the two log entries below is written. The
    // draft is already stored by now, which is why a failed check is logged and the creation still
    // succeeds.
    std::optional<Json> counts;
    std::string error;
    try {
        counts = co_await verifyQueue();
    } catch (const std::exception& e) { // logged just below
        error = e.what();
    }
    if (counts)
        LocalRecordWriter::log("DEPENSE_SYNC_QUEUE_VERIFY_AFTER_CREATE",
                               {{"depense_uuid", toStd(uuid)},
                                {"repaired", counts->value("repaired", Json(0))},
                                {"scanned", counts->value("scanned", Json(0))}});
    else
        LocalRecordWriter::log("DEPENSE_SYNC_QUEUE_VERIFY_AFTER_CREATE_FAILED",
                               {{"depense_uuid", toStd(uuid)}, {"error", error}});

    co_await _scheduleSyncIfPossible();
    co_return Depense::fromJson(payload);
}

QCoro::Task<DepenseCategorie> DepenseService::createCategorie(bool active, QString description, QString nom)
{
    const QString uuid = newUuid();
    const std::string stamp = toStd(SyncTime::nowLocalIso());
    Json payload = Json::object();
    payload["depense_categorie_uuid"] = toStd(uuid);
    payload["entity_uuid"] = toStd(uuid);
    payload["nom"] = toStd(nom);
    payload["description"] = toStd(description);
    payload["active"] = active;
    payload = pendingDraft(std::move(payload), stamp);

    // No queue check follows here: `verifyQueue` looks at the "depenses" resource alone.
    co_await _insertLocal(payload, QStringLiteral("depense_categories"), QStringLiteral("depense_category"), uuid);
    co_await _scheduleSyncIfPossible();
    co_return DepenseCategorie::fromJson(payload);
}

QCoro::Task<Depense> DepenseService::_changeLocalStatus(Depense depense)
{
    // The uuid is the key of the local row, so a blank one is refused before anything is written.
    const QString uuid = toQt(depense.depenseUuid.value_or("")).trimmed();
    if (uuid.isEmpty())
        throw std::runtime_error(kNoUuid);

    Json payload = depense.toJson();
    payload["depense_uuid"] = toStd(uuid);
    payload["entity_uuid"] = toStd(uuid);
    payload["statut"] = "ANNULEE";
    payload["sync_status"] = "pending";
    // Counts up from the version the caller holds: none gives 1, and 3 gives 4. The caller must
    // therefore pass a current copy of the expense.
    payload["sync_version"] = depense.syncVersion.value_or(0) + 1;
    payload["updated_at"] = toStd(SyncTime::nowLocalIso());
    const std::string sessionDevice = deviceId();
    // The device making the change takes over the record; the expense's former device id stays
    // only when the session has none.
    payload["device_id"] = !sessionDevice.empty() ? sessionDevice : depense.deviceId.value_or("");
    payload = withoutEmptyValues(payload);

    co_await _insertLocal(payload, QStringLiteral("depenses"), QStringLiteral("depense"), uuid,
                          QStringLiteral("update"));
    try {
        const Json counts = co_await verifyQueue();
        LocalRecordWriter::log("DEPENSE_SYNC_QUEUE_VERIFY_AFTER_UPDATE",
                               {{"depense_uuid", toStd(uuid)},
                                {"repaired", counts.value("repaired", Json(0))},
                                {"scanned", counts.value("scanned", Json(0))}});
    } catch (const std::exception&) {
        // The cancellation is written; the next sync run repairs the queue again.
    }
    co_return Depense::fromJson(payload);
}

QCoro::Task<> DepenseService::_insertLocal(Json payload, QString resource, QString syncType, QString uuid,
                                           QString action)
{
    // The queue entry has an identity of its own, apart from the entity's uuid, so a create and a
    // later update of one expense are separate entries.
    const QString syncId = newUuid();
    co_await LocalDatabase::instance().entities().insertEntityWithSyncItem(action, uuid, payload, uuid, resource,
                                                                           syncId, syncType);
    const bool isDepense = syncType == QLatin1String("depense");
    const bool isCategorie = syncType == QLatin1String("depense_category");
    LocalRecordWriter::log(
        "LOCAL_ENTITY_SYNC_ITEM_CREATED",
        {{"resource", toStd(resource)},
         {"sync_type", toStd(syncType)},
         {"action", toStd(action)},
         {"sync_id", toStd(syncId)},
         {"entity_uuid", toStd(uuid)},
         {"depense_uuid", isDepense ? Json(toStd(uuid)) : textOrNull(payload, "depense_uuid")},
         {"depense_categorie_uuid", isCategorie ? Json(toStd(uuid)) : textOrNull(payload, "depense_categorie_uuid")},
         {"caisse_uuid", textOrNull(payload, "caisse_uuid")},
         {"depends_on", nullptr},
         {"sync_status", "pending"}});
}

QCoro::Task<> DepenseService::_scheduleSyncIfPossible()
{
    // The record is stored before this runs, so a failure while checking the connection or asking
    // for a run must not look like a failed write to the caller.
    try {
        const bool online = co_await NetworkService::instance().isOnline();
        const bool guest = SessionManager::isGuest();
        const bool loggedIn = SessionManager::isLoggedIn();
        LocalRecordWriter::log("SYNC_SCHEDULE_CHECK_AFTER_LOCAL_WRITE",
                               {{"online", online}, {"guest", guest}, {"logged_in", loggedIn}});
        if (online && !guest && loggedIn) {
            // A run now, and one more shortly after for whatever the first one
            // could not take (the engine runs one at a time).
            launchDetached(SyncRequests::start(true, false, QStringLiteral("depense_local_write_immediate")));
            SyncRequests::scheduleSync({2000ms, true, false}, QStringLiteral("depense_local_write_follow_up"));
            LocalRecordWriter::log("SYNC_SCHEDULED_AFTER_LOCAL_WRITE", {{"mode", "immediate_full_sync_plus_follow_up"}});
        } else {
            // Names the first obstacle in the order offline, guest, not logged in: a guest without
            // a connection is logged as "offline".
            const char* reason = !online ? "offline" : guest ? "guest_mode" : "not_logged_in";
            LocalRecordWriter::log("SYNC_NOT_SCHEDULED_AFTER_LOCAL_WRITE", {{"reason", reason}});
        }
    } catch (const std::exception& e) { // logged here; the expense is already written
        LocalRecordWriter::log("SYNC_SCHEDULE_CHECK_FAILED", {{"error", e.what()}});
    }
}
