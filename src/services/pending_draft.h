#pragma once

#include "core/utils/json.h"

#include <string>

// The payload of a record that a service creates on the device, given the
// fields every such draft ends with: `device_id`, `sync_status` "pending",
// `sync_version` 1, then `updated_at` and `created_at` at `stamp`; returned
// without its empty values (withoutEmptyValues).
Json pendingDraft(Json payload, const std::string& stamp);

// The payload without its null values and empty texts, in order.
Json withoutEmptyValues(const Json& payload);
