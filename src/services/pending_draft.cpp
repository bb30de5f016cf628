/*
 * Stamps a new record's payload, replacing any of these fields the caller had set, then copies it
 * without nulls and empty strings. A missing device id therefore leaves no `device_id`, while
 * zero, false and empty arrays stay.
 */
#include "services/pending_draft.h"

#include "core/session/session_manager.h"

Json pendingDraft(Json payload, const std::string& stamp)
{
    payload["device_id"] = toStd(SessionManager::deviceId().value_or(QString()));
    payload["sync_status"] = "pending";
    payload["sync_version"] = 1;
    payload["updated_at"] = stamp;
    payload["created_at"] = stamp;
    return withoutEmptyValues(payload);
}

Json withoutEmptyValues(const Json& payload)
{
    Json out = Json::object();
    for (const auto& [key, value] : payload.items())
        if (!value.is_null() && !(value.is_string() && value.get<std::string>().empty()))
            out[key] = value;
    return out;
}
