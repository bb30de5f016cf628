#include "core/notifications/notification_sync_service.h"

#include "core/notifications/notification_bus.h"
#include "core/values/sync_time.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QObject>

#include <vector>

namespace {

using testsupport::loggedEvents;

// A local creation becomes one "sync" event carrying the caller's name and payload unchanged.
TEST(NotificationSyncService, LocalCreateEmitsOneSyncEventAndLogsNothing)
{
    FakeClock clock;
    QObject context;
    std::vector<Json> events;
    NotificationBus::instance().listen(&context, [&](const Json& event) { events.push_back(event); });

    const Json payload = {{"resource", "sales"}, {"entity_uuid", "u-1"}, {"local_id", 7}};
    NotificationSyncService::instance().notify("local_create", payload);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Json{{"type", "sync"},
                               {"event", "local_create"},
                               {"payload", payload},
                               {"at", toStd(SyncTime::nowLocalIso())}}));
    EXPECT_TRUE(loggedEvents().empty());
}

// Names holding "fail", "error" or "conflict" in any case also write one diagnostic line.
TEST(NotificationSyncService, FailureNamesWriteOneDiagnosticLine)
{
    for (const char* name : {"SYNC_CONFLICT", "upload_Failed", "DbError"}) {
        SCOPED_TRACE(name);
        const auto before = loggedEvents().size();
        NotificationSyncService::instance().notify(name, {{"resource", "sales"}, {"access_token", "abc"}});
        const auto lines = loggedEvents();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back()["event"], name);
        EXPECT_EQ(lines.back()["payload"]["resource"], "sales");
        // A credential that slipped into a payload never reaches the file.
        EXPECT_EQ(lines.back()["payload"]["access_token"], "<<REDACTED>>");
    }
    NotificationSyncService::instance().notify("OFFLINE_MOVEMENTS_UPDATED", {{"count", 3}});
    EXPECT_EQ(loggedEvents().size(), 3u);
}

} // namespace
