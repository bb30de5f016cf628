/*
 * Converts a session to and from a JSON object, with the same four keys in both directions.
 */
#include "core/session/user_session.h"

#include "core/utils/value_text.h"

Json UserSession::toJson() const
{
    // The token is written in clear, so blank it first when the credential store holds it.
    return Json{{"user_id", toStd(userId)}, {"tenant_id", toStd(tenantId)}, {"token", toStd(token)}, {"device_id", toStd(deviceId)}};
}

UserSession UserSession::fromJson(const Json& map)
{
    // Filled by position: the order must follow the members of UserSession.
    return UserSession{toQt(textOr(map, {"user_id"})), toQt(textOr(map, {"tenant_id"})), toQt(textOr(map, {"token"})),
                       toQt(textOr(map, {"device_id"}))};
}
