#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <string>

// The last ticket of the counter: the stored sale payload under `data` (or
// `facture`, or the map itself) with its local id.
struct FactureResponse {
    // The sale's server id; 0 while the sale is known only on this device.
    std::int64_t id = 0;
    std::string numero;
    // The whole map read, for callers that need more of it.
    Json raw = Json::object();

    // Throws RecordError when the sale's `id` is present but not an integer, or
    // when the number found is not a text.
    static FactureResponse fromJson(const Json& map);
};
