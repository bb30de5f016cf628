#pragma once

#include "core/utils/json.h"

#include <string>
#include <vector>

// The entity row map that readers of local_entities hand out: exactly `id`,
// `resource`, `payload` (decoded), `server_id`, `entity_uuid`, `tenant_id`,
// `device_id`, `sync_version`, `sync_status`, `created_at`, `updated_at`, the
// other values as stored.
Json entityRowMap(const Json& row, Json payload);

// A stored payload as a map: text that does not decode to a JSON object, or a
// column that is not text, gives an empty map.
Json decodeEntityPayload(const Json& column);

// The same for many texts, in order. Pure and stateless, so large reads run it
// in a background worker.
std::vector<Json> decodeEntityPayloads(const std::vector<std::string>& texts);
