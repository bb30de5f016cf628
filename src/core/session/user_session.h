#pragma once

#include "core/utils/json.h"

#include <QString>

// Who is signed in: user id (usually the e-mail), tenant, bearer token, device id.
struct UserSession {
    QString userId;
    QString tenantId;
    QString token;
    QString deviceId;

    Json toJson() const;
    // Each key in its text form; "" when missing or null.
    static UserSession fromJson(const Json& map);

    bool operator==(const UserSession&) const = default;
};
