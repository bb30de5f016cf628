#include "services/client_service.h"

#include "business_service_fixture.h"
#include "core/platform/preferences_store.h"
#include "support/console_capture.h"
#include "support/diagnostic_log.h"
#include "support/fake_record_replies.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
namespace fr = fakereplies;

namespace {

class ClientServiceTest : public BusinessServiceTest {
public:
    static void cache(const std::string& text) { PreferencesStore::instance().setString("cached_clients", toQt(text)); }
    static std::optional<QString> cached() { return PreferencesStore::instance().getString("cached_clients"); }
    static std::vector<std::string> names(const std::vector<Client>& list)
    {
        std::vector<std::string> out;
        for (const Client& c : list)
            out.push_back(c.nom);
        return out;
    }
    static std::vector<Client> fetch() { return awaitTask(ClientService().fetchClients()); }
    static void putClient(const std::string& uuid, const std::string& nom)
    {
        putRow({uuid, "clients", Json{{"nom", nom}, {"client_uuid", uuid}}.dump(), "pending", uuid});
    }
};

// Offline the cached customers come first, then the local ones, duplicates included.
TEST_F(ClientServiceTest, OfflineListConcatenates)
{
    cache(R"([{"id":3,"nom":"Awa","client_uuid":"u-1"}])");
    putClient("u-1", "Awa");
    putClient("u-2", "Binta");
    setOffline();
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"Awa", "Awa", "Binta"}));
    EXPECT_TRUE(server.requests().empty());
}

// Online the server's list replaces the cache; a refusal leaves the cached list
// beside the device's own clients (as offline) and a console line; an
// unreadable cache counts as empty and is logged.
TEST_F(ClientServiceTest, ServerListAndItsFallbacks)
{
    putClient("u-2", "Binta");
    server.script("GET", fr::kClientsPath, fr::nestedRecordList(Json::array({{{"id", 3}, {"nom", "Awa"}}})));
    EXPECT_EQ(names(fetch()), std::vector<std::string>{"Awa"});
    EXPECT_EQ(server.requestsTo("GET", fr::kClientsPath).at(0).query, "all=1");
    EXPECT_EQ(Json::parse(toStd(*cached())).at(0).at("nom"), "Awa");

    ConsoleCapture console;
    server.script("GET", fr::kClientsPath, Reply::json(500, Json{{"message", "panne"}}));
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"Awa", "Binta"}));
    EXPECT_TRUE(console.contains("ClientService error: panne"));
    server.script("GET", fr::kClientsPath, fr::recordList(Json::array({"pas un objet"})));
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"Awa", "Binta"}));
    EXPECT_TRUE(console.lines().filter(QStringLiteral("ClientService exception: ")).size() == 1);

    cache("{cache abime");
    EXPECT_EQ(names(fetch()), std::vector<std::string>{"Binta"});
    setOffline();
    EXPECT_EQ(names(fetch()), std::vector<std::string>{"Binta"});
    EXPECT_EQ(testsupport::loggedEventsNamed("CLIENT_CACHE_UNREADABLE").size(), 2u);
}

// Created by the server with 201 or 200; any other answer gives none and a
// console line, with nothing written on the device. Offline the customer is
// made on the device and returned with id 0 and no uuid.
TEST_F(ClientServiceTest, CreateOnTheServerElseLocally)
{
    ConsoleCapture console;
    const Json form = {{"nom", "Awa"}, {"telephone", "0990"}, {"actif", 1}};
    for (const int status : {201, 200}) {
        server.script("POST", fr::kClientsPath, fr::recordSaved({{"id", 8}, {"nom", "Awa"}, {"client_uuid", "u-8"}}, status));
        const std::optional<Client> created = awaitTask(ClientService().createClient(form));
        ASSERT_TRUE(created) << status;
        EXPECT_EQ(created->id, 8);
    }
    server.script("POST", fr::kClientsPath, fr::refused(422, "Telephone deja pris"));
    EXPECT_FALSE(awaitTask(ClientService().createClient(form)));
    EXPECT_TRUE(console.contains("ClientService createClient error: Telephone deja pris"));
    EXPECT_EQ(count("local_entities"), 0);

    setOffline();
    const std::optional<Client> local = awaitTask(ClientService().createClient(form));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->id, 0);
    EXPECT_EQ(local->nom, "Awa");
    EXPECT_EQ(local->telephone, "0990");
    EXPECT_FALSE(local->email);
    EXPECT_TRUE(local->actif);
    EXPECT_FALSE(local->clientUuid);
    const std::vector<std::string> stored = texts("SELECT entity_uuid FROM local_entities WHERE resource = 'clients'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].empty());
    EXPECT_EQ(countWhere("sync_queue", "type", "client"), 1);
}

// When the server cannot take the customer (missing route, fault, no answer)
// it is kept on the device with its queue entry and no error is shown; once
// the server is known unreachable, the next one is not even tried, so nobody
// waits for a time-out per customer.
TEST_F(ClientServiceTest, CreateKeepsTheCustomerWhenTheServerCannotTakeIt)
{
    const Json form = {{"nom", "Awa"}, {"telephone", "0990"}};
    const std::vector<std::pair<const char*, Reply>> cases = {
        {"route missing", Reply::json(404, Json{{"message", "Route inconnue."}})},
        {"session refused", Reply::json(401, Json{{"message", "Unauthenticated."}})},
        {"server fault", Reply::json(500, Json{{"message", "panne"}})},
        {"connection dropped", Reply::closeWithoutAnswer()},
    };
    qint64 made = 0;
    for (const auto& [name, reply] : cases) {
        server.script("POST", fr::kClientsPath, reply);
        const std::optional<Client> created = awaitTask(ClientService().createClient(form));
        ASSERT_TRUE(created) << name;
        EXPECT_EQ(created->id, 0) << name;
        EXPECT_EQ(countWhere("sync_queue", "type", "client"), ++made) << name;
    }
    // The dropped connection may be tried again by the client: at least one request per case.
    const std::size_t sent = server.requestsTo("POST", fr::kClientsPath).size();
    EXPECT_GE(sent, cases.size());
    for (const auto& call : feedback.calls)
        EXPECT_NE(call.kind, "error") << call.message.toStdString();

    server.script("POST", fr::kClientsPath, Reply::neverAnswer());
    ASSERT_TRUE(awaitTask(ClientService().createClient(form)));
    EXPECT_EQ(countWhere("sync_queue", "type", "client"), made + 1);
    EXPECT_EQ(server.requestsTo("POST", fr::kClientsPath).size(), sent);
}

// Changes and deletions need the server: offline they answer false without a
// request; a confirmed one refreshes the cached list before answering true.
TEST_F(ClientServiceTest, UpdateAndDeleteOnTheServerOnly)
{
    ConsoleCapture console;
    setOffline();
    EXPECT_FALSE(awaitTask(ClientService().updateClient(3, {{"nom", "Awa B"}})));
    EXPECT_FALSE(awaitTask(ClientService().deleteClient(3)));
    EXPECT_TRUE(console.contains("ClientService updateClient: offline mode, update impossible"));
    EXPECT_TRUE(console.contains("ClientService deleteClient: offline mode, deletion impossible"));
    EXPECT_TRUE(server.requests().empty());

    connectivity->change(true);
    const std::string path = fr::recordPath(fr::kClientsPath, 3);
    server.script("GET", fr::kClientsPath, fr::recordList(Json::array({{{"id", 3}, {"nom", "Awa B"}}})));
    server.script("PUT", path, fr::recordSaved({{"id", 3}}));
    server.script("DELETE", path, fr::recordSaved(nullptr));
    EXPECT_TRUE(awaitTask(ClientService().updateClient(3, {{"nom", "Awa B"}})));
    EXPECT_EQ(server.requestsTo("PUT", path).at(0).json(), (Json{{"nom", "Awa B"}}));
    EXPECT_EQ(Json::parse(toStd(*cached())).at(0).at("nom"), "Awa B");
    cache("[]");
    EXPECT_TRUE(awaitTask(ClientService().deleteClient(3)));
    EXPECT_EQ(Json::parse(toStd(*cached())).size(), 1u);

    server.script("DELETE", path, Reply::json(404, Json{{"status", false}}));
    EXPECT_FALSE(awaitTask(ClientService().deleteClient(3)));
    EXPECT_TRUE(console.contains("ClientService deleteClient error: 404"));
}

} // namespace
