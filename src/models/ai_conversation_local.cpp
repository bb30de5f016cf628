/*
 * Converts a stored conversation from and to JSON and produces changed copies of it. The reader
 * fills gaps with the defaults the struct declares, and the writer emits every field, so a written
 * record can be read back. Edits go through copyWith, which leaves the original untouched.
 */
#include "models/ai_conversation_local.h"

#include "core/utils/clock.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

AiConversationLocal AiConversationLocal::fromJson(const Json& map)
{
    // Taken once so that times falling back to it agree: a record with neither `created_at` nor
    // `updated_at` gets two equal times rather than two slightly different ones.
    const QDateTime now = Clock::instance().now().toUTC();
    AiConversationLocal c;
    c.conversationUuid = textOr(map, {"conversation_uuid", "entity_uuid"});
    c.title = textOr(map, {"title"}, "Conversation IA");
    c.module = textOr(map, {"module"}, "tiravend");
    c.period = textOr(map, {"period"}, "month");
    c.source = textOr(map, {"source"}, "mobile");
    c.status = textOr(map, {"status"}, "active");
    c.syncStatus = textOr(map, {"sync_status"}, "pending");
    c.createdAt = recordDateTimeValue(recordField(map, "created_at")).value_or(now);
    c.updatedAt = recordDateTimeValue(recordField(map, "updated_at")).value_or(now);
    // No value means no message yet; a value that cannot be read still says there was one.
    if (const Json& last = recordField(map, "last_message_at"); !last.is_null())
        c.lastMessageAt = recordDateTimeValue(last).value_or(now);
    return c;
}

Json AiConversationLocal::toJson() const
{
    // A conversation without messages writes `last_message_at` as null, which fromJson reads back
    // as no message yet.
    return {
        {"conversation_uuid", conversationUuid},
        {"entity_uuid", conversationUuid},
        {"title", title},
        {"module", module},
        {"period", period},
        {"source", source},
        {"status", status},
        {"sync_status", syncStatus},
        {"created_at", recordDateTimeText(createdAt)},
        {"updated_at", recordDateTimeText(updatedAt)},
        {"last_message_at", lastMessageAt ? Json(recordDateTimeText(*lastMessageAt)) : Json(nullptr)},
        {"version", 4},
    };
}

// An empty optional means "keep the current value". The last message time can therefore be set or
// replaced here, but not cleared.
AiConversationLocal AiConversationLocal::copyWith(const QDateTime& newUpdatedAt,
                                                  const std::optional<std::string>& newPeriod,
                                                  const std::optional<std::string>& newStatus,
                                                  const std::optional<QDateTime>& newLastMessageAt) const
{
    AiConversationLocal copy = *this;
    copy.updatedAt = newUpdatedAt;
    if (newPeriod)
        copy.period = *newPeriod;
    if (newStatus)
        copy.status = *newStatus;
    if (newLastMessageAt)
        copy.lastMessageAt = newLastMessageAt;
    copy.syncStatus = "pending";
    return copy;
}
