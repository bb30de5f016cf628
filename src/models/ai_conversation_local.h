#pragma once

#include "core/utils/json.h"

#include <QDateTime>

#include <optional>
#include <string>

// One assistant conversation kept on the device. Its times are always set:
// the reader falls back to the current UTC time.
struct AiConversationLocal {
    std::string conversationUuid;
    std::string title = "Conversation IA";
    std::string module = "tiravend";
    std::string period = "month";
    std::string source = "mobile";
    // "active", or "deleted" once the user removed it.
    std::string status = "active";
    std::string syncStatus = "pending";
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> lastMessageAt;

    // Never throws.
    static AiConversationLocal fromJson(const Json& map);
    // Writes `entity_uuid` beside `conversation_uuid` and `version` 4.
    Json toJson() const;

    // A touched copy: new `updatedAt`, the given values replaced, and always
    // `syncStatus` "pending" so the change is sent again.
    AiConversationLocal copyWith(const QDateTime& newUpdatedAt, const std::optional<std::string>& newPeriod,
                                 const std::optional<std::string>& newStatus,
                                 const std::optional<QDateTime>& newLastMessageAt) const;
};
