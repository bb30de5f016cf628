/*
 * Sends pushes and pulls through SyncTransport to a fake back office and reads back the requests
 * it recorded. The tests check what is added to or removed from a body on the way out, and that
 * nothing goes out without a session. Those that expect a request sign in first and script a reply
 * for the path. The device id is resolved from state kept in the session and in the preferences,
 * which one test clears to start afresh.
 */
#include "core/sync_engine/sync_transport.h"

#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_feedback.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

class SyncTransportTest : public ::testing::Test {
protected:
    // Set before each test body so that requests go to the fake office, whose origin exists once
    // the fixture is built.
    void SetUp() override { ServerAddress::setOriginForTesting(office.origin()); }

    // The second field, "42", is the value the pull test expects back as tenant_id; the third is
    // the server token.
    void signIn() { awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"})); }

    InMemorySecretStore secrets;
    RecordingFeedback feedback;
    FakeBackOffice office;
};

TEST_F(SyncTransportTest, NothingLeavesWithoutAServerSession)
{
    // The body holds a real item, so the refusal comes from the missing session and not from an
    // empty push.
    const Json body{{"items", Json::array({{{"type", "client"}, {"data", Json::object()}}})}};
    const SyncSendResult pushed = awaitTask(SyncTransport::sendChunk(body));
    EXPECT_FALSE(pushed.sent);
    EXPECT_FALSE(pushed.response.has_value());
    EXPECT_FALSE(awaitTask(SyncTransport::pull(Json::object())).has_value());
    EXPECT_TRUE(office.requests().empty());
}

// The local id keys go at every depth, exact case only; non-object items and
// data travel unchanged; a blank device id is filled, a given one kept.
TEST_F(SyncTransportTest, PushStripsLocalIdsAtEveryDepthAndFillsTheDeviceId)
{
    signIn();
    office.script("POST", "/api/v1/ordamontex/sync/chunk", FakeBackOffice::Reply::json(200, Json::object()));
    // Expected to go: client_id, produit_id, caisseId, paymentId and payment_id, including those
    // in an array inside an array. produit_uuid and ProductId stay, as does the bare 9 beside the
    // inner array.
    const Json data{{"client_id", 5},
                    {"lignes", Json::array({{{"produit_id", 7}, {"produit_uuid", "U"}, {"ProductId", 1}}})},
                    {"nested", {{"deep", Json::array({Json::array({{{"caisseId", 3}, {"paymentId", 4}, {"nom", "x"}}}), 9})}}},
                    {"payment_id", 2}};
    // The first two items have no object to strip, a bare string and a text data, and must keep
    // their places in the list.
    const Json body{{"device_id", ""}, {"items", Json::array({"raw", {{"data", "text"}}, {{"sync_id", "S1"}, {"data", data}}})}};
    const SyncSendResult pushed = awaitTask(SyncTransport::sendChunk(body));
    ASSERT_TRUE(pushed.sent);
    ASSERT_TRUE(pushed.response.has_value());

    const auto requests = office.requestsTo("POST", "/api/v1/ordamontex/sync/chunk");
    ASSERT_EQ(requests.size(), 1u);
    const Json sent = requests[0].json();
    ASSERT_TRUE(SessionManager::deviceId().has_value());
    EXPECT_EQ(sent.at("device_id"), SessionManager::deviceId()->toStdString());
    EXPECT_EQ(sent.at("items")[0], "raw");
    EXPECT_EQ(sent.at("items")[1], (Json{{"data", "text"}}));
    EXPECT_EQ(sent.at("items")[2].at("data"),
              (Json{{"lignes", Json::array({{{"produit_uuid", "U"}, {"ProductId", 1}}})},
                    {"nested", {{"deep", Json::array({Json::array({{{"nom", "x"}}}), 9})}}}}));
    EXPECT_EQ(body.at("items")[2].at("data"), data) << "the caller's body is not changed";

    awaitTask(SyncTransport::sendChunk(Json{{"device_id", "given"}, {"items", Json::array()}}));
    EXPECT_EQ(office.requestsTo("POST", "/api/v1/ordamontex/sync/chunk").back().json().at("device_id"), "given");
}

TEST_F(SyncTransportTest, DeviceIdIsStoredOnceUnderTheUsersKey)
{
    signIn();
    // Both places that could already hold an id, the session and the user's preference key, are
    // emptied so that the first call has to make one and store it.
    SessionManager::setDeviceId(QString());
    PreferencesStore::instance().remove(QStringLiteral("device_id_a@b.c"));
    const QString first = awaitTask(SyncTransport::_resolveDeviceId());
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(PreferencesStore::instance().getString(QStringLiteral("device_id_a@b.c")), first);
    // The stored value is altered behind the transport's back; getting the first id again shows
    // that a resolved id is not read from the preferences a second time.
    PreferencesStore::instance().setString(QStringLiteral("device_id_a@b.c"), QStringLiteral("changed"));
    EXPECT_EQ(awaitTask(SyncTransport::_resolveDeviceId()), first);
}

TEST_F(SyncTransportTest, PullFillsABlankTenantFromTheSession)
{
    signIn();
    office.script("POST", "/api/v1/ordamontex/sync/pull", FakeBackOffice::Reply::json(200, Json::object()));
    // tenant_id is present but empty, and device_id is left out altogether; both must be filled in
    // the request.
    ASSERT_TRUE(awaitTask(SyncTransport::pull(Json{{"tenant_id", ""}, {"module", "tiravend"}})).has_value());
    const Json sent = office.requestsTo("POST", "/api/v1/ordamontex/sync/pull").at(0).json();
    EXPECT_EQ(sent.at("tenant_id"), "42");
    EXPECT_FALSE(sent.at("device_id").get<std::string>().empty());
}

} // namespace
