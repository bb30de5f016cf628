#pragma once

#include "core/utils/json.h"

#include <QString>

// The installation's identity, added to sign-in and account requests sent without a session.
struct DeviceIdentityPayload {
    static constexpr auto platform = "windows";
    static constexpr auto appVersion = "10.3.0";

    QString deviceUuid;
    QString deviceName;

    // device_uuid, device_id (the same UUID), device_name, platform, app_version.
    Json toJson() const;
};
