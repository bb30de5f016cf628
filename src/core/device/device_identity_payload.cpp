/*
 * Writes the identity as one JSON object; both ID keys are filled from deviceUuid, so they cannot
 * differ.
 */
#include "core/device/device_identity_payload.h"

Json DeviceIdentityPayload::toJson() const
{
    return Json{{"device_uuid", toStd(deviceUuid)},
                {"device_id", toStd(deviceUuid)},
                {"device_name", toStd(deviceName)},
                {"platform", platform},
                {"app_version", appVersion}};
}
