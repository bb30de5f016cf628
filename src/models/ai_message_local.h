#pragma once

#include "core/utils/json.h"

#include <QDateTime>

#include <string>

// One message of an assistant conversation, kept on the device.
struct AiMessageLocal {
    std::string messageUuid;
    std::string conversationUuid;
    // "user" or "assistant".
    std::string role = "assistant";
    std::string content;
    std::string module = "tiravend";
    std::string period = "month";
    std::string source = "mobile";
    std::string syncStatus = "pending";
    QDateTime createdAt;
    // Free metadata: request ids, retry and answered markers.
    Json meta = Json::object();

    // Throws RecordError when `meta` is present but not a map.
    static AiMessageLocal fromJson(const Json& map);
    // Writes `entity_uuid` beside `message_uuid` and `version` 4.
    Json toJson() const;

    // Written by the user; the role is compared exactly ("User" is not).
    bool mine() const;
};
