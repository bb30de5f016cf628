/*
 * Turns a stored row into the payload a list shows: the row is first filtered by its status, then
 * gaps in the payload are filled from the row's columns.
 */
#include "repositories/listed_row_payload.h"

#include "core/utils/value_text.h"
#include "repositories/listed_row_id.h"

bool listedRowShown(const Json& row)
{
    const Json* status = firstNonNull(row, {"sync_status"});
    const QString statusText = status != nullptr ? toQt(valueText(*status)).toLower() : QString();
    return statusText != QLatin1String("rejected") && statusText != QLatin1String("deleted");
}

bool listedPayloadIncomplete(const Json& payload)
{
    return !payload.is_object() || isAbsent(payload, "entity_uuid") || isAbsent(payload, "id");
}

void completeListedPayload(Json& payload, const Json& row)
{
    if (!payload.is_object())
        payload = Json::object();
    if (isAbsent(payload, "entity_uuid"))
        payload["entity_uuid"] = row.value("entity_uuid", Json(nullptr));
    if (isAbsent(payload, "id"))
        payload["id"] = listedRowId(row);
}

std::optional<Json> listedRowPayload(const Json& row)
{
    if (!listedRowShown(row))
        return std::nullopt;
    // The default covers only a missing key: a null or text payload comes through as it is and
    // becomes {} in completeListedPayload.
    Json payload = row.value("payload", Json::object());
    completeListedPayload(payload, row);
    return payload;
}
