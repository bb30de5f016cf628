/*
 * Reads conversations from JSON, writes them back and derives changed copies. Missing or
 * unreadable times are filled from the clock, so the tests install a FakeClock before reading and
 * compare against its fixed moment.
 */
#include "models/ai_conversation_local.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace {

// Shared by the tests below as the clock's time; the later and earlier moments are offsets from
// it.
const QDateTime kNow(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);

TEST(AiConversationLocal, EmptyMapGetsDefaultsAndTheCurrentTime)
{
    FakeClock clock(kNow);
    const auto c = AiConversationLocal::fromJson(Json::object());
    EXPECT_EQ(c.conversationUuid, "");
    EXPECT_EQ(c.title, "Conversation IA");
    EXPECT_EQ(c.module, "tiravend");
    EXPECT_EQ(c.period, "month");
    EXPECT_EQ(c.source, "mobile");
    EXPECT_EQ(c.status, "active");
    EXPECT_EQ(c.syncStatus, "pending");
    EXPECT_EQ(c.createdAt, kNow);
    EXPECT_EQ(c.updatedAt, kNow);
    // QDateTime equality compares moments and ignores the zone form, so the UTC form needs its own
    // check.
    EXPECT_EQ(c.createdAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(c.lastMessageAt, std::nullopt);
}

// A last-message time that cannot be read still records that a message exists.
TEST(AiConversationLocal, LastMessageTime)
{
    FakeClock clock(kNow);
    // Both unreadable and blank texts become the clock's time; null alone means that there is no
    // last message.
    EXPECT_EQ(AiConversationLocal::fromJson({{"last_message_at", "yesterday"}}).lastMessageAt, kNow);
    EXPECT_EQ(AiConversationLocal::fromJson({{"last_message_at", "  "}}).lastMessageAt, kNow);
    EXPECT_EQ(AiConversationLocal::fromJson({{"last_message_at", nullptr}}).lastMessageAt, std::nullopt);
    EXPECT_EQ(AiConversationLocal::fromJson({{"last_message_at", "2026-01-14T08:30:00Z"}}).lastMessageAt,
              QDateTime(QDate(2026, 1, 14), QTime(8, 30), Qt::UTC));
}

TEST(AiConversationLocal, WriterUsesEntityUuidAndVersionFour)
{
    FakeClock clock(kNow);
    // The id is given just under `entity_uuid`, and the writer must repeat it under both uuid
    // keys. One time has a zone and the other has none, so the first is written with "Z" and the
    // second, "2026-01-14 09:00", as local time without a suffix.
    const auto c = AiConversationLocal::fromJson(
        {{"entity_uuid", "conv-1"}, {"created_at", "2026-01-14T08:30:00.250Z"}, {"updated_at", "2026-01-14 09:00"}});
    EXPECT_EQ(c.conversationUuid, "conv-1");
    const Json out = c.toJson();
    // Comparing the dumped text pins the key order and the explicit null, not just the values.
    EXPECT_EQ(out.dump(), R"({"conversation_uuid":"conv-1","entity_uuid":"conv-1","title":"Conversation IA",)"
                          R"("module":"tiravend","period":"month","source":"mobile","status":"active",)"
                          R"("sync_status":"pending","created_at":"2026-01-14T08:30:00.250Z",)"
                          R"("updated_at":"2026-01-14T09:00:00.000","last_message_at":null,"version":4})");
    // Reading the written form and writing it again must change nothing, so repeated saves do not
    // drift.
    EXPECT_EQ(AiConversationLocal::fromJson(out).toJson(), out);
}

TEST(AiConversationLocal, CopyWithTouchesAndMarksPending)
{
    FakeClock clock(kNow);
    const QDateTime later = kNow.addSecs(60);
    const QDateTime last = kNow.addSecs(-60);
    const auto synced = AiConversationLocal::fromJson(
        {{"conversation_uuid", "c-1"}, {"sync_status", "synced"}, {"period", "week"}, {"title", "Stock"}});

    // The arguments are the update time, period, status and last-message time, in that order;
    // nullopt keeps the held value. The sync status takes no argument and falls back from "synced"
    // to "pending".
    const auto touched = synced.copyWith(later, std::string("day"), std::nullopt, last);
    EXPECT_EQ(touched.syncStatus, "pending");
    EXPECT_EQ(touched.updatedAt, later);
    EXPECT_EQ(touched.period, "day");
    EXPECT_EQ(touched.lastMessageAt, last);
    EXPECT_EQ(touched.title, "Stock");
    EXPECT_EQ(touched.createdAt, synced.createdAt);

    // Copying the copy shows that the period "day" and the last-message time survive a change of
    // status alone.
    const auto deleted = touched.copyWith(later, std::nullopt, std::string("deleted"), std::nullopt);
    EXPECT_EQ(deleted.status, "deleted");
    EXPECT_EQ(deleted.period, "day");
    EXPECT_EQ(deleted.lastMessageAt, last);
}

} // namespace
