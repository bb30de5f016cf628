#pragma once

#include "core/device/device_identity_payload.h"

#include <QCoro/QCoroTask>

#include <functional>

// The installation's persistent UUID ("tiravend_device_uuid"), made once, and its payload.
class DeviceIdentityService final {
public:
    static DeviceIdentityService& instance();

    // Throws when the preferences cannot be written.
    QCoro::Task<QString> getDeviceUuid();
    QCoro::Task<DeviceIdentityPayload> buildPayload();

    // The machine's host name, trimmed; "Tiravend windows" when blank.
    QString deviceName() const;
    void setHostNameSourceForTesting(std::function<QString()> source);

private:
    std::function<QString()> m_hostName;
};
