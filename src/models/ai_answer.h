#pragma once

#include "core/utils/json.h"

#include <optional>
#include <string>

// The server's answer to a question put to the assistant.
struct AiAnswer {
    // Only the boolean true counts (1 and "true" do not).
    bool success = false;
    std::string answer;
    // The server's message, for example an error text.
    std::optional<std::string> message;
    Json meta = Json::object();

    // Throws RecordError when `meta` is present but not a map.
    static AiAnswer fromJson(const Json& map);
};
