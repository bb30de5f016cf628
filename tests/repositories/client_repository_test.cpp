/*
 * Exercises the client list and client creation against a local database. Rows are either put in
 * directly, to control status, server id and update time, or made through createClient. The
 * results are read back through getLocalClients, table counts and the memory cache. Flattening
 * each client to name#id#uuid lets one comparison check the order, the chosen copy and its id
 * together.
 */
#include "repositories/client_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/sync/entity_resolver.h"
#include "repository_fixture.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

// The id expected for a client without a server id: negative, and derived from the row's id
// ("c4"), not from its entity uuid ("u4").
std::int64_t EntityResolverId(const char* rowId)
{
    return EntityResolver::localNegativeIdFromUuid(QString::fromLatin1(rowId));
}

class ClientRepositoryTest : public RepositoryTest {
public:
    static std::vector<std::string> listed()
    {
        std::vector<std::string> out;
        for (const Client& client : awaitTask(ClientRepository::instance().getLocalClients()))
            out.push_back(client.nom + "#" + std::to_string(client.id) + "#" + client.clientUuid.value_or(""));
        return out;
    }
};

// Grouped by telephone, else e-mail, else name; the copy with a server id wins,
// a tie goes to the later row; rejected and deleted rows are dropped.
TEST_F(ClientRepositoryTest, ListIsDeduplicated)
{
    // The blanks around c2's number are ignored, so both rows form one group. c1 is older but has
    // server id 4, so it wins.
    putRow({"c1", "clients", Json{{"nom", "Awa"}, {"telephone", "0812"}}.dump(), "synced", std::string("u1"),
            std::string("4"), "2024-01-01T00:00:01.000Z"});
    putRow({"c2", "clients", Json{{"nom", "Awa B"}, {"telephone", " 0812 "}}.dump(), "pending", std::string("u2"),
            std::nullopt, "2024-01-01T00:00:02.000Z"});
    // Without a telephone the e-mail decides, trimmed and in lower case. Neither copy has a server
    // id, so the later c4 wins.
    putRow({"c3", "clients", Json{{"nom", "Jo"}, {"email", "JO@x.cd"}}.dump(), "pending", std::string("u3"),
            std::nullopt, "2024-01-01T00:00:03.000Z"});
    putRow({"c4", "clients", Json{{"nom", "Jo"}, {"email", "jo@x.cd "}}.dump(), "pending", std::string("u4"),
            std::nullopt, "2024-01-01T00:00:04.000Z"});
    // Only the name is left as key here, so this Jo stays apart from the Jo grouped by e-mail.
    putRow({"c5", "clients", Json{{"nom", "Jo"}}.dump(), "pending", std::string("u5"), std::nullopt,
            "2024-01-01T00:00:05.000Z"});
    putRow({"c6", "clients", Json{{"nom", "Parti"}}.dump(), "rejected", std::string("u6"), std::nullopt,
            "2024-01-01T00:00:06.000Z"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"Awa#4#u1", "Jo#" + std::to_string(EntityResolverId("c4")) + "#u4",
                                                  "Jo#" + std::to_string(EntityResolverId("c5")) + "#u5"}));
}

TEST_F(ClientRepositoryTest, CreateWritesOnceAndCaches)
{
    // Offline, the row and its queue entry are still written, but no sync run is scheduled.
    connectivity->change(false);
    Json payload = {{"nom", "Mado"}, {"telephone", "0999"}};
    const Json created = awaitTask(ClientRepository::instance().createClient(payload));
    const std::string localId = created.at("local_id");
    // The payload held no uuid before the call: createClient fills the caller's object in place.
    EXPECT_EQ(payload.at("client_uuid"), localId);
    EXPECT_EQ(payload.at("entity_uuid"), localId);
    EXPECT_EQ(countWhere("local_entities", "resource", "clients"), 1);
    EXPECT_EQ(countWhere("sync_queue", "type", "client"), 1);
    EXPECT_EQ(countWhere("sync_ack", "type", "client"), 1);
    EXPECT_EQ(scheduled, 0);
    const auto cached = MemoryCacheService::instance().clients();
    ASSERT_TRUE(cached && cached->size() == 1);
    EXPECT_EQ(cached->front().clientUuid, localId);
}

} // namespace
