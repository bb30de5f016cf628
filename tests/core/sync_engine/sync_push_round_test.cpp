#include "core/sync/sync_push_fixture.h"
#include "core/sync_engine/sync_push_round.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Behaviour = FakeSyncServer::Behaviour;

namespace {

Json roundClient(const std::string& uuid)
{
    return Json{{"client_uuid", uuid}, {"nom", "Client " + uuid}};
}

// The items the server confirmed reach the notifier once, when the round
// ends, in push order, also when a later item stops the round; an item that
// never left the device or was refused leaves no notice.
TEST_F(SyncPushTest, ConfirmedItemsAreToldOncePerRoundInPushOrder)
{
    struct Case {
        const char* name;
        const char* failing; // sync id answered with a 500, or none
        std::vector<std::string> told;
        bool ok;
    };
    const Case cases[] = {
        {"all confirmed", nullptr, {"cu1", "cu2", "cu3"}, true},
        {"second refused", "c2", {"cu1"}, false},
        {"first refused", "c1", {}, false},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM sync_queue");
        queue("c1", "client", roundClient("cu1"), "cu1", "2026-01-01T00:00:01.000Z");
        queue("c2", "client", roundClient("cu2"), "cu2", "2026-01-01T00:00:02.000Z");
        queue("c3", "client", roundClient("cu3"), "cu3", "2026-01-01T00:00:03.000Z");
        if (c.failing)
            server.scriptSyncId(c.failing, Behaviour::ServerError, 1);

        std::vector<std::vector<std::string>> calls;
        SyncPushRound round(SyncPushRound::localStores(), SyncPushRound::serverTransport(),
                            [&calls](std::vector<SyncPushRound::SyncedItem> items) -> QCoro::Task<> {
                                std::vector<std::string> uuids;
                                for (const SyncPushRound::SyncedItem& item : items) {
                                    EXPECT_EQ(item.type, "client");
                                    EXPECT_EQ(item.payload.value("client_uuid", ""), item.entityUuid.toStdString());
                                    uuids.push_back(item.entityUuid.toStdString());
                                }
                                calls.push_back(uuids);
                                co_return;
                            });
        const Json result = testsupport::awaitTask(round.run(), std::chrono::seconds(60));

        EXPECT_EQ(result.value("ok", false), c.ok) << c.name;
        if (c.told.empty())
            EXPECT_TRUE(calls.empty()) << c.name;
        else
            EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{c.told})) << c.name;
    }
}

// The transport is the round's own: an item that could not leave the device
// goes back to pending with its attempts, and the round reports no response.
TEST_F(SyncPushTest, RoundSendsThroughTheTransportItIsGiven)
{
    queue("c1", "client", roundClient("cu1"), "cu1");
    std::vector<Json> bodies;
    SyncPushRound::Transport transport{[&bodies](Json body) -> QCoro::Task<SyncSendResult> {
                                           bodies.push_back(std::move(body));
                                           co_return SyncSendResult{};
                                       },
                                       []() -> QCoro::Task<QString> { co_return QStringLiteral("dev-test"); }};
    SyncPushRound round(SyncPushRound::localStores(), std::move(transport));

    const Json result = testsupport::awaitTask(round.run(), std::chrono::seconds(60));

    EXPECT_EQ(result, (Json{{"ok", false}, {"sent", 0}, {"message", "no_response"}}));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].at("device_id"), "dev-test");
    EXPECT_EQ(bodies[0].at("items").at(0).at("client_uuid"), "cu1");
    EXPECT_EQ(status("c1"), "pending");
    EXPECT_TRUE(server.pushedItems().empty());
}

} // namespace
