/*
 * Reads, merges and changes cash registers held both on the server and in the device's repository.
 * A read starts from the local list, asks the server when it can, and joins the two lists under
 * normalised keys; the raw server text is kept in preferences for when the local list is empty.
 * Creation tries the server and then writes locally, whereas update and delete throw when the
 * server cannot confirm them. After a mutation the cached text must go before the list is fetched
 * again.
 */
#include "services/caisse_service.h"

#include "core/network/local_list_state.h"
#include "core/network/api_wrapper.h"
#include "core/network/connection_state.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "repositories/caisse_repository.h"
#include "services/list_answer.h"
#include "services/mouvement_caisse_service.h"
#include "services/operations_report_service.h"

#include <QUuid>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

const QString kCaissesListPath = QStringLiteral("/ordamontex/caisses?all=1");
const QString kCaissesPath = QStringLiteral("/ordamontex/caisses");

// Trims and lower-cases, so " Caisse A " and "caisse a" compare equal. The result serves
// comparison alone; merged registers keep their original spelling.
std::string keyText(const std::string& text)
{
    return toStd(toQt(text).trimmed().toLower());
}

// The registers of a list answer.
std::vector<Caisse> registersOf(const Json& body)
{
    std::vector<Caisse> out;
    for (const Json& element : listAnswerObjects(body))
        out.push_back(Caisse::fromJson(element));
    return out;
}

// The cache holds the raw body of a list answer, so it goes through the same extraction as a live
// one. Missing or empty text gives no registers.
std::vector<Caisse> registersOfCache()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(CaisseService::kCacheKey));
    if (!text || text->isEmpty())
        return {};
    return registersOf(parseJsonLenient(toStd(*text)));
}

// Shared by creation and update, so both send the same four fields. The opening balance travels as
// text, exactly as received from the caller.
Json body(bool active, const QString& code, const QString& nom, const QString& soldeInitial)
{
    return {{"code", toStd(code)}, {"nom", toStd(nom)}, {"solde_initial", toStd(soldeInitial)}, {"active", active}};
}

// Each weight exceeds the sum of the smaller ones, so a server id outranks everything else and a
// uuid outranks active, code and name together. An active server register with code and name but
// no uuid scores 1000+10+5+2 = 1017; its local twin with a uuid and id 0 scores 100+10+5+2 = 117.
// A new criterion must keep this spacing.
int completeness(const Caisse& caisse)
{
    int score = 0;
    if (caisse.id >= 1)
        score += 1000;
    if (!keyText(caisse.caisseUuid.value_or("")).empty())
        score += 100;
    if (caisse.active)
        score += 10;
    if (!keyText(caisse.code).empty())
        score += 5;
    if (!keyText(caisse.nom).empty())
        score += 2;
    return score;
}

// The first argument is the preferred side; the second mostly fills its gaps. Callers must
// therefore pass the more complete register first, as swapping them changes the balances and the
// active flag.
Caisse mergePreferred(const Caisse& a, const Caisse& b)
{
    Caisse merged;
    merged.id = a.id != 0 ? a.id : b.id;
    merged.nom = !a.nom.empty() ? a.nom : b.nom;
    merged.code = !a.code.empty() ? a.code : b.code;
    // Opening balance and active flag have no unset value to test, so they come from the preferred
    // side as they are. For the current balance below, take a preferred register with id 0 and a
    // balance of 50, and another that opened at 50 and now stands at 80: the result is 80. With id
    // 7 on the preferred side it would stay 50.
    merged.soldeInitial = a.soldeInitial;
    // A server register carries the server's balance; a local one keeps the
    // other's only when that one moved away from its opening balance.
    merged.soldeActuel = (a.id > 0 || b.soldeActuel == b.soldeInitial) ? a.soldeActuel : b.soldeActuel;
    merged.active = a.active;
    // A count of zero is treated as unknown and gives way to the other side's count.
    merged.mouvementsCount = a.mouvementsCount >= 1 ? a.mouvementsCount : b.mouvementsCount;
    merged.caisseUuid = !keyText(a.caisseUuid.value_or("")).empty() ? a.caisseUuid : b.caisseUuid;
    // Emptied only for registers that met a duplicate; one filed once is copied whole and keeps
    // its value.
    merged.clientUuid = std::nullopt;
    return merged;
}

// Chooses the text to show for a failed request. An object answers through its "message": text is
// used as it is, another type is dumped as JSON, and a missing or null one gives the no-answer
// text. A body that is not an object is shown raw unless it is blank.
std::string messageOfRefusal(const std::optional<ApiResponse>& response)
{
    if (!response)
        return CaisseService::kNoAnswer;
    const Json decoded = parseJsonLenient(response->body);
    if (decoded.is_object()) {
        const auto message = decoded.find("message");
        if (message == decoded.end() || message->is_null())
            return CaisseService::kNoAnswer;
        return message->is_string() ? message->get<std::string>() : message->dump();
    }
    return toQt(response->body).trimmed().isEmpty() ? std::string(CaisseService::kNoAnswer) : response->body;
}

} // namespace

QCoro::Task<std::vector<Caisse>> CaisseService::fetchCaisses()
{
    const bool online = co_await NetworkService::instance().isOnline();
    CaisseRepository& repository = CaisseRepository::instance();
    std::vector<Caisse> result;
    // C++ forbids co_await inside a catch handler, so the handler just raises this flag and the
    // local list is read again after the try block.
    bool failed = false;
    LocalListState& state = LocalListState::instance();
    state.record(LocalListState::List::caisses, false);
    try {
        // Awaited before the local list is read, so that the list reflects what the quarantine
        // changed.
        co_await repository.quarantineLocalDepenseOrphanCashMovements();
        std::vector<Caisse> local = co_await repository.getLocalCaisses();
        if (!online || SessionManager::isGuest())
            co_return local;
        // Stays true until the merge has succeeded. A refused, missing or unreadable answer leaves
        // by another path and keeps it true, while offline and guest reads return earlier with
        // false.
        state.record(LocalListState::List::caisses, true);
        const std::optional<ApiResponse> response = co_await ApiWrapper::get(kCaissesListPath, true, false);
        if (!response || response->statusCode != 200) {
            // The cached server text is a last resort: it is read when the device has no register
            // of its own.
            if (!local.empty())
                co_return local;
            co_return registersOfCache();
        }
        const Json decoded = parseJsonChecked(response->body);
        // Tested before the cache is written, so a body of the wrong shape cannot replace the last
        // accepted list.
        if (!decoded.is_object())
            throw std::runtime_error("register list is not an object");
        const std::vector<Caisse> server = registersOf(decoded);
        PreferencesStore::instance().setString(QString::fromLatin1(kCacheKey), toQt(response->body));
        result = _mergeCaissesPreservingUuid(server, local);
        state.record(LocalListState::List::caisses, false);
    } catch (const std::exception&) {
        // The local list stands in for the server's; the request layer has
        // already told the user about a refused answer.
        failed = true;
    }
    if (failed)
        co_return co_await repository.getLocalCaisses();
    co_return result;
}

// Leaves the list state untouched, unlike the full fetch, and turns to the cached text when the
// local list is empty.
QCoro::Task<std::vector<Caisse>> CaisseService::fetchCaissesLocalFirst()
{
    CaisseRepository& repository = CaisseRepository::instance();
    try {
        co_await repository.quarantineLocalDepenseOrphanCashMovements();
        std::vector<Caisse> local = co_await repository.getLocalCaisses();
        if (!local.empty())
            co_return local;
        co_return registersOfCache();
    } catch (const std::exception&) {
        // A first screen with nothing to show is the documented fallback.
    }
    co_return std::vector<Caisse>{};
}

// Files each register under one key and merges later arrivals into it. Suppose the server sends id
// 7, code "C1" and no uuid: it is filed as "code:c1". A local "C1" with uuid "u1" finds that key,
// scores lower and lends its uuid to the server's entry, and "u1" becomes an alias. Another local
// register with uuid "u1" but code "C2" then also lands on "code:c1".
std::vector<Caisse> CaisseService::_mergeCaissesPreservingUuid(const std::vector<Caisse>& server,
                                                               const std::vector<Caisse>& local)
{
    // A std::map iterates by key, so the order of first arrival is kept apart; it decides between
    // equal names in the final sort.
    std::vector<std::string> order;
    std::map<std::string, Caisse> filed;
    std::map<std::string, std::string> aliases;

    const auto add = [&](const Caisse& caisse) {
        const std::string c = keyText(caisse.code);
        const std::string n = keyText(caisse.nom);
        const std::string u = keyText(caisse.caisseUuid.value_or(""));
        // Nothing identifies such a register, and a key like "id:0" would lump unrelated ones
        // together.
        if (u.empty() && caisse.id <= 0 && c.empty() && n.empty())
            return;
        std::string key = !c.empty()   ? "code:" + c
                          : !n.empty() ? "nom:" + n
                          : !u.empty() ? "uuid:" + u
                                       : "id:" + std::to_string(caisse.id);
        // A known uuid overrides the key built from code or name, so a register whose code differs
        // between the two sides still meets its copy.
        if (!u.empty())
            if (const auto alias = aliases.find(u); alias != aliases.end())
                key = alias->second;
        const auto existing = filed.find(key);
        if (existing == filed.end()) {
            order.push_back(key);
            filed.emplace(key, caisse);
        } else {
            // The comparison is strict: on equal scores the register filed first stays the
            // preferred one.
            const bool newcomerWins = completeness(caisse) > completeness(existing->second);
            existing->second = newcomerWins ? mergePreferred(caisse, existing->second)
                                            : mergePreferred(existing->second, caisse);
        }
        for (const std::string& text : {u, c, n})
            if (!text.empty())
                aliases[text] = key;
    };
    // The server's list goes first, so a tie between a server and a local copy favours the server.
    for (const Caisse& caisse : server)
        add(caisse);
    for (const Caisse& caisse : local)
        add(caisse);

    std::vector<Caisse> merged;
    merged.reserve(order.size());
    for (const std::string& key : order)
        merged.push_back(filed.at(key));
    // Names are compared without regard to case, and stability keeps "Nord" and "nord" in the
    // order they were filed.
    std::stable_sort(merged.begin(), merged.end(), [](const Caisse& a, const Caisse& b) {
        return toQt(a.nom).toLower() < toQt(b.nom).toLower();
    });
    return merged;
}

QCoro::Task<Caisse> CaisseService::createCaisse(bool active, QString code, QString nom, QString soldeInitial)
{
    // The cheaper-looking order matters: when the connection state rules the server out, the
    // network check is not awaited at all.
    const bool online = ConnectionState::instance().serverMayAnswer() && co_await NetworkService::instance().isOnline();
    if (online && !SessionManager::isGuest()) {
        std::optional<Caisse> created;
        try {
            // Both reactions are switched off because a refusal here still ends in a local
            // creation: the user should see neither an error nor a redirect.
            ApiPostOptions options;
            options.redirectOn401 = false;
            options.reportErrors = false;
            const std::optional<ApiResponse> response =
                co_await ApiWrapper::post(kCaissesPath, body(active, code, nom, soldeInitial), options);
            if (response && (response->statusCode == 200 || response->statusCode == 201)) {
                const Json decoded = parseJsonLenient(response->body);
                // A success status is not enough: without a "data" object there is no register to
                // return, and the local path takes over.
                if (decoded.is_object() && decoded.contains("data") && decoded.at("data").is_object())
                    created = Caisse::fromJson(decoded.at("data"));
            }
        } catch (const std::exception&) {
            // A refused or unreadable creation is not a failure: the register
            // is created on the device below and reaches the server by sync.
        }
        if (created)
            co_return *created;
    }
    co_return co_await createLocally(active, std::move(code), std::move(nom), std::move(soldeInitial));
}

// Writes the register through the repository and rebuilds the model from what was stored. One new
// uuid serves as both register and entity uuid, and the current balance starts equal to the
// opening one.
QCoro::Task<Caisse> CaisseService::createLocally(bool active, QString code, QString nom, QString soldeInitial)
{
    const std::string uuid = toStd(QUuid::createUuid().toString(QUuid::WithoutBraces));
    Json payload = {{"code", toStd(code)},
                    {"nom", toStd(nom)},
                    {"solde_initial", toStd(soldeInitial)},
                    {"solde_actuel", toStd(soldeInitial)},
                    {"active", active},
                    {"caisse_uuid", uuid},
                    {"entity_uuid", uuid}};
    const Json written = co_await CaisseRepository::instance().createCaisse(payload);
    // The payload handed back by the repository takes precedence over the one sent; the fills
    // below touch just the keys that are absent or null.
    Json copy = written.contains("payload") && written.at("payload").is_object() ? written.at("payload") : payload;
    const auto fill = [&copy](const char* key, const Json& value) {
        if (!copy.contains(key) || copy.at(key).is_null())
            copy[key] = value;
    };
    // Zero means no server id yet: completeness gives it no points, and a merge takes the other
    // side's id.
    fill("id", 0);
    fill("caisse_uuid", uuid);
    // Must follow the line above, since at() throws on a missing key. Reading from the copy keeps
    // both uuids equal even if the repository returned another one.
    fill("entity_uuid", copy.at("caisse_uuid"));
    fill("solde_actuel", toStd(soldeInitial));
    co_return Caisse::fromJson(copy);
}

QCoro::Task<Caisse> CaisseService::updateCaisse(bool active, QString code, qint64 id, QString nom, QString soldeInitial)
{
    if (!co_await NetworkService::instance().isOnline())
        throw std::runtime_error(kUpdateOffline);
    const std::optional<ApiResponse> response =
        co_await ApiWrapper::put(kCaissesPath + u'/' + QString::number(id), body(active, code, nom, soldeInitial));
    // The message carries the raw response body after the prefix, or the no-answer text when
    // nothing came back.
    if (!response || response->statusCode != 200)
        throw std::runtime_error(std::string(kUpdateRefused) + (response ? response->body : std::string(kNoAnswer)));
    const Json decoded = parseJsonChecked(response->body);
    // A reference into the decoded document, which must stay alive until the register is built. A
    // missing "data" key throws here, before the type test.
    const Json& data = decoded.at("data");
    if (!data.is_object())
        throw std::runtime_error("register answer without a data object");
    co_return Caisse::fromJson(data);
}

// False is never returned: a status of 200 gives true, and everything else throws with a text for
// the user.
QCoro::Task<bool> CaisseService::deleteCaisse(qint64 id)
{
    if (!co_await NetworkService::instance().isOnline())
        throw std::runtime_error(kDeleteOffline);
    const std::optional<ApiResponse> response = co_await ApiWrapper::del(kCaissesPath + u'/' + QString::number(id));
    if (response && response->statusCode == 200)
        co_return true;
    throw std::runtime_error(messageOfRefusal(response));
}

QCoro::Task<std::vector<Caisse>> CaisseService::refreshAfterServerMutation()
{
    // Dropped before the fetch: otherwise a failed request with an empty local list would bring
    // back registers from before the mutation.
    PreferencesStore::instance().remove(QString::fromLatin1(kCacheKey));
    co_await OperationsReportService().invalidateCache();
    co_return co_await fetchCaisses();
}

QCoro::Task<> CaisseService::refreshWithMovementsAfterServerMutation()
{
    // Both services live in this coroutine's frame, so they outlast the two tasks started on them.
    // Awaiting each call directly at its start would run them one after the other.
    CaisseService caisses;
    MouvementCaisseService mouvements;
    QCoro::Task<std::vector<Caisse>> registers = caisses.refreshAfterServerMutation();
    QCoro::Task<std::vector<MouvementCaisse>> movements = mouvements.refreshAfterServerMutation();
    co_await registers;
    co_await movements;
}
