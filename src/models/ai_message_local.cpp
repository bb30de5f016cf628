/*
 * Converts one stored message from and to JSON. Texts and the time have fallbacks, while `meta` is
 * checked strictly and can make the whole read fail. The writer puts the message UUID under two
 * keys, and the reader accepts either.
 */
#include "models/ai_message_local.h"

#include "core/utils/clock.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

AiMessageLocal AiMessageLocal::fromJson(const Json& map)
{
    AiMessageLocal m;
    m.messageUuid = textOr(map, {"message_uuid", "entity_uuid"});
    m.conversationUuid = textOr(map, {"conversation_uuid"});
    // A message without a role counts as the assistant's, so mine() is false for it.
    m.role = textOr(map, {"role"}, "assistant");
    m.content = textOr(map, {"content"});
    m.module = textOr(map, {"module"}, "tiravend");
    m.period = textOr(map, {"period"}, "month");
    m.source = textOr(map, {"source"}, "mobile");
    m.syncStatus = textOr(map, {"sync_status"}, "pending");
    // The fallback argument is evaluated in any case, so the clock is read even when `created_at`
    // is usable.
    m.createdAt = recordDateTimeValue(recordField(map, "created_at")).value_or(Clock::instance().now().toUTC());
    m.meta = requiredMap(map, "meta", "AiMessageLocal.meta");
    return m;
}

Json AiMessageLocal::toJson() const
{
    return {
        {"message_uuid", messageUuid},
        {"entity_uuid", messageUuid},
        {"conversation_uuid", conversationUuid},
        {"role", role},
        {"content", content},
        {"module", module},
        {"period", period},
        {"source", source},
        {"sync_status", syncStatus},
        {"created_at", recordDateTimeText(createdAt)},
        {"meta", meta},
        {"version", 4},
    };
}

bool AiMessageLocal::mine() const
{
    return role == "user";
}
