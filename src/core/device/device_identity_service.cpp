/*
 * Reads the installation's UUID from the preferences, creating and storing it when missing, and
 * pairs it with the current host name in a payload.
 */
#include "core/device/device_identity_service.h"

#include "core/platform/preferences_store.h"
#include "core/utils/singleton_registry.h"

#include <QHostInfo>
#include <QUuid>

#include <stdexcept>

namespace {
const QString kDeviceUuidKey = QStringLiteral("tiravend_device_uuid");
const QString kFallbackName = QStringLiteral("Tiravend windows");
} // namespace

DeviceIdentityService& DeviceIdentityService::instance()
{
    return processInstance<DeviceIdentityService>();
}

QCoro::Task<QString> DeviceIdentityService::getDeviceUuid()
{
    auto& prefs = PreferencesStore::instance();
    const QString stored = prefs.getString(kDeviceUuidKey).value_or(QString());
    // A blank stored value counts as missing and is replaced; another is returned as stored,
    // untrimmed.
    if (!stored.trimmed().isEmpty())
        co_return stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // A UUID that was not stored is never handed out, as the next start would make a different
    // one.
    if (!prefs.setString(kDeviceUuidKey, fresh))
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
    co_return fresh;
}

QCoro::Task<DeviceIdentityPayload> DeviceIdentityService::buildPayload()
{
    DeviceIdentityPayload payload;
    payload.deviceUuid = co_await getDeviceUuid();
    payload.deviceName = deviceName();
    co_return payload;
}

QString DeviceIdentityService::deviceName() const
{
    // An empty m_hostName means the real host lookup.
    const QString name = (m_hostName ? m_hostName() : QHostInfo::localHostName()).trimmed();
    return name.isEmpty() ? kFallbackName : name;
}

void DeviceIdentityService::setHostNameSourceForTesting(std::function<QString()> source)
{
    m_hostName = std::move(source);
}
