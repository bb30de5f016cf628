#include "services/client_service.h"

#include "core/network/local_list_state.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/connection_state.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/compute_parsers.h"
#include "core/utils/json_list.h"
#include "core/utils/value_text.h"
#include "repositories/client_repository.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace {

const QString kClientsPath = QStringLiteral("/ordamontex/clients");

void printLine(const QString& line)
{
    qInfo().noquote() << line;
}

bool statusIsTrue(const Json& body)
{
    if (!body.is_object())
        return false;
    const auto status = body.find("status");
    return status != body.end() && status->is_boolean() && status->get<bool>();
}

// The body's `message`, else the status code.
QString refusalText(const Json& body, int statusCode)
{
    const Json* message = body.is_object() ? firstNonNull(body, {"message"}) : nullptr;
    return message != nullptr ? toQt(valueText(*message)) : QString::number(statusCode);
}

// The customers of a list answer; an element that is not a map fails the list.
std::vector<Client> clientsOf(const Json& body)
{
    const Json* list = firstNonNull(body, {"data"});
    if (list != nullptr && list->is_object())
        list = firstNonNull(*list, {"data"});
    std::vector<Client> clients;
    if (list == nullptr || !list->is_array())
        return clients;
    for (const Json& element : *list) {
        if (!element.is_object())
            throw std::runtime_error("customer list holding an entry that is not an object");
        clients.push_back(Client::fromJson(element));
    }
    return clients;
}

// A refusal of the customer itself (validation, conflict), as opposed to a
// server that cannot take it now (missing route, refused session, overload, fault).
bool refusesTheRecord(int statusCode)
{
    return statusCode >= 400 && statusCode < 500 && statusCode != 401 && statusCode != 404 && statusCode != 408
        && statusCode != 429;
}

std::optional<std::string> payloadTextAt(const Json& payload, const char* key)
{
    const Json* value = firstNonNull(payload, {key});
    return value != nullptr ? std::optional<std::string>(valueText(*value)) : std::nullopt;
}

} // namespace

std::vector<Client> ClientService::_loadCachedClients()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kCacheKey));
    if (!text)
        return {};
    try {
        const Json list = parseJsonChecked(toStd(*text));
        if (!list.is_array())
            throw std::runtime_error("cached customers are not a list");
        std::vector<Client> clients;
        for (const Json& element : list) {
            if (!element.is_object())
                throw std::runtime_error("cached customer that is not an object");
            clients.push_back(Client::fromJson(element));
        }
        return clients;
    } catch (const std::exception& e) {
        // A broken cache must not break the customer list for good: it counts
        // as empty and the next server list replaces it.
        logSwallowedFailure("CLIENT_CACHE_UNREADABLE", e.what());
    }
    return {};
}

void ClientService::_saveCachedClients(const std::vector<Client>& clients)
{
    PreferencesStore::instance().setString(QString::fromLatin1(kCacheKey), toQt(jsonList(clients).dump()));
}

QCoro::Task<std::vector<Client>> ClientService::fetchClients()
{
    std::vector<Client> cached = _loadCachedClients();
    LocalListState& state = LocalListState::instance();
    state.record(LocalListState::List::clients, false);
    if (!co_await NetworkService::instance().isOnline() || SessionManager::isGuest())
        co_return co_await withLocalClients(std::move(cached));
    state.record(LocalListState::List::clients, true);
    try {
        const std::optional<ApiResponse> response = co_await ApiWrapper::get(kClientsPath + QStringLiteral("?all=1"), true, false);
        if (!response)
            co_return co_await withLocalClients(std::move(cached));
        QFuture<Json> decoding = QtConcurrent::run(&parseResponseAsMap, response->body);
        const Json decoded = co_await decoding;
        if (response->statusCode == 200 && statusIsTrue(decoded)) {
            std::vector<Client> clients = clientsOf(decoded);
            _saveCachedClients(clients);
            state.record(LocalListState::List::clients, false);
            co_return clients;
        }
        printLine(QStringLiteral("ClientService error: ") + refusalText(decoded, response->statusCode));
    } catch (const std::exception& e) { // the cached list is kept; the console line says why
        printLine(QStringLiteral("ClientService exception: ") + QString::fromUtf8(e.what()));
    }
    co_return co_await withLocalClients(std::move(cached));
}

// The server's list failed: the device's own clients stay listed beside the
// last server copy, as they do offline, so a client made here never vanishes.
QCoro::Task<std::vector<Client>> ClientService::withLocalClients(std::vector<Client> cached)
{
    const std::vector<Client> local = co_await ClientRepository::instance().getLocalClients();
    cached.insert(cached.end(), local.begin(), local.end());
    co_return cached;
}

QCoro::Task<std::optional<Client>> ClientService::createClient(Json map)
{
    const bool tryServer = !SessionManager::isGuest() && ConnectionState::instance().serverMayAnswer()
        && co_await NetworkService::instance().isOnline();
    if (tryServer) {
        try {
            ApiPostOptions options;
            options.redirectOn401 = false;
            options.reportErrors = false;
            const std::optional<ApiResponse> response = co_await ApiWrapper::post(kClientsPath, map, options);
            if (response) {
                const Json decoded = parseJsonLenient(response->body);
                // 200 counts too: a retried creation the server already holds is no
                // reason to make the customer again on the device.
                if ((response->statusCode == 201 || response->statusCode == 200) && statusIsTrue(decoded)) {
                    const auto data = decoded.find("data");
                    if (data != decoded.end() && data->is_object())
                        co_return Client::fromJson(*data);
                }
                printLine(QStringLiteral("ClientService createClient error: ")
                          + refusalText(decoded, response->statusCode));
                // The server read the customer and refused it: not made on the device either.
                if (refusesTheRecord(response->statusCode))
                    co_return std::nullopt;
            }
        } catch (const std::exception& e) { // the customer is made on the device below; the line says why
            printLine(QStringLiteral("ClientService createClient exception: ") + QString::fromUtf8(e.what()));
        }
    }
    // Not lost: kept on the device and queued, the sync sends it later.
    co_return co_await createLocally(std::move(map));
}

QCoro::Task<Client> ClientService::createLocally(Json map)
{
    const Json written = co_await ClientRepository::instance().createClient(map);
    const Json payload = written.value("payload", Json::object());
    Client client;
    client.id = 0;
    client.nom = payloadTextAt(payload, "nom").value_or("");
    client.telephone = payloadTextAt(payload, "telephone");
    client.email = payloadTextAt(payload, "email");
    client.adresse = payloadTextAt(payload, "adresse");
    const Json actif = payload.value("actif", Json(nullptr));
    client.actif = (actif.is_boolean() && actif.get<bool>()) || (actif.is_number() && actif.get<double>() == 1);
    co_return client;
}

QCoro::Task<bool> ClientService::updateClient(qint64 id, Json map)
{
    co_return co_await changeOnServer(Change::Update, id, std::move(map));
}

QCoro::Task<bool> ClientService::deleteClient(qint64 id)
{
    co_return co_await changeOnServer(Change::Delete, id, Json::object());
}

QCoro::Task<bool> ClientService::changeOnServer(Change change, qint64 id, Json map)
{
    const bool update = change == Change::Update;
    const QString name = update ? QStringLiteral("updateClient") : QStringLiteral("deleteClient");
    if (!co_await NetworkService::instance().isOnline()) {
        printLine(update ? QStringLiteral("ClientService updateClient: offline mode, update impossible")
                         : QStringLiteral("ClientService deleteClient: offline mode, deletion impossible"));
        co_return false;
    }
    try {
        const QString path = kClientsPath + u'/' + QString::number(id);
        std::optional<ApiResponse> response;
        if (update)
            response = co_await ApiWrapper::put(path, std::move(map));
        else
            response = co_await ApiWrapper::del(path);
        if (!response)
            co_return false;
        const Json decoded = parseJsonChecked(response->body);
        if (response->statusCode == 200 && statusIsTrue(decoded)) {
            co_await fetchClients();
            co_return true;
        }
        printLine(QStringLiteral("ClientService ") + name + QStringLiteral(" error: ") +
                  refusalText(decoded, response->statusCode));
    } catch (const std::exception& e) { // the caller gets false; the console line says why
        printLine(QStringLiteral("ClientService ") + name + QStringLiteral(" exception: ") +
                  QString::fromUtf8(e.what()));
    }
    co_return false;
}
