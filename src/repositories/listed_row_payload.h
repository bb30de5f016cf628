#pragma once

#include "core/utils/json.h"

#include <optional>

// The payload a list reads from a stored row; nothing for a row whose
// `sync_status` is "rejected" or "deleted" (any case). A copy of the row's
// payload ({} when it is not a map) given the row's `entity_uuid` and its
// listed id (listedRowId) where it has none.
std::optional<Json> listedRowPayload(const Json& row);
// Whether a list reads the row at all: not when its `sync_status` is
// "rejected" or "deleted" (any case).
bool listedRowShown(const Json& row);
// Whether `payload` needs completing to be what listedRowPayload gives of it:
// not a map, or without `entity_uuid` or `id`.
bool listedPayloadIncomplete(const Json& payload);
// Completes `payload` as listedRowPayload does from the row's columns.
void completeListedPayload(Json& payload, const Json& row);
