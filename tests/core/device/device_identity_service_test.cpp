#include "core/device/device_identity_service.h"

#include "core/platform/preferences_store.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using testsupport::awaitTask;

namespace {

TEST(DeviceIdentityService, PayloadHasTheFiveKeysInOrder)
{
    auto& service = DeviceIdentityService::instance();
    service.setHostNameSourceForTesting([] { return QStringLiteral("  caisse-1 "); });
    const auto payload = awaitTask(service.buildPayload());
    const std::string uuid = toStd(payload.deviceUuid);
    EXPECT_EQ(payload.toJson().dump(), R"({"device_uuid":")" + uuid + R"(","device_id":")" + uuid +
                                           R"(","device_name":"caisse-1","platform":"windows","app_version":"10.3.0"})");
    // The same UUID comes back on every later call.
    EXPECT_EQ(awaitTask(service.getDeviceUuid()), payload.deviceUuid);
}

TEST(DeviceIdentityService, BlankStoredUuidIsReplacedByANewLowerCaseV4)
{
    PreferencesStore::instance().setString("tiravend_device_uuid", "   ");
    const QString uuid = awaitTask(DeviceIdentityService::instance().getDeviceUuid());
    const QRegularExpression v4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(v4.match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_EQ(PreferencesStore::instance().getString("tiravend_device_uuid"), uuid);
}

TEST(DeviceIdentityService, BlankHostNameGivesTheFallbackName)
{
    auto& service = DeviceIdentityService::instance();
    service.setHostNameSourceForTesting([] { return QStringLiteral("   "); });
    EXPECT_EQ(service.deviceName(), "Tiravend windows");
}

} // namespace
