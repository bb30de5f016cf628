#pragma once

#include "core/utils/json.h"

#include <string_view>

// JSON text from the network (answers, realtime frames) read with the depth and
// size caps of parseJsonCapped. Text refused as too deep or too large leaves one
// diagnostic record {event: JSON_INPUT_REFUSED, source, reason, bytes}; text
// that is merely not JSON is left to the caller. Safe on any thread.
Json parseOutsideJson(std::string_view text, const char* source);
