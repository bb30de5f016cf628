/*
 * Keeps the cached client and caisse lists at one record per business key and publishes each new
 * list. A set dedupes the incoming list as it stands; an update puts the record into a copy of the
 * cached list, then dedupes that copy, since the change may have given two records one key. Each
 * member is replaced before its publish, so a subscriber that turns back to the cache finds the
 * new list.
 */
#include "core/cache/memory_cache_service.h"

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/key_text.h"
#include "core/values/sync_time.h"

#include <algorithm>
#include <unordered_map>

namespace {

// The first non-empty of phone, email, name and uuid decides, so two clients with one phone merge
// whatever their names, while one name with two phones stays two clients. The prefix keeps a phone
// from matching a name of the same text. An empty key makes dedupeForUi drop the record.
std::string clientBusinessKey(const Client& client)
{
    if (std::string phone = keyNorm(client.telephone); !phone.empty())
        return "tel:" + phone;
    if (std::string email = keyNorm(client.email); !email.empty())
        return "email:" + email;
    if (std::string name = keyNorm(std::string_view(client.nom)); !name.empty())
        return "nom:" + name;
    if (std::string uuid = keyNorm(client.clientUuid); !uuid.empty())
        return "uuid:" + uuid;
    return {};
}

// Code and name count together when both are there: code 1 named A and code 1 named B stay two
// caisses. One with the code alone gets a key of its own and merges with neither.
std::string caisseBusinessKey(const Caisse& caisse)
{
    const std::string code = keyNorm(std::string_view(caisse.code));
    const std::string name = keyNorm(std::string_view(caisse.nom));
    if (!code.empty() && !name.empty())
        return "code:" + code + "|nom:" + name;
    if (!code.empty())
        return "code:" + code;
    if (!name.empty())
        return "nom:" + name;
    if (std::string uuid = keyNorm(caisse.caisseUuid); !uuid.empty())
        return "uuid:" + uuid;
    return {};
}

bool hasRecordUuid(const std::optional<std::string>& uuid)
{
    return !keyTrim(uuid.value_or(std::string())).empty();
}

// The newcomer unless the holder alone has a server id, or (ids tied) alone a uuid.
template <typename Record, typename UuidOf>
const Record& preferred(const Record& newcomer, const Record& holder, UuidOf uuidOf)
{
    // Ids are compared before uuids: a holder with id 7 and no uuid beats a newcomer with id 0 and
    // a uuid.
    const bool newcomerId = newcomer.id > 0;
    const bool holderId = holder.id > 0;
    if (newcomerId != holderId)
        return newcomerId ? newcomer : holder;
    const bool newcomerUuid = hasRecordUuid(uuidOf(newcomer));
    const bool holderUuid = hasRecordUuid(uuidOf(holder));
    if (newcomerUuid != holderUuid)
        return newcomerUuid ? newcomer : holder;
    return newcomer;
}

// One record per business key, at the key's first place; keyless records are dropped.
template <typename Record, typename KeyOf, typename UuidOf>
std::vector<Record> dedupeForUi(const std::vector<Record>& records, KeyOf keyOf, UuidOf uuidOf)
{
    std::unordered_map<std::string, std::size_t> places;
    std::vector<Record> kept;
    for (const Record& record : records) {
        std::string key = keyOf(record);
        if (key.empty())
            continue;
        const auto [found, inserted] = places.try_emplace(std::move(key), kept.size());
        // On a clash the winner is copied before the assignment, as preferred() may return the
        // very element being overwritten. Records keyed A, B, A leave two: the winner of both A's,
        // then B.
        if (inserted)
            kept.push_back(record);
        else
            kept[found->second] = Record(preferred(record, kept[found->second], uuidOf));
    }
    return kept;
}

// The record replacing the first cached one with its uuid or business key, else appended.
template <typename Record, typename KeyOf, typename UuidOf>
std::vector<Record> withUpdated(const std::vector<Record>& cached, const Record& record, KeyOf keyOf, UuidOf uuidOf)
{
    const std::string uuid = keyNorm(uuidOf(record));
    const std::string key = keyOf(record);
    std::vector<Record> list(cached);
    // A record with a uuid is matched by uuid alone; its business key serves only when it has
    // none.
    const auto found = std::find_if(list.begin(), list.end(), [&](const Record& held) {
        return uuid.empty() ? keyOf(held) == key : keyNorm(uuidOf(held)) == uuid;
    });
    if (found != list.end())
        *found = Record(preferred(record, *found, uuidOf));
    else
        list.push_back(record);
    // Needed even after a replacement: a client whose phone becomes that of another cached client
    // now shares its key, and the two must fold into one.
    return dedupeForUi(list, keyOf, uuidOf);
}

const std::optional<std::string>& clientUuidOf(const Client& client)
{
    return client.clientUuid;
}

const std::optional<std::string>& caisseUuidOf(const Caisse& caisse)
{
    return caisse.caisseUuid;
}

} // namespace

void MemoryCacheService::setClients(const std::vector<Client>& clients)
{
    m_clients = makeSharedList(dedupeForUi(clients, clientBusinessKey, clientUuidOf));
    clientsNotifier.publish(m_clients);
}

void MemoryCacheService::updateClient(const Client& client)
{
    m_clients = makeSharedList(withUpdated(*m_clients, client, clientBusinessKey, clientUuidOf));
    clientsNotifier.publish(m_clients);
}

void MemoryCacheService::setCaisses(const std::vector<Caisse>& caisses)
{
    m_caisses = makeSharedList(dedupeForUi(caisses, caisseBusinessKey, caisseUuidOf));
    caissesNotifier.publish(m_caisses);
}

void MemoryCacheService::updateCaisse(const Caisse& caisse)
{
    m_caisses = makeSharedList(withUpdated(*m_caisses, caisse, caisseBusinessKey, caisseUuidOf));
    caissesNotifier.publish(m_caisses);
}

void MemoryCacheService::clearTransientUiStateOnly()
{
    // Empty lists, not null ones: updateClient and updateCaisse dereference them.
    m_clients = makeSharedList<Client>({});
    m_caisses = makeSharedList<Caisse>({});
    clientsNotifier.publish(m_clients);
    caissesNotifier.publish(m_caisses);
    // Comes after the emptying, so the logged stats are those of the cleared cache.
    runBestEffort("CACHE_LOG_FAILED", [this] {
        Json record = Json::object();
        record["event"] = "MEMORY_CACHE_TRANSIENT_STATE_CLEARED";
        record["stats"] = getCacheStats();
        record["timestamp"] = toStd(SyncTime::nowLocalIso());
        SyncFileLogger::logFailure(record);
    });
}
