/*
 * Writes manual cash movements to the local repository and builds the movement lists from three
 * sources: the server, the device's rows and the last server answer kept as text. A new movement
 * is stored first and only then is a sync asked for. A server refresh stores the rows it received,
 * reads the local ones back and merges both, so its result also holds movements the server does
 * not list yet. When that gives nothing, fetchMouvements falls back to the local rows, and those
 * to the cached text. Each path drops movements that are not business visible.
 */
#include "services/mouvement_caisse_service.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_requests.h"
#include "core/values/sync_time.h"
#include "repositories/caisse_repository.h"
#include "services/list_answer.h"
#include "services/pending_draft.h"
#include "services/server_local_merge.h"

#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kMovementsListPath = QStringLiteral("/ordamontex/mouvements-caisse?all=1");

// A string is taken without quotes, which dump() would add; a numeric id such as 42 becomes "42".
// Both can then serve as a row key.
std::string textOrDump(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

QCoro::Task<MouvementCaisse> MouvementCaisseService::createMouvement(qint64 caisseId, QString caisseNom,
                                                                     QString caisseUuid, QString libelle,
                                                                     QString montant, QString motif,
                                                                     QString observation, QString reference,
                                                                     QString type)
{
    // One uuid fills both `mouvement_uuid` and `entity_uuid`. _cacheRemoteMovement looks at these
    // names first and _merge keys on the movement uuid, so a movement that comes back from the
    // server with it is matched to the same record.
    const std::string uuid = toStd(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const std::string stamp = toStd(SyncTime::nowLocalIso());
    const std::string dateMouvement = toStd(SyncTime::nowLocalIso());
    Json payload = Json::object();
    payload["mouvement_uuid"] = uuid;
    payload["entity_uuid"] = uuid;
    payload["caisse_uuid"] = toStd(caisseUuid);
    // An id of zero or less is left out; the register is then identified by its uuid and name
    // alone.
    if (caisseId > 0)
        payload["caisse_id"] = caisseId;
    payload["caisse_nom"] = toStd(caisseNom);
    payload["type"] = toStd(type);
    payload["montant"] = toStd(montant);
    payload["reference"] = toStd(reference);
    payload["libelle"] = toStd(libelle);
    payload["motif"] = toStd(motif);
    payload["observation"] = toStd(observation);
    payload["date_mouvement"] = dateMouvement;
    Json cleaned = pendingDraft(std::move(payload), stamp);

    // The local write comes before the sync request, so the movement exists on the device whatever
    // the connection does. If it throws, nothing is scheduled.
    const Json written = co_await CaisseRepository::instance().createMovement(cleaned, true);
    co_await _scheduleSyncIfPossible();
    // The payload the repository returns is preferred to the draft, so the caller gets the
    // movement as the repository reports it.
    const Json stored = written.contains("payload") ? written.at("payload") : cleaned;
    co_return MouvementCaisse::fromJson(stored);
}

QCoro::Task<> MouvementCaisseService::_scheduleSyncIfPossible()
{
    // The movement is already written at this point. Letting a scheduling failure out would make a
    // successful creation look failed to the caller, so it is only logged.
    try {
        if (co_await NetworkService::instance().isOnline() && !SessionManager::isGuest())
            SyncRequests::scheduleSync(QStringLiteral("scheduled"));
    } catch (const std::exception& e) {
        logSwallowedFailure("CASH_MOVEMENT_SYNC_SCHEDULE_FAILED", e.what());
    }
}

QCoro::Task<std::vector<MouvementCaisse>> MouvementCaisseService::fetchMouvements()
{
    if (co_await NetworkService::instance().isOnline() && !SessionManager::isGuest()) {
        std::vector<MouvementCaisse> remote = co_await _refreshRemoteMouvements();
        // Empty stands for a failed request as well as for a list with nothing visible; both go on
        // to the local rows.
        if (!remote.empty())
            co_return remote;
    }
    co_return co_await fetchMouvementsLocalFirst();
}

QCoro::Task<std::vector<MouvementCaisse>> MouvementCaisseService::fetchMouvementsLocalFirst()
{
    // Must run before the rows are read, so that the list reflects what the quarantine changed.
    co_await CaisseRepository::instance().quarantineLocalDepenseOrphanCashMovements();
    std::vector<MouvementCaisse> local = co_await _localMouvements();
    if (!local.empty())
        co_return local;
    co_return _fromCache();
}

QCoro::Task<std::vector<MouvementCaisse>> MouvementCaisseService::refreshAfterServerMutation()
{
    co_return co_await _refreshRemoteMouvements();
}

QCoro::Task<std::vector<MouvementCaisse>> MouvementCaisseService::_refreshRemoteMouvements()
{
    std::vector<MouvementCaisse> result;
    try {
        const std::optional<ApiResponse> response = co_await ApiWrapper::get(kMovementsListPath, true, false);
        if (!response || response->statusCode != 200)
            co_return result;
        // The raw answer is kept, not the filtered list, so _fromCache extracts the objects and
        // tests their visibility again.
        PreferencesStore::instance().setString(QString::fromLatin1(kCacheKey), toQt(response->body));
        const Json decoded = parseJsonChecked(response->body);
        // listAnswerObjects would quietly give an empty list here; throwing gets the unexpected
        // answer logged.
        if (!decoded.is_object())
            throw std::runtime_error("movement list is not an object");
        const std::vector<Json> objects = listAnswerObjects(decoded);
        // Stored before _localMouvements reads below, so the local side of the merge already
        // includes the rows just received.
        for (const Json& object : objects)
            co_await _cacheRemoteMovement(object);
        co_await CaisseRepository::instance().quarantineLocalDepenseOrphanCashMovements();
        const std::vector<MouvementCaisse> remote = _visibleMouvements(objects);
        const std::vector<MouvementCaisse> local = co_await _localMouvements();
        result = _merge(local, remote);
    } catch (const std::exception& e) {
        logSwallowedFailure("CASH_MOVEMENT_REMOTE_LIST_FAILED", e.what());
        result.clear();
    }
    co_return result;
}

QCoro::Task<> MouvementCaisseService::_cacheRemoteMovement(Json object)
{
    std::string key;
    // The first name present with a non-null value gives the key: with a null `mouvement_uuid`, no
    // `entity_uuid` and an `id` of 42, the key is "42".
    for (const char* name : {"mouvement_uuid", "entity_uuid", "id"})
        if (const auto value = object.find(name); value != object.end() && !value->is_null()) {
            key = textOrDump(*value);
            break;
        }
    key = toStd(toQt(key).trimmed());
    // Without a key the row could not be recognised on the next refresh, so it is not stored.
    if (key.empty())
        co_return;
    // Only a missing or null `entity_uuid` is filled, so a value sent by the server is kept.
    if (!object.contains("entity_uuid") || object.at("entity_uuid").is_null())
        object["entity_uuid"] = key;
    // Set whatever the object said: it came from the server, so there is nothing left to send.
    object["sync_status"] = "synced";
    if (!object.contains("last_synced_at") || object.at("last_synced_at").is_null())
        object["last_synced_at"] = toStd(SyncTime::nowLocalIso());
    // A row already known (by uuid or as an applied movement) is left alone.
    co_await LocalDatabase::instance().entities().insertEntity(toQt(key), object, QStringLiteral("caisse_movements"),
                                                               QStringLiteral("synced"));
}

std::vector<MouvementCaisse> MouvementCaisseService::_merge(const std::vector<MouvementCaisse>& local,
                                                            const std::vector<MouvementCaisse>& remote)
{
    // The argument order matters: remote goes first here, the reverse of this method's own
    // parameters.
    const std::vector<MouvementCaisse> kept =
        ServerLocalMerge::merge(remote, local, [](const MouvementCaisse& movement) {
            return ServerLocalMerge::key(movement.mouvementUuid.value_or(""), movement.reference.value_or(""),
                                         movement.id);
        });
    std::vector<MouvementCaisse> merged;
    // The refresh passes lists that are already filtered, but this method is public and applies
    // the rule to whatever it is given.
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(merged),
                 [](const MouvementCaisse& movement) { return movement.isBusinessVisible(); });
    // Dates are compared as text, so "2024-05-02" comes before "2024-05-01"; this follows time
    // only while the texts share one format. The stable sort keeps the merge order for equal
    // dates.
    std::stable_sort(merged.begin(), merged.end(), [](const MouvementCaisse& a, const MouvementCaisse& b) {
        return a.dateMouvement > b.dateMouvement;
    });
    return merged;
}

QCoro::Task<std::vector<MouvementCaisse>> MouvementCaisseService::_localMouvements()
{
    const std::vector<Json> payloads = co_await CaisseRepository::instance().getLocalCaisseMovementsPayloads();
    co_return _visibleMouvements(payloads);
}

std::vector<MouvementCaisse> MouvementCaisseService::_fromCache()
{
    try {
        // Last resort of fetchMouvementsLocalFirst, reached when the device has no visible row; no
        // text or an empty one gives an empty list.
        const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kCacheKey));
        if (!text || text->isEmpty())
            return {};
        return _visibleMouvements(listAnswerObjects(parseJsonChecked(toStd(*text))));
    } catch (const std::exception&) {
        // An unreadable cache is the same as none: the documented fallback is an empty list.
    }
    return {};
}

std::vector<MouvementCaisse> MouvementCaisseService::_visibleMouvements(const std::vector<Json>& objects)
{
    std::vector<MouvementCaisse> out;
    for (const Json& object : objects) {
        // Visibility is tested on the decoded model, not on the raw JSON, so server, local and
        // cached objects all follow one rule.
        MouvementCaisse movement = MouvementCaisse::fromJson(object);
        if (movement.isBusinessVisible())
            out.push_back(std::move(movement));
    }
    return out;
}
