/*
 * Lists the locally stored clients and creates new ones. A listing decodes the stored rows one by
 * one, then keeps one client per business key, chosen by score. Creation stamps the payload, hands
 * it to LocalRecordWriter and supplies a callback that updates the memory cache and announces the
 * change. Building the repository also registers the listing as the client source for pulls.
 */
#include "repositories/client_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/pull_local_sources.h"
#include "core/utils/exception_text.h"
#include "core/utils/keep_one_per_key.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/listed_row_payload.h"
#include "repositories/local_record_writer.h"

namespace {

std::string lowered(const std::optional<std::string>& text)
{
    return text ? toStd(toQt(*text).trimmed().toLower()) : std::string();
}

// The first non-blank of phone, email and name decides alone: two clients with the same phone
// share a key even if their names differ. The prefixes keep equal texts from different fields
// apart.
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

// A positive id outweighs the rest together: a client with only an id scores 1000, one with only a
// uuid and a name 11.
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
            std::optional<Json> payload = listedRowPayload(row);
            if (!payload)
                continue;
            // Filled from the row before decoding, because both the key's last fallback and the
            // score read the uuid.
            if (isAbsent(*payload, "client_uuid"))
                (*payload)["client_uuid"] = row.value("entity_uuid", Json(nullptr));
            // One unreadable row is left out alone; the others stay listed.
            try {
                clients.push_back(Client::fromJson(*payload));
            } catch (...) {
                logSwallowedFailure("CLIENT_ROW_UNREADABLE", toStd(currentExceptionMessage()).c_str());
            }
        }
        co_return _dedupeClientsAfterPull(clients);
    } catch (...) {
        // A failed read gives an empty list, which the caller cannot tell from having no clients.
        logSwallowedFailure("CLIENT_LOCAL_LIST_FAILED", toStd(currentExceptionMessage()).c_str());
        co_return std::vector<Client>();
    }
}

std::vector<Client> ClientRepository::_dedupeClientsAfterPull(const std::vector<Client>& clients)
{
    // On equal scores, such as 11 against 11, the later client replaces the kept one.
    return keepOnePerKey(clients, businessKey,
                         [](const Client& later, const Client& kept) { return score(later) >= score(kept); });
}

// The payload is taken by reference, so the caller must keep it alive while the task runs.
QCoro::Task<Json> ClientRepository::createClient(Json& payload)
{
    const QString localId = LocalRecordWriter::newUuid();
    const std::string uuid = LocalRecordWriter::stampNewRecord(payload, "client_uuid", localId);

    LocalRecordWriter::Write write{QStringLiteral("clients"), localId, payload, QStringLiteral("client")};
    // Bound first: a capturing lambda written inside co_await is destroyed twice by g++ 12.
    LocalRecordWriter::CacheUpdate cache = [localId](Json cached) {
        if (isAbsent(cached, "client_uuid"))
            cached["client_uuid"] = toStd(localId);
        // The cache is updated before the broadcast, so a listener that reads it at once finds the
        // new client.
        MemoryCacheService::instance().updateClient(Client::fromJson(cached));
        DataChangedBroadcast::instance().add();
    };
    co_return co_await LocalRecordWriter::create(std::move(write), toQt(uuid), std::move(cache));
}
