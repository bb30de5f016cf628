/*
 * Reads chat messages from JSON and writes them in a fixed key order. The creation time falls back
 * to the clock, hence the FakeClock where that time is checked, while `meta` must be a map or null
 * and otherwise raises RecordError.
 */
#include "models/ai_message_local.h"

#include "core/values/record_error.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kMessageNow(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);

TEST(AiMessageLocal, DefaultsAndRole)
{
    FakeClock clock(kMessageNow);
    // A date that cannot be read does not fail the message; it takes the clock's time.
    const auto m = AiMessageLocal::fromJson({{"created_at", "not a date"}});
    EXPECT_EQ(m.role, "assistant");
    EXPECT_FALSE(m.mine());
    EXPECT_EQ(m.createdAt, kMessageNow);
    EXPECT_EQ(m.meta, Json::object());
    EXPECT_EQ(m.syncStatus, "pending");
    EXPECT_TRUE(AiMessageLocal::fromJson({{"role", "user"}}).mine());
    // The role is compared with its letter case, so "User" does not count as the user's own
    // message.
    EXPECT_FALSE(AiMessageLocal::fromJson({{"role", "User"}}).mine());
}

TEST(AiMessageLocal, RoundTripKeepsMetaAndWritesVersionFour)
{
    FakeClock clock(kMessageNow);
    // The row has no `message_uuid`, `module`, `period`, `source` or `sync_status`: the first is
    // taken from `entity_uuid` and the others from defaults, and all of them appear in the output.
    const Json stored = {
        {"entity_uuid", "m-1"},
        {"conversation_uuid", "c-1"},
        {"role", "user"},
        {"content", "Ventes du mois ?"},
        {"created_at", "2026-01-15T09:59:00.000Z"},
        {"meta", {{"request_id", "r-1"}, {"retry", 2}}},
    };
    const Json out = AiMessageLocal::fromJson(stored).toJson();
    EXPECT_EQ(out.dump(), R"({"message_uuid":"m-1","entity_uuid":"m-1","conversation_uuid":"c-1","role":"user",)"
                          R"("content":"Ventes du mois ?","module":"tiravend","period":"month","source":"mobile",)"
                          R"("sync_status":"pending","created_at":"2026-01-15T09:59:00.000Z",)"
                          R"("meta":{"request_id":"r-1","retry":2},"version":4})");
}

TEST(AiMessageLocal, MetaThatIsNotAMapFails)
{
    EXPECT_THROW(AiMessageLocal::fromJson({{"meta", "x"}}), RecordError);
    // Even an empty list is refused, while null reads as an empty map.
    EXPECT_THROW(AiMessageLocal::fromJson({{"meta", Json::array()}}), RecordError);
    EXPECT_EQ(AiMessageLocal::fromJson({{"meta", nullptr}}).meta, Json::object());
}

} // namespace
