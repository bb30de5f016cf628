/*
 * Checks the text that stands for the state of local_entities and sync_queue, and the dashboard
 * snapshot that is only valid under that text. The tests change both tables with plain SQL and
 * compare fingerprints taken before and after. A stored snapshot must stop being returned as soon
 * as its saved fingerprint differs from the current one, whether it sits in the table or in the
 * preferences. The last test lets the same fingerprint decide which data-changed events get
 * through.
 */
#include "core/cache/trc_global_page_snapshot_store.h"

#include "core/platform/preferences_store.h"
#include "core/sync/data_changed_broadcast.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

using namespace std::chrono_literals;
using testsupport::awaitTask;

namespace {

class TrcGlobalPageSnapshotStoreTest : public EntityStoreTest {
public:
    static TrcGlobalPageSnapshotStore& store() { return TrcGlobalPageSnapshotStore::instance(); }
    // An empty list stands for all resources, as FingerprintText shows by getting both clients and
    // sales without naming them.
    static QString fingerprint(QStringList resources = {})
    {
        return awaitTask(store().computeGlobalFingerprint(std::move(resources)));
    }
    // The fingerprint is whatever the caller passes, so a test can store a matching or a stale
    // one. The table must exist already, and replacing by key lets one test store several payloads
    // in turn.
    static void putSnapshot(const QString& fp, const std::string& payload)
    {
        exec("INSERT OR REPLACE INTO trc_page_snapshots (snapshot_key, fingerprint, payload, generated_at) "
             "VALUES ('dashboard_global', ?, ?, '2026-01-01T00:00:00')",
             sqlArgs(toStd(fp), payload));
    }

    // Each test object has its own clock, in place before SetUp runs and kept until after
    // TearDown.
    FakeClock clock;
};

} // namespace

// The exact text: per resource count, latest update, latest sync, highest
// version; then the queue's count, latest update and greatest status.
TEST_F(TrcGlobalPageSnapshotStoreTest, FingerprintText)
{
    // Without rows the resource list is empty, but the queue part keeps its one element, with a
    // zero count and empty strings for the missing maxima.
    EXPECT_EQ(fingerprint(), QStringLiteral(R"({"resources":[],"queue":[{"c":0,"u":"","s":""}]})"));
    putRow({"s1", "sales", "{}", "synced", "u1", std::nullopt, "2024-01-02T00:00:00.000Z"});
    putRow({"c1", "clients", "{}", "pending", "c1"});
    exec("UPDATE local_entities SET synced_at = '2024-01-05', sync_version = 3 WHERE id = 's1'");
    exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, updated_at) "
         "VALUES ('q1', 'client', 'create', 'c1', 'c1', '{}', 'pending', '2024-01-01', '2024-01-04')");
    // Entries are ordered by resource name, so clients comes first although the sales row was
    // added first. A row that was never synced gives an empty "s".
    EXPECT_EQ(fingerprint(), QStringLiteral(R"({"resources":[{"resource":"clients","c":1,"u":"2024-01-01T00:00:00.000Z","s":"","v":1},)"
                                            R"({"resource":"sales","c":1,"u":"2024-01-02T00:00:00.000Z","s":"2024-01-05","v":3}],)"
                                            R"("queue":[{"c":1,"u":"2024-01-04","s":"pending"}]})"));
    // The name is trimmed and lower-cased before it filters. The filter narrows only the
    // resources: the queue part still counts q1, which is a client item.
    EXPECT_EQ(fingerprint({QStringLiteral(" SALES ")}),
              QStringLiteral(R"({"resources":[{"resource":"sales","c":1,"u":"2024-01-02T00:00:00.000Z","s":"2024-01-05","v":3}],)"
                             R"("queue":[{"c":1,"u":"2024-01-04","s":"pending"}]})"));
}

// Unchanged tables give the same text; every counted change moves it; a
// status change alone does not.
TEST_F(TrcGlobalPageSnapshotStoreTest, FingerprintFollowsChanges)
{
    putRow({"s1", "sales", "{}", "synced", "u1"});
    exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, updated_at) "
         "VALUES ('q1', 'sale', 'create', 's1', 'u1', '{}', 'pending', '2024-01-01', '2024-01-01')");
    QString before = fingerprint();
    EXPECT_EQ(fingerprint(), before);
    EXPECT_EQ(fingerprint({}), before);
    exec("UPDATE local_entities SET sync_status = 'pending' WHERE id = 's1'");
    EXPECT_EQ(fingerprint(), before);

    // Each statement moves one figure. The first insert carries no later date, so only the count
    // goes from 1 to 2; 'synced' sorts after 'pending', so it becomes the greatest status.
    const char* const changes[] = {
        "INSERT INTO local_entities (id, resource, payload, sync_status, sync_version, created_at, updated_at) "
        "VALUES ('s2', 'sales', '{}', 'synced', 1, '2024-01-01', '2024-01-01')",
        "UPDATE local_entities SET updated_at = '2030-01-01' WHERE id = 's1'",
        "UPDATE local_entities SET synced_at = '2030-01-01' WHERE id = 's1'",
        "UPDATE local_entities SET sync_version = 9 WHERE id = 's1'",
        "UPDATE sync_queue SET updated_at = '2030-01-01' WHERE id = 'q1'",
        "UPDATE sync_queue SET status = 'synced' WHERE id = 'q1'",
        "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, updated_at) "
        "VALUES ('q2', 'sale', 'update', 's1', 'u1', '{}', 'pending', '2024-01-01', '2024-01-01')",
    };
    for (const char* change : changes) {
        exec(QString::fromLatin1(change));
        const QString after = fingerprint();
        EXPECT_NE(after, before) << change;
        // Each change is compared with the state just before it, so one without effect cannot hide
        // behind an earlier one.
        before = after;
    }
}

// Without readable tables the text follows the clock in five-minute steps.
TEST_F(TrcGlobalPageSnapshotStoreTest, ClockFallback)
{
    // Losing the queue table alone is enough: the whole text is replaced, although local_entities
    // can still be read.
    exec("ALTER TABLE sync_queue RENAME TO sync_queue_gone");
    // The last number is the minute divided by five, rounded down: 14 gives 2 and 15 gives 3.
    // Month, day and hour are not zero-padded.
    clock.setNow(QDateTime(QDate(2026, 3, 4), QTime(7, 14), Qt::LocalTime));
    EXPECT_EQ(fingerprint(), QStringLiteral("fallback:2026-3-4-7-2"));
    clock.setNow(QDateTime(QDate(2026, 3, 4), QTime(7, 15), Qt::LocalTime));
    EXPECT_EQ(fingerprint(), QStringLiteral("fallback:2026-3-4-7-3"));
}

// The dashboard snapshot reads back only under the current fingerprint and as an object.
TEST_F(TrcGlobalPageSnapshotStoreTest, ReadSnapshot)
{
    EXPECT_FALSE(awaitTask(store().readSnapshot({})));
    putSnapshot(fingerprint(), R"({"ventes":3})");
    EXPECT_EQ(awaitTask(store().readSnapshot({})), (Json{{"ventes", 3}}));
    // Valid JSON under the right fingerprint, refused only because it is an array.
    putSnapshot(fingerprint(), "[3]");
    EXPECT_FALSE(awaitTask(store().readSnapshot({})));
    putSnapshot(fingerprint(), R"({"ventes":3})");
    // The new row comes after the snapshot was stored, so the current fingerprint moves away from
    // the saved one.
    putRow({"s1", "sales"});
    EXPECT_FALSE(awaitTask(store().readSnapshot({})));
}

// With the table unreadable the two fallback preferences answer.
TEST_F(TrcGlobalPageSnapshotStoreTest, ReadSnapshotFromPreferencesWhenTheTableFails)
{
    // The view takes the table's name but has only the snapshot_key column, so selecting a payload
    // or fingerprint from it fails.
    exec("CREATE VIEW trc_page_snapshots AS SELECT 1 AS snapshot_key");
    PreferencesStore& prefs = PreferencesStore::instance();
    prefs.setString("trc_page_snapshot_dashboard_global", R"({"ventes":4})");
    prefs.setString("trc_page_snapshot_dashboard_global_fp", fingerprint());
    EXPECT_EQ(awaitTask(store().readSnapshot({})), (Json{{"ventes", 4}}));
    prefs.setString("trc_page_snapshot_dashboard_global_fp", "older");
    EXPECT_FALSE(awaitTask(store().readSnapshot({})));
    prefs.setString("trc_page_snapshot_dashboard_global_fp", fingerprint());
    // The fingerprint matches again, so the payload is parsed, and broken JSON reaches the caller
    // as an exception instead of an empty result.
    prefs.setString("trc_page_snapshot_dashboard_global", "{broken");
    EXPECT_THROW(awaitTask(store().readSnapshot({})), std::exception);
}

// The store is the broadcast's fingerprint: a tick over unchanged tables is
// dropped, one new row lets the next one through.
TEST_F(TrcGlobalPageSnapshotStoreTest, DrivesTheDataChangedBroadcast)
{
    store();
    DataChangedBroadcast& controller = DataChangedBroadcast::instance();
    QSignalSpy events(&controller, &DataChangedBroadcast::dataChanged);
    // The flush reads its fingerprint on the database thread; a read queued
    // behind it ends after it, and the event (if any) is posted by then.
    const auto tick = [&] {
        controller.add();
        testsupport::advanceTimers(clock, 1s);
        fingerprint();
        // Delivers a posted event before tick() returns, so the unchanged count after the second
        // tick does not merely mean that an event was still waiting.
        QCoreApplication::processEvents();
    };
    tick();
    EXPECT_TRUE(testsupport::waitUntil([&] { return events.count() == 1; }));
    tick();
    // A plain comparison, because waiting for a count that is already 1 would succeed at once and
    // prove nothing.
    EXPECT_EQ(events.count(), 1);
    putRow({"s1", "sales"});
    tick();
    EXPECT_TRUE(testsupport::waitUntil([&] { return events.count() == 2; }));
}
