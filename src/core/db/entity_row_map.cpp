/*
 * Shapes raw local_entities rows into the map given to readers and turns stored payload text into
 * JSON objects. Callers decode the payload first, singly or in bulk, and then pass it to
 * entityRowMap.
 */
#include "core/db/entity_row_map.h"

#include "core/utils/compute_parsers.h"

#include <array>

namespace {

// Table columns left out here, such as sync_id and synced_at, do not reach the map.
constexpr std::array<const char*, 11> kRowMapKeys = {"id", "resource", "payload", "server_id", "entity_uuid",
                                                     "tenant_id", "device_id", "sync_version", "sync_status",
                                                     "created_at", "updated_at"};

} // namespace

Json entityRowMap(const Json& row, Json payload)
{
    Json map = Json::object();
    for (const std::string key : kRowMapKeys) {
        if (key == "payload") {
            map[key] = std::move(payload);
            continue;
        }
        const auto it = row.find(key);
        // A column missing from the row becomes null, so each map has the same keys.
        map[key] = it != row.end() ? *it : Json(nullptr);
    }
    return map;
}

Json decodeEntityPayload(const Json& column)
{
    if (!column.is_string())
        return Json::object();
    return parseResponseAsMap(column.get_ref<const std::string&>());
}

std::vector<Json> decodeEntityPayloads(const std::vector<std::string>& texts)
{
    std::vector<Json> out;
    out.reserve(texts.size());
    for (const std::string& text : texts)
        out.push_back(parseResponseAsMap(text));
    return out;
}
