/*
 * Checks that a support request either reaches the server or is kept in the preferences, never
 * silently lost. Each test scripts the server's reply, sends through the shared service, then
 * looks at the request received or at the kept list.
 */
#include "services/support_request_service.h"

#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

const std::string kRoute = "/api/v1/tiravend/support-requests";

PreferencesStore& supportPrefs()
{
    return PreferencesStore::instance();
}

// A list never written reads as empty. Text that is not JSON makes the parse throw, so a test
// calling this also proves the stored list is readable.
Json kept()
{
    return Json::parse(toStd(supportPrefs().getString("tiravend_local_support_requests").value_or("[]")));
}

class SupportRequestServiceTest : public ::testing::Test {
protected:
    // The fake server is a member and thus already built here, so its origin is known before the
    // first request.
    void SetUp() override { ServerAddress::setOriginForTesting(server.origin()); }

    bool send(const QString& description)
    {
        return awaitTask(SupportRequestService::instance().sendRequest("0810", description, "TiraVend", "bug"));
    }

    FakeBackOffice server;
};

TEST_F(SupportRequestServiceTest, GuestRequestIsSentWithoutSessionHeadersAndNullIdentity)
{
    server.script("POST", kRoute, Reply::json(201, {{"ok", true}}));
    SessionManager::setGuest(true);
    EXPECT_TRUE(send("Ecran fige"));

    const auto requests = server.requestsTo("POST", kRoute);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    const Json expected = Json::parse(R"({"type":"bug","module":"TiraVend","description":"Ecran fige","contact":"0810",
        "source":"tiravend_mobile","device_id":null,"tenant_id":null,"user_id":null,"user_name":null,"is_guest":true})");
    // Comparing the dumped text checks the order of the keys too, and that unknown identity fields
    // are sent as null rather than left out.
    EXPECT_EQ(requests[0].json().dump(), expected.dump());
    EXPECT_FALSE(supportPrefs().contains("tiravend_local_support_requests"));
}

TEST_F(SupportRequestServiceTest, RefusalOrNoAnswerKeepsEachRequestInOrder)
{
    // The replies are used in turn: "premier" is refused, "second" gets no answer.
    server.scriptSequence("POST", kRoute, {Reply::json(422, {{"message", "invalide"}}), Reply::closeWithoutAnswer()});
    EXPECT_FALSE(send("premier"));
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_FALSE(send("second"));

    const Json list = kept();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["description"], "premier");
    EXPECT_EQ(list[1]["description"], "second");
    for (const Json& entry : list) {
        // The time of saving must be the entry's last field, after those of the request.
        EXPECT_EQ(entry.back(), entry["saved_locally_at"]);
        EXPECT_FALSE(entry["saved_locally_at"].get<std::string>().empty());
        EXPECT_TRUE(entry["tenant_id"].is_null());
    }
}

TEST_F(SupportRequestServiceTest, UnreadableKeptListIsSetAsideAndNewRequestStillKept)
{
    server.script("POST", kRoute, Reply::json(500, {{"message", "panne"}}));
    // Cut-off JSON stands for a damaged list; it must survive unchanged under the other key.
    supportPrefs().setString("tiravend_local_support_requests", "{broken");
    EXPECT_FALSE(send("perdu?"));
    const Json list = kept();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["description"], "perdu?");
    EXPECT_EQ(supportPrefs().getString("tiravend_local_support_requests_unreadable"), "{broken");
}

} // namespace
