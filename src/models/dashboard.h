#pragma once

#include "core/utils/json.h"

// The key figures of the dashboard, read from a map shaped like a server answer.
struct Dashboard {
    // Key figures by name.
    Json kpis = Json::object();

    // Throws RecordError when `data` is not a map, `data.kpis` not a map,
    // `data.lowStocks` not a list, or a low-stock row malformed: callers then
    // fall back to their next source rather than show a partial dashboard.
    static Dashboard fromJson(const Json& answer);
};
