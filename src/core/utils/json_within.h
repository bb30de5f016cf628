#pragma once

#include "core/utils/json.h"

#include <cstddef>
#include <string_view>

// As parseJsonCapped, with a size cap of the caller's own: only for text this
// program wrote itself and may hold more than an answer from outside (a stored
// snapshot of a whole year's report). The nesting stays capped.
Json parseJsonWithin(std::string_view text, std::size_t maxBytes, JsonRefusal* refusal = nullptr);
