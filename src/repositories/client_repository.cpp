#include "repositories/client_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/session/session_manager.h"
#include "core/sync/entity_resolver.h"
#include "core/sync/pull_local_sources.h"
#include "core/sync/trc_debounced_sync_controller.h"
#include "core/utils/exception_text.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/listed_row_id.h"
#include "repositories/local_record_writer.h"

#include <map>

namespace {

std::string lowered(const std::optional<std::string>& text)
{
    return text ? toStd(toQt(*text).trimmed().toLower()) : std::string();
}

std::string businessKey(const Client& client)
{
    if (const std::string phone = lowered(client.telephone); !phone.empty())
        return "tel:" + phone;
    if (const std::string email = lowered(client.email); !email.empty())
        return "email:" + email;
    if (const std::string name = lowered(client.nom); !name.empty())
        return "nom:" + name;
    return "uuid:" + toStd(toQt(client.clientUuid.value_or(std::string())).toLower());
}

int score(const Client& client)
{
    return (client.id > 0 ? 1000 : 0) + (client.clientUuid && !client.clientUuid->empty() ? 10 : 0) +
           (!client.nom.empty() ? 1 : 0);
}

} // namespace

ClientRepository::ClientRepository()
{
    PullLocalSources::setClients([]() -> QCoro::Task<std::vector<Client>> {
        co_return co_await ClientRepository::instance().getLocalClients();
    });
}

ClientRepository& ClientRepository::instance()
{
    return processInstance<ClientRepository>();
}

QCoro::Task<std::vector<Client>> ClientRepository::getLocalClients()
{
    try {
        const std::vector<Json> rows = co_await LocalDatabase::instance().entities().getEntitiesByResource("clients");
        std::vector<Client> clients;
        for (const Json& row : rows) {
            const Json* status = firstNonNull(row, {"sync_status"});
            const QString statusText = status != nullptr ? toQt(valueText(*status)).toLower() : QString();
            if (statusText == QLatin1String("rejected") || statusText == QLatin1String("deleted"))
                continue;
            Json payload = row.value("payload", Json::object());
            if (!payload.is_object())
                payload = Json::object();
            if (isAbsent(payload, "client_uuid"))
                payload["client_uuid"] = row.value("entity_uuid", Json(nullptr));
            if (isAbsent(payload, "entity_uuid"))
                payload["entity_uuid"] = row.value("entity_uuid", Json(nullptr));
            if (isAbsent(payload, "id"))
                payload["id"] = listedRowId(row);
            clients.push_back(Client::fromJson(payload));
        }
        co_return _dedupeClientsAfterPull(clients);
    } catch (...) {
        logSwallowedFailure("CLIENT_LOCAL_LIST_FAILED", toStd(currentExceptionMessage()).c_str());
        co_return std::vector<Client>();
    }
}

std::vector<Client> ClientRepository::_dedupeClientsAfterPull(const std::vector<Client>& clients)
{
    std::vector<std::string> order;
    std::map<std::string, Client> kept;
    for (const Client& client : clients) {
        const std::string key = businessKey(client);
        const auto it = kept.find(key);
        if (it == kept.end()) {
            order.push_back(key);
            kept.emplace(key, client);
        } else if (score(client) >= score(it->second)) {
            it->second = client;
        }
    }
    std::vector<Client> result;
    for (const std::string& key : order)
        result.push_back(kept.at(key));
    return result;
}

QCoro::Task<Json> ClientRepository::createClient(Json& payload)
{
    const QString localId = LocalRecordWriter::newUuid();
    const std::string uuid = LocalRecordWriter::stampNewRecord(payload, "client_uuid", localId);

    LocalRecordWriter::Write write{QStringLiteral("clients"), localId, payload, QStringLiteral("client")};
    co_await LocalRecordWriter::write(std::move(write));

    try {
        Json cached = payload;
        if (isAbsent(cached, "id"))
            cached["id"] = EntityResolver::localNegativeIdFromUuid(localId);
        if (isAbsent(cached, "client_uuid"))
            cached["client_uuid"] = toStd(localId);
        MemoryCacheService::instance().updateClient(Client::fromJson(cached));
        TrcDebouncedSyncController::instance().add();
    } catch (...) {
        // The customer is stored; the cache catches up at its next local refresh.
    }
    LocalRecordWriter::announceCreate(QStringLiteral("clients"), toQt(uuid), localId);
    co_await LocalRecordWriter::requestSyncWhenOnline();
    co_return Json{{"local_id", toStd(localId)}, {"payload", payload}};
}
