/*
 * Runs the expense actions that need the server and supplies the expense and category lists.
 * Validation and the cancellation of a validated expense check their conditions, post the action,
 * store the acknowledged record as synced and then refresh what depends on it. The lists answer
 * from local rows when there are some and refresh in the background; with no local rows they turn
 * to the cached text and the server. A refresh saves the raw answer, stores each record unless a
 * local change is still unpushed, and for expenses also reconciles the local rows with the
 * server's list. Local rows, cached texts and the recorded list state are shared by these paths.
 */
#include "services/depense_service.h"

#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/business_action_ack.h"
#include "core/network/local_list_state.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"
#include "core/utils/compute_parsers.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "services/caisse_service.h"
#include "services/list_answer.h"
#include "services/operations_report_service.h"
#include "services/server_local_merge.h"

#include <QCoro/QCoroFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

PreferencesStore& prefs()
{
    return PreferencesStore::instance();
}

// Brings uuids and ids to one form before they are compared; both the name tables and the lookups
// in them go through it, and a key that skipped it could miss its match.
std::string trimmedLower(const std::string& text)
{
    return toStd(toQt(text).trimmed().toLower());
}

std::string trimmedUpper(const std::string& text)
{
    return toStd(toQt(text).trimmed().toUpper());
}

// No response at all counts as a failure, the same as a status outside 200 to 299.
bool isDepenseSuccess(const std::optional<ApiResponse>& response)
{
    return response && response->statusCode >= 200 && response->statusCode <= 299;
}

// The text of the first key holding a non-blank value, trimmed; "" when none.
std::string firstKeyText(const Json& map, std::initializer_list<const char*> keys)
{
    // A blank value does not end the search: with `depense_uuid` "  " and `entity_uuid` "abc" the
    // answer is "abc".
    for (const char* key : keys) {
        const Json* value = firstNonNull(map, {key});
        if (value == nullptr)
            continue;
        const QString text = toQt(valueText(*value)).trimmed();
        if (!text.isEmpty())
            return toStd(text);
    }
    return {};
}

// The result refers into `map` or to the shared empty object, so `map` must outlive it. A missing
// key and a value that is no object both give the empty object, which spares callers a null check.
const Json& objectAt(const Json& map, const char* key)
{
    static const Json empty = Json::object();
    if (!map.is_object())
        return empty;
    const auto found = map.find(key);
    return found != map.end() && found->is_object() ? *found : empty;
}

// A list answer that really holds a list: only such an answer is the server's
// complete list of expenses.
bool holdsList(const Json& body)
{
    // The list may sit directly under `data` or one level deeper, as in a paged answer.
    // {"data":[]} and {"data":{"data":[]}} both count, since an empty list is still a complete
    // one; {"data":{}} does not.
    const Json* data = firstNonNull(body, {"data"});
    if (data == nullptr)
        return false;
    if (data->is_array())
        return true;
    const Json* inner = data->is_object() ? firstNonNull(*data, {"data"}) : nullptr;
    return inner != nullptr && inner->is_array();
}

void sortNewestFirst(std::vector<Depense>& list)
{
    // The sort is stable, so expenses of the same date keep the order they came in; after a merge
    // that is the merge's own order.
    std::stable_sort(list.begin(), list.end(),
                     [](const Depense& a, const Depense& b) { return a.dateDepense > b.dateDepense; });
}

// The row's values filled into its payload copy where the payload has none.
Json payloadOfRow(const Json& row)
{
    Json payload = row.value("payload", Json::object());
    if (!payload.is_object())
        payload = Json::object();
    // The payload's own id wins; then comes the row's `server_id`, and the row's `id` is used only
    // when both are missing.
    if (isAbsent(payload, "id")) {
        const Json* serverId = firstNonNull(row, {"server_id"});
        payload["id"] = serverId != nullptr ? *serverId : row.value("id", Json(nullptr));
    }
    for (const char* key : {"entity_uuid", "sync_status"})
        if (isAbsent(payload, key))
            payload[key] = row.value(key, Json(nullptr));
    return payload;
}

// Lower-cased key -> name of each row with a name, under each of its keys.
std::map<std::string, std::string> namesByKey(const std::vector<Json>& rows, const char* uuidKey)
{
    // One name is filed under several keys because an expense may point to its category or cash
    // register by uuid or by id. A row named "Loyer" with uuid "A1" and id 7 is found under "a1"
    // and under "7". When two rows share a key, the later row's name stands.
    std::map<std::string, std::string> names;
    for (const Json& row : rows) {
        const Json payload = row.value("payload", Json::object());
        if (!payload.is_object())
            continue;
        const std::string name = toStd(toQt(textOr(payload, {"nom"})).trimmed());
        if (name.empty())
            continue;
        for (const Json* value : {firstNonNull(payload, {uuidKey}), firstNonNull(payload, {"entity_uuid"}),
                                  firstNonNull(payload, {"id"}), firstNonNull(row, {"server_id"})}) {
            if (value == nullptr)
                continue;
            if (const std::string key = trimmedLower(valueText(*value)); !key.empty())
                names[key] = name;
        }
    }
    return names;
}

void fillName(Json& payload, const char* nameKey, std::initializer_list<const char*> lookupKeys,
              const std::map<std::string, std::string>& names)
{
    // A name already in the payload is kept, so the tables only fill gaps.
    const Json* current = firstNonNull(payload, {nameKey});
    if (current != nullptr && !toQt(valueText(*current)).trimmed().isEmpty())
        return;
    // The first lookup key that is not null decides, even when its name is not found; the later
    // ones are not tried then. With a uuid "x9" and an id 7, only "x9" is looked up. A key that
    // matches nothing leaves the name null.
    std::string key;
    for (const char* lookup : lookupKeys) {
        const Json* value = firstNonNull(payload, {lookup});
        if (value != nullptr) {
            key = trimmedLower(valueText(*value));
            break;
        }
    }
    if (key.empty())
        return;
    const auto found = names.find(key);
    payload[nameKey] = found != names.end() ? Json(found->second) : Json(nullptr);
}

QCoro::Task<Json> decodeOffThread(std::string body)
{
    // The body is moved into the worker's call, so parsing a long list does not hold up the
    // calling thread and does not depend on the response staying alive.
    QFuture<Json> decoding = QtConcurrent::run(&parseResponseAsMap, std::move(body));
    co_return co_await decoding;
}

std::vector<DepenseCategorie> categoriesOf(const std::vector<Json>& objects, bool activeOnly)
{
    std::vector<DepenseCategorie> out;
    for (const Json& object : objects) {
        DepenseCategorie categorie = DepenseCategorie::fromJson(object);
        if (!activeOnly || categorie.active)
            out.push_back(std::move(categorie));
    }
    return out;
}

} // namespace

std::string DepenseService::_responseMessage(const std::optional<std::string>& body, const std::string& fallback)
{
    // An absent body is read as empty text, and anything that does not parse to an object gives
    // the fallback, such as an HTML error page.
    const Json decoded = parseJsonLenient(body.value_or(""));
    if (!decoded.is_object())
        return fallback;
    if (const Json* message = firstNonNull(decoded, {"message"})) {
        const QString text = toQt(valueText(*message)).trimmed();
        if (!text.isEmpty())
            return toStd(text);
    }
    const auto errors = decoded.find("errors");
    if (errors == decoded.end() || !errors->is_object() || errors->empty())
        return fallback;
    // A field's errors may be a list or a single value: {"errors":{"montant":["Requis"]}} gives
    // "Requis", and so does {"errors":{"montant":"Requis"}}. An empty list or a null gives the
    // fallback.
    const Json& first = errors->begin().value();
    if (first.is_array())
        return first.empty() ? fallback : valueText(first.front());
    return first.is_null() ? fallback : valueText(first);
}

Json DepenseService::_normalizeRemoteDepenseItem(const Json& element)
{
    // The flat keys are filled from the nested objects only where they are absent:
    // {"categorie":{"id":4,"nom":"Loyer"}} adds `depense_categorie_id` 4 and `categorie_nom`
    // "Loyer". The nested objects are read from `element`, not from the copy, so adding keys to
    // `item` cannot disturb the references.
    Json item = element;
    const Json& categorie = objectAt(element, "categorie");
    const Json& caisse = objectAt(element, "caisse");
    const auto fill = [&item](const char* key, const Json& nested, std::initializer_list<const char*> nestedKeys) {
        if (!isAbsent(item, key))
            return;
        if (const Json* value = firstNonNull(nested, nestedKeys))
            item[key] = *value;
    };
    fill("depense_categorie_id", categorie, {"id"});
    fill("depense_categorie_uuid", categorie, {"depense_categorie_uuid", "entity_uuid"});
    fill("categorie_nom", categorie, {"nom"});
    fill("caisse_id", caisse, {"id"});
    fill("caisse_uuid", caisse, {"caisse_uuid", "entity_uuid"});
    fill("caisse_nom", caisse, {"nom"});
    return item;
}

std::vector<Depense> DepenseService::_mergeDepenses(const std::vector<Depense>& local, const std::vector<Depense>& server)
{
    std::vector<Depense> merged = ServerLocalMerge::merge(server, local, [](const Depense& depense) {
        return ServerLocalMerge::key(depense.depenseUuid.value_or(""), depense.reference, depense.id);
    });
    // The merge works by key and not by date, so the order has to be restored afterwards.
    sortNewestFirst(merged);
    return merged;
}

QCoro::Task<Depense> DepenseService::validerDepense(Depense depense)
{
    // The status is settled before any other condition, so an expense already validated comes back
    // even without a connection and is not posted twice.
    const std::string statut = trimmedUpper(depense.statut);
    if (statut == "ANNULEE")
        throw std::runtime_error(kValidateCancelled);
    if (statut == "VALIDEE")
        co_return Depense(depense);
    // Either a uuid or a positive id is enough to name the cash register.
    if (toQt(depense.caisseUuid.value_or("")).trimmed().isEmpty() && depense.caisseId.value_or(0) < 1)
        throw std::runtime_error(kValidateNoCaisse);
    // The action's path is built from the server id, so an expense that has none yet cannot be
    // validated even when online.
    if (!co_await NetworkService::instance().isOnline() || depense.id < 1)
        throw std::runtime_error(kValidateNotSynced);

    QCoro::Task<Json> post =
        _postAction(depense.id, QStringLiteral("validate"), Json::object(), kValidateRefused, kValidateInvalidAnswer);
    const Json decoded = co_await std::move(post);
    // `data` refers into `decoded`, which therefore has to stay a named local until the end of the
    // method.
    const Json& data = objectAt(decoded, "data");
    if (data.empty())
        throw std::runtime_error(kValidateInvalidAnswer);

    const Json ownUuid = depense.depenseUuid ? Json(*depense.depenseUuid) : Json(nullptr);
    // The local record is the base and the server's fields are laid over it, so fields the answer
    // leaves out survive. A null in the answer overwrites as well, which is why the identity
    // fields are set again below: with {"id":null} the expense keeps the id it was posted under.
    Json merged = depense.toJson();
    for (const auto& [key, value] : data.items())
        merged[key] = value;
    const auto pick = [&data](std::initializer_list<const char*> keys, const Json& fallback) {
        const Json* value = firstNonNull(data, keys);
        return value != nullptr ? *value : fallback;
    };
    merged["id"] = pick({"id"}, Json(depense.id));
    merged["depense_uuid"] = pick({"depense_uuid"}, ownUuid);
    merged["entity_uuid"] = pick({"entity_uuid", "depense_uuid"}, ownUuid);
    const Json* givenStatut = firstNonNull(data, {"statut"});
    // Only a missing or null status becomes "VALIDEE"; one that the server names is taken, in
    // upper case.
    merged["statut"] = givenStatut != nullptr ? trimmedUpper(valueText(*givenStatut)) : std::string("VALIDEE");
    merged["sync_status"] = "synced";

    std::string key = firstKeyText(merged, {"depense_uuid", "entity_uuid"});
    // Without a uuid in the merged record, the server id as text is the last key left to file it
    // under.
    if (key.empty())
        key = !toQt(depense.depenseUuid.value_or("")).trimmed().isEmpty() ? *depense.depenseUuid
                                                                          : std::to_string(depense.id);
    // `Replace` is right here because the server has just acted on this expense, so its answer is
    // newer than the local row.
    co_await _cacheRemoteEntity(merged, QStringLiteral("depenses"), toQt(key), LocalEdits::Replace);
    co_await OperationsReportService().invalidateCache();
    // The server made the expense's cash movement: both lists come again from it.
    co_await CaisseService::refreshWithMovementsAfterServerMutation();
    // Not awaited: the caller gets the validated expense without waiting for the whole list, and
    // the refresh handles its own errors.
    launchDetached(_refreshDepensesFromRemote());
    co_return Depense::fromJson(merged);
}

QCoro::Task<Depense> DepenseService::annulerDepense(Depense depense, QString reason, QString password)
{
    const std::string statut = trimmedUpper(depense.statut);
    if (statut == "ANNULEE")
        co_return Depense(depense);
    if (statut != "VALIDEE") {
        // A draft moved no cash: it is cancelled on the device and pushed.
        Depense cancelled = co_await _changeLocalStatus(depense);
        // `_changeLocalStatus` writes and queues the cancellation but asks for no run, so the run
        // is requested here.
        co_await _scheduleSyncIfPossible();
        co_return cancelled;
    }
    // Trimming serves the blank test only; the password is sent exactly as it was typed. This and
    // the next check come before the request, so a refused call sends nothing.
    if (password.trimmed().isEmpty())
        throw std::runtime_error(kCancelNoPassword);
    if (!co_await NetworkService::instance().isOnline() || depense.id < 1)
        throw std::runtime_error(kCancelNotOnline);

    Json body = Json::object();
    body["password"] = toStd(password);
    // A blank reason is left out of the body instead of being sent as empty text.
    if (const QString trimmed = reason.trimmed(); !trimmed.isEmpty())
        body["motif_annulation"] = toStd(trimmed);
    QCoro::Task<Json> post =
        _postAction(depense.id, QStringLiteral("cancel"), std::move(body), kCancelRefused, kCancelInvalidAnswer);
    const Json decoded = co_await std::move(post);
    const auto data = decoded.find("data");
    if (data == decoded.end() || !data->is_object())
        throw std::runtime_error(kCancelInvalidAnswer);

    // The acknowledgement names this expense, so its own uuid files an answer that carries none.
    std::string key = firstKeyText(*data, {"depense_uuid", "entity_uuid", "id"});
    if (key.empty())
        key = toStd(toQt(depense.depenseUuid.value_or("")).trimmed());
    co_await _cacheRemoteEntity(*data, QStringLiteral("depenses"), toQt(key), LocalEdits::Replace);
    // Comes after the record is stored, so the lists read during the refresh already include the
    // cancelled state.
    co_await _refreshBusinessStateAfterServerAction();
    co_return Depense::fromJson(*data);
}

QCoro::Task<Json> DepenseService::_postAction(qint64 id, QString action, Json body, const char* refused,
                                              const char* invalidAnswer)
{
    // For id 12 and action "cancel" the path is /ordamontex/depenses/12/cancel.
    const QString path = QStringLiteral("/ordamontex/depenses/%1/%2").arg(QString::number(id), action);
    const std::optional<ApiResponse> response = co_await ApiWrapper::post(path, std::move(body));
    // A missing response has no body to read a message from, so the error then carries the
    // `refused` text.
    if (!isDepenseSuccess(response)) {
        const std::optional<std::string> answer = response ? std::optional<std::string>(response->body) : std::nullopt;
        throw std::runtime_error(_responseMessage(answer, refused));
    }
    Json decoded = parseJsonLenient(response->body);
    if (!decoded.is_object())
        throw std::runtime_error(invalidAnswer);
    // Stands before the return so that an exception thrown here reaches the caller before anything
    // is stored as synced. The action is named after the posted one, for example
    // "depense.validate", and goes with the id it was posted for.
    BusinessActionAck::fromResponse(decoded, QStringLiteral("depense.") + action, id);
    co_return decoded;
}

QCoro::Task<> DepenseService::_refreshBusinessStateAfterServerAction()
{
    co_await OperationsReportService().invalidateCache();
    // Both tasks are created before either is awaited; QCoro tasks start at once, so the two
    // refreshes overlap instead of running one after the other.
    QCoro::Task<> cash = CaisseService::refreshWithMovementsAfterServerMutation();
    QCoro::Task<std::vector<Depense>> depenses = _refreshDepensesFromRemote();
    co_await cash;
    co_await depenses;
}

QCoro::Task<> DepenseService::_cacheRemoteEntity(Json payload, QString resource, QString key, LocalEdits edits)
{
    // A record with no usable key is skipped silently, since it could not be found again under a
    // blank one.
    key = key.trimmed();
    if (key.isEmpty())
        co_return;
    LocalDatabase& db = LocalDatabase::instance();
    if (edits == LocalEdits::Keep) {
        // A local change not pushed yet stays: the server's copy is older.
        const std::optional<Json> row = co_await db.queryFirst(
            QStringLiteral("SELECT sync_status FROM local_entities WHERE resource = ? AND entity_uuid = ?"),
            sqlArgs(toStd(resource), toStd(key)));
        // A row that does not exist yet passes, so new server records are stored; one marked
        // "pending" stops here.
        if (row && textOr(*row, {"sync_status"}) != "synced")
            co_return;
        // The row's status alone is not enough: a row can read "synced" while an entry for it is
        // still waiting. Entries that are finished or finally given up do not block the server's
        // copy. The key is compared with both columns because an entry may carry it in either.
        const std::optional<Json> live = co_await db.queryFirst(
            QStringLiteral("SELECT COUNT(*) AS c FROM sync_queue WHERE status NOT IN ('synced','dead_letter',"
                           "'failed_final') AND (entity_uuid = ? OR local_id = ?)"),
            sqlArgs(toStd(key), toStd(key)));
        if (live && live->value("c", Json(0)).get<qint64>() > 0)
            co_return;
    }
    if (isAbsent(payload, "entity_uuid"))
        payload["entity_uuid"] = toStd(key);
    // Overwrites whatever status the server sent, whereas `entity_uuid` and `last_synced_at` are
    // only filled in when absent.
    payload["sync_status"] = "synced";
    if (isAbsent(payload, "last_synced_at"))
        payload["last_synced_at"] = toStd(SyncTime::nowLocalIso());
    std::optional<QString> serverId;
    // `server_id` is preferred to `id`; with neither, the row is stored without a server id.
    if (const Json* id = firstNonNull(payload, {"server_id", "id"}))
        serverId = toQt(valueText(*id));
    co_await db.entities().upsertServerEntity(key, payload, resource, serverId);
}

QCoro::Task<std::vector<Depense>> DepenseService::fetchDepenses()
{
    std::vector<Depense> local = co_await _localDepenses();
    const bool refresh = co_await NetworkService::instance().isOnline() && !SessionManager::isGuest();
    // A refresh records its own outcome. When none will run, the state is recorded here, so a
    // failure noted earlier does not linger.
    if (!refresh)
        LocalListState::instance().record(LocalListState::List::depenses, false);
    if (!local.empty()) {
        if (refresh)
            launchDetached(_refreshDepensesFromRemote());
        co_return local;
    }
    // Reached when the local rows are empty or could not be read; the last saved answer is then
    // shown.
    std::vector<Depense> cached = _depensesFromCache();
    if (!cached.empty()) {
        if (refresh)
            launchDetached(_refreshDepensesFromRemote());
        co_return cached;
    }
    // The one case where the caller waits for the server: there is nothing on the device to show
    // meanwhile.
    if (refresh)
        co_return co_await _refreshDepensesFromRemote();
    co_return std::vector<Depense>{};
}

QCoro::Task<std::vector<Depense>> DepenseService::_localDepenses()
{
    std::vector<Depense> out;
    try {
        LocalDatabase& db = LocalDatabase::instance();
        const std::vector<Json> rows = co_await db.entities().getEntitiesByResource(QStringLiteral("depenses"));
        const std::vector<Json> categoryRows =
            co_await db.entities().getEntitiesByResource(QStringLiteral("depense_categories"));
        const std::vector<Json> registerRows = co_await db.entities().getEntitiesByResource(QStringLiteral("caisses"));
        // The tables are built once for the whole list, so naming a category or cash register
        // costs a lookup and not another query for each expense.
        const auto categories = namesByKey(categoryRows, "depense_categorie_uuid");
        const auto registers = namesByKey(registerRows, "caisse_uuid");
        for (const Json& row : rows) {
            try {
                Json payload = payloadOfRow(row);
                fillName(payload, "categorie_nom", {"depense_categorie_uuid", "depense_categorie_id"}, categories);
                fillName(payload, "caisse_nom", {"caisse_uuid", "caisse_id"}, registers);
                out.push_back(Depense::fromJson(payload));
            } catch (const std::exception&) {
                // One unreadable row is left out; the others are listed.
            }
        }
    } catch (const std::exception& e) {
        logSwallowedFailure("DEPENSE_LOCAL_LIST_FAILED", e.what());
        // Unlike a single bad row, a failed query gives up the whole list; the empty result sends
        // `fetchDepenses` on to its cached text.
        co_return std::vector<Depense>{};
    }
    sortNewestFirst(out);
    co_return out;
}

std::vector<Depense> DepenseService::_depensesFromCache()
{
    const std::optional<QString> text = prefs().getString(QString::fromLatin1(kDepensesCacheKey));
    if (!text || text->isEmpty())
        return {};
    std::vector<Depense> out;
    for (const Json& element : listAnswerObjects(parseJsonLenient(toStd(*text))))
        out.push_back(Depense::fromJson(element));
    return out;
}

QCoro::Task<std::vector<Depense>> DepenseService::_refreshDepensesFromRemote()
{
    // The outcome stands until the next read: the screens show the device's
    // list, quietly marked, while the server's cannot be read.
    LocalListState& state = LocalListState::instance();
    try {
        const std::optional<ApiResponse> response =
            co_await ApiWrapper::get(QStringLiteral("/ordamontex/depenses?all=1"), true, false);
        if (!response || response->statusCode != 200) {
            state.record(LocalListState::List::depenses, true);
            co_return std::vector<Depense>{};
        }
        prefs().setString(QString::fromLatin1(kDepensesCacheKey), toQt(response->body));
        const Json decoded = co_await decodeOffThread(response->body);

        std::vector<Json> elements;
        // Collects the uuids the server holds, trimmed and in lower case. A record known only by
        // its id is still listed and stored, but adds nothing here.
        QSet<QString> serverUuids;
        for (const Json& object : listAnswerObjects(decoded)) {
            Json item = _normalizeRemoteDepenseItem(object);
            if (const std::string uuid = trimmedLower(firstKeyText(item, {"depense_uuid", "entity_uuid"}));
                !uuid.empty())
                serverUuids.insert(toQt(uuid));
            elements.push_back(std::move(item));
        }

        LocalDatabase& db = LocalDatabase::instance();
        // An answer without a list says nothing about what the server holds:
        // reading it as an empty complete list would queue every expense again.
        if (holdsList(decoded)) {
            const Json reset = co_await db.repairs().resetLocalDepensesMissingFromCompleteServerList(serverUuids);
            // The queue entries are repaired before the sync is scheduled, so that the run finds
            // the reset expenses waiting. With nothing reset, no run is requested.
            if (reset.value("reset", Json(0)).get<qint64>() >= 1) {
                co_await db.repairs().repairMissingSyncItemsForPendingEntities(QStringList(QStringLiteral("depenses")));
                SyncRequests::scheduleSync(QStringLiteral("depense_server_list_reconciliation"));
            }
        }

        std::vector<Depense> server;
        for (const Json& item : elements) {
            const std::string key = firstKeyText(item, {"depense_uuid", "entity_uuid", "id"});
            co_await _cacheRemoteEntity(item, QStringLiteral("depenses"), toQt(key), LocalEdits::Keep);
            // The server's copy is synced by definition, so an unpushed local change wins the merge.
            Json read = item;
            read["sync_status"] = "synced";
            server.push_back(Depense::fromJson(read));
        }
        // Read again after the loop above, so the merge sees the records just stored along with
        // the local changes that were left in place.
        std::vector<Depense> local = co_await _localDepenses();
        state.record(LocalListState::List::depenses, false);
        co_return _mergeDepenses(local, server);
    } catch (const std::exception& e) {
        logSwallowedFailure("DEPENSE_REMOTE_LIST_FAILED", e.what());
    }
    // Reached only after an exception; the successful path and the bad status have recorded their
    // outcome and returned by then.
    state.record(LocalListState::List::depenses, true);
    co_return std::vector<Depense>{};
}

QCoro::Task<std::vector<DepenseCategorie>> DepenseService::fetchCategories(bool activeOnly)
{
    // The same filter goes to each source, so inactive categories stay out of the answer whether
    // it comes from rows, server or cache.
    std::vector<DepenseCategorie> local = co_await _localCategories(activeOnly);
    if (co_await NetworkService::instance().isOnline() && !SessionManager::isGuest()) {
        if (!local.empty()) {
            launchDetached(_refreshCategoriesFromRemote(activeOnly));
            co_return local;
        }
        // With no local category the server is awaited. An empty answer, which is also how a
        // failed refresh shows itself, falls through to the cached text.
        std::vector<DepenseCategorie> remote = co_await _refreshCategoriesFromRemote(activeOnly);
        if (!remote.empty())
            co_return remote;
    }
    if (!local.empty())
        co_return local;
    co_return _categoriesFromCache(activeOnly);
}

QCoro::Task<std::vector<DepenseCategorie>> DepenseService::_localCategories(bool activeOnly)
{
    std::vector<DepenseCategorie> out;
    try {
        const std::vector<Json> rows =
            co_await LocalDatabase::instance().entities().getEntitiesByResource(QStringLiteral("depense_categories"));
        std::vector<Json> payloads;
        for (const Json& row : rows)
            payloads.push_back(payloadOfRow(row));
        // The list is assigned in one step at the end, so a row that throws leaves it empty rather
        // than half filled.
        out = categoriesOf(payloads, activeOnly);
    } catch (const std::exception& e) {
        logSwallowedFailure("DEPENSE_CATEGORY_LOCAL_LIST_FAILED", e.what());
    }
    co_return out;
}

std::vector<DepenseCategorie> DepenseService::_categoriesFromCache(bool activeOnly)
{
    const std::optional<QString> text = prefs().getString(QString::fromLatin1(kCategoriesCacheKey));
    if (!text || text->isEmpty())
        return {};
    return categoriesOf(listAnswerObjects(parseJsonLenient(toStd(*text))), activeOnly);
}

QCoro::Task<std::vector<DepenseCategorie>> DepenseService::_refreshCategoriesFromRemote(bool activeOnly)
{
    try {
        const QString path = activeOnly ? QStringLiteral("/ordamontex/depense-categories?active=1")
                                        : QStringLiteral("/ordamontex/depense-categories?all=1");
        const std::optional<ApiResponse> response = co_await ApiWrapper::get(path, true, false);
        // Any status but 200 returns before the cache is touched, so the last good text stays
        // available.
        if (!response || response->statusCode != 200)
            co_return std::vector<DepenseCategorie>{};
        prefs().setString(QString::fromLatin1(kCategoriesCacheKey), toQt(response->body));
        const Json decoded = co_await decodeOffThread(response->body);
        const std::vector<Json> elements = listAnswerObjects(decoded);
        for (const Json& element : elements) {
            const std::string key = firstKeyText(element, {"depense_categorie_uuid", "entity_uuid", "id"});
            // With `Keep`, a category edited or created here and not yet pushed is not overwritten
            // by the server's copy.
            co_await _cacheRemoteEntity(element, QStringLiteral("depense_categories"), toQt(key), LocalEdits::Keep);
        }
        // The filter is applied again to the answer itself, so the result does not depend on the
        // server honouring `active=1`.
        co_return categoriesOf(elements, activeOnly);
    } catch (const std::exception& e) {
        logSwallowedFailure("DEPENSE_CATEGORY_REMOTE_LIST_FAILED", e.what());
    }
    co_return std::vector<DepenseCategorie>{};
}
