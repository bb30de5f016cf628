#pragma once

#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "support/entity_store_fixture.h"
#include "support/fake_connectivity_source.h"

#include <memory>

// A local database with connectivity the test sets and a sync engine that
// counts the runs scheduled.
class RepositoryTest : public EntityStoreTest {
public:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        connectivity = std::make_unique<FakeConnectivitySource>(true);
        // Created first: the engine registers its own steps when it is created.
        SyncEngine::instance();
        SyncRequests::setScheduleSync([this](QString) { ++scheduled; });
    }
    void TearDown() override { SyncRequests::resetForTesting(); }

    static void setDemoMode(bool on) { PreferencesStore::instance().setBool("tiravend_sandbox_active", on); }

    // The combined write fails (its queued copy is two versions up); the
    // separate writes of the fallback do not.
    static void failCombinedWrites()
    {
        exec("CREATE TEMP TRIGGER fail_combined BEFORE INSERT ON sync_queue "
             "WHEN json_extract(NEW.payload, '$.version') = 2 BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    }

    static qint64 countWhere(const char* table, const char* column, const std::string& value)
    {
        return integer(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table) + QStringLiteral(" WHERE ") +
                           QLatin1String(column) + QStringLiteral(" = ?"),
                       sqlArgs(value));
    }

    std::unique_ptr<FakeConnectivitySource> connectivity;
    int scheduled = 0;
};
