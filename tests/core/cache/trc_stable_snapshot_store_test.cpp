/*
 * Exercises a store of JSON snapshots kept by key in trc_page_snapshots, each saved with a
 * fingerprint of the data it was built from. One group of tests decodes or compares fingerprints
 * while rows change underneath. Another writes snapshots through the store, then alters the saved
 * rows with SQL to see which ones a read refuses. The fake clock measures how long a snapshot goes
 * without a new remote check, and the last test removes snapshots by the start of their key.
 */
#include "core/cache/trc_stable_snapshot_store.h"

#include "core/platform/preferences_store.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;
using testsupport::awaitTask;

namespace {

class TrcStableSnapshotStoreTest : public EntityStoreTest {
public:
    static TrcStableSnapshotStore& store() { return TrcStableSnapshotStore::instance(); }

    static QString fingerprint(QStringList resources)
    {
        return awaitTask(store().fingerprintForResources(std::move(resources)));
    }
    // The default "fp" is just a label: reads compare it as text, so tests about payloads or
    // delays need no real fingerprint.
    static void write(const char* key, const Json& payload, bool confirmed, const char* fp = "fp")
    {
        awaitTask(store().writeJson(QString::fromLatin1(fp), QString::fromLatin1(key), payload, confirmed,
                                    QStringLiteral("local")));
    }
    static std::optional<Json> read(const char* key, const char* fp = "fp")
    {
        return awaitTask(store().readJson(QString::fromLatin1(fp), QString::fromLatin1(key)));
    }
    // Only the key is passed, so the delay is judged without regard to the fingerprint the
    // snapshot was saved under.
    static bool shouldVerify(const char* key) { return awaitTask(store().shouldVerifyRemote(QString::fromLatin1(key))); }
    // Returned as a set, so comparisons do not depend on the order in which the rows come back.
    static std::set<std::string> keys()
    {
        const auto found = texts("SELECT snapshot_key FROM trc_page_snapshots");
        return {found.begin(), found.end()};
    }

    FakeClock clock;
};

} // namespace

// Both stores depend on this exact layout; it is made on first use, idempotently.
TEST_F(TrcStableSnapshotStoreTest, TablePreparedWithItsColumnsAndIndexes)
{
    awaitTask(store().ensureReady());
    awaitTask(store().ensureReady());
    // Each column becomes one string: name, type, not-null flag, primary key position, default.
    // "version INTEGER 1 0 1" is thus a required column outside the key, with default 1.
    std::vector<std::string> columns;
    for (const Json& column : rows("PRAGMA table_info(trc_page_snapshots)"))
        columns.push_back(column.at("name").get<std::string>() + " " + column.at("type").get<std::string>() + " " +
                          std::to_string(column.at("notnull").get<int>()) + " " +
                          std::to_string(column.at("pk").get<int>()) + " " +
                          (column.at("dflt_value").is_null() ? "-" : column.at("dflt_value").get<std::string>()));
    // snapshot_key shows 0 for not-null because SQLite reports that flag only when it is declared,
    // even on a TEXT primary key.
    EXPECT_EQ(columns, (std::vector<std::string>{"snapshot_key TEXT 0 1 -", "fingerprint TEXT 1 0 -",
                                                 "payload TEXT 1 0 -", "source TEXT 0 0 -",
                                                 "generated_at TEXT 1 0 -", "remote_verified_at TEXT 0 0 -",
                                                 "version INTEGER 1 0 1"}));
    // The name filter leaves out the automatic index SQLite makes for the TEXT primary key, whose
    // name starts with "sqlite_autoindex".
    EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'trc_page_snapshots' "
                    "AND name LIKE 'idx%' ORDER BY name"),
              (std::vector<std::string>{"idx_trc_page_snapshots_fingerprint", "idx_trc_page_snapshots_generated_at"}));
}

// Names are trimmed, lower-cased, de-duplicated; a resource without rows
// still has its entry; no name at all is "empty".
TEST_F(TrcStableSnapshotStoreTest, FingerprintOfNamesWithoutRows)
{
    EXPECT_EQ(fingerprint({QStringLiteral("sales")}), QStringLiteral("c2FsZXN8MHwwfDB8"));
    // The padded name, its plain twin and the null string shrink to one entry, so the text equals
    // that of a single "sales".
    EXPECT_EQ(fingerprint({QStringLiteral(" Sales "), QStringLiteral("sales"), QString()}),
              QStringLiteral("c2FsZXN8MHwwfDB8"));
    EXPECT_EQ(fingerprint({}), QStringLiteral("empty"));
    // A blank name is dropped after trimming, which leaves the same empty list as above. The word
    // "empty" is returned as it is, not Base64-encoded.
    EXPECT_EQ(fingerprint({QStringLiteral("  ")}), QStringLiteral("empty"));
}

// The entry text itself: count, pending count (sandbox rows not pending),
// version sum (a null version as 0), latest update.
TEST_F(TrcStableSnapshotStoreTest, FingerprintEntriesCountPendingAndVersions)
{
    putRow({"s1", "sales", "{}", "synced", "u1", std::nullopt, "2024-01-01T00:00:00.000Z"});
    putRow({"s2", "sales", "{}", "sandbox_only", "u2", std::nullopt, "2024-01-03T00:00:00.000Z"});
    putRow({"s3", "sales", "{}", "pending", "u3", std::nullopt, "2024-01-02T00:00:00.000Z"});
    exec("UPDATE local_entities SET sync_version = NULL WHERE id = 's3'");
    exec("UPDATE local_entities SET sync_version = 4 WHERE id = 's1'");
    // The fingerprint is URL-safe Base64, so it is decoded here to check the figures themselves.
    const QString text = QString::fromUtf8(QByteArray::fromBase64(
        fingerprint({QStringLiteral("sales"), QStringLiteral("payments")}).toLatin1(), QByteArray::Base64UrlEncoding));
    // Entries are sorted by name and joined with "||"; payments has no date, so its closing bar
    // and the separator make three. For sales: 3 rows, 1 pending (s3), versions 4 + 1 + 0 = 5, and
    // the latest date comes from s2, not from the row added last.
    EXPECT_EQ(text, QStringLiteral("payments|0|0|0|||sales|3|1|5|2024-01-03T00:00:00.000Z"));
}

// Each kind of local change moves the fingerprint.
TEST_F(TrcStableSnapshotStoreTest, FingerprintFollowsLocalChanges)
{
    putRow({"s1", "sales", "{}", "synced", "u1"});
    const QStringList names{QStringLiteral("sales")};
    // Pending rows are counted in this text, so the status change alone moves it, unlike in the
    // global fingerprint. The last statement raises the version sum from 2 to 8: 7 for s1 and 1
    // for s2.
    const char* const changes[] = {
        "INSERT INTO local_entities (id, resource, payload, sync_status, sync_version, created_at, updated_at) "
        "VALUES ('s2', 'sales', '{}', 'synced', 1, '2024-01-01', '2024-01-01')",
        "UPDATE local_entities SET updated_at = '2025-01-01' WHERE id = 's1'",
        "UPDATE local_entities SET sync_status = 'pending' WHERE id = 's1'",
        "UPDATE local_entities SET sync_version = 7 WHERE id = 's1'",
    };
    QString before = fingerprint(names);
    for (const char* change : changes) {
        exec(QString::fromLatin1(change));
        const QString after = fingerprint(names);
        EXPECT_NE(after, before) << change;
        before = after;
    }
    // Other resources do not count.
    putRow({"p1", "products", "{}", "pending", "p1"});
    EXPECT_EQ(fingerprint(names), before);
}

// Without the entity table the text comes from the list caches in preferences;
// a cache of another type is an error the caller sees.
TEST_F(TrcStableSnapshotStoreTest, FingerprintFallsBackToPreferences)
{
    // Renaming the table makes the read of the rows fail, which is what brings in the preferences.
    exec("ALTER TABLE local_entities RENAME TO local_entities_gone");
    PreferencesStore::instance().setString("sales_cache", "abc");
    PreferencesStore::instance().setString("cached_clients", "\u00e9t\u00e9");
    const QString text = QString::fromUtf8(QByteArray::fromBase64(
        fingerprint({QStringLiteral("sales"), QStringLiteral("clients")}).toLatin1(), QByteArray::Base64UrlEncoding));
    // The first number is the length of "<name>_cache", the second that of "cached_<name>", and a
    // missing preference gives 0. The accented value counts as 3 because characters are measured,
    // not its 5 UTF-8 bytes.
    EXPECT_EQ(text, QStringLiteral("clients:0:3||sales:3:0"));

    // sales_cache still holds a valid string, so the integer under the other key is enough to
    // raise the error.
    PreferencesStore::instance().setInt("cached_sales", 3);
    EXPECT_THROW(fingerprint({QStringLiteral("sales")}), std::exception);
}

// A snapshot reads back under its own fingerprint only, and only as an object.
TEST_F(TrcStableSnapshotStoreTest, ReadNeedsTheFingerprintAndAnObject)
{
    write("k", {{"a", 1}}, false);
    EXPECT_EQ(read("k"), (Json{{"a", 1}}));
    EXPECT_FALSE(read("k", "other"));
    EXPECT_FALSE(read("missing"));
    // Only the payload is altered; key and fingerprint still match, so the refusal comes from the
    // content alone.
    exec("UPDATE trc_page_snapshots SET payload = '[1,2]' WHERE snapshot_key = 'k'");
    EXPECT_FALSE(read("k"));
    // Text that cannot be parsed also gives an empty result here, not an exception.
    exec("UPDATE trc_page_snapshots SET payload = 'not json' WHERE snapshot_key = 'k'");
    EXPECT_FALSE(read("k"));
}

// The server confirmation counts for 300 s (299 s still fresh); an
// unconfirmed rewrite keeps it; without one the write time decides.
TEST_F(TrcStableSnapshotStoreTest, RemoteVerificationDelay)
{
    // A key that was never written has nothing to rely on, so it asks for a check.
    EXPECT_TRUE(shouldVerify("k"));
    write("k", {{"v", 1}}, true);
    clock.advance(200s);
    // This rewrite comes 200 s after the confirmation. Were it to reset or erase that date, the
    // snapshot would be only 100 s old at the last check of this key and still count as fresh; the
    // true result there shows the first date was kept.
    write("k", {{"v", 2}}, false);
    clock.advance(99s);
    EXPECT_FALSE(shouldVerify("k"));
    clock.advance(1s);
    EXPECT_TRUE(shouldVerify("k"));

    write("fresh", {{"v", 1}}, false);
    // The missing confirmation is stored as null, which leaves the write time as the start of the
    // 300 s.
    EXPECT_TRUE(rows("SELECT remote_verified_at FROM trc_page_snapshots WHERE snapshot_key = 'fresh'")
                    .at(0)
                    .at("remote_verified_at")
                    .is_null());
    clock.advance(299s);
    EXPECT_FALSE(shouldVerify("fresh"));
    clock.advance(1s);
    EXPECT_TRUE(shouldVerify("fresh"));

    // A confirmation date that cannot be parsed must not pass for a recent one.
    exec("UPDATE trc_page_snapshots SET remote_verified_at = 'yesterday' WHERE snapshot_key = 'fresh'");
    EXPECT_TRUE(shouldVerify("fresh"));
}

// The prefix is compared as text: "_" is no wildcard and letter case counts.
TEST_F(TrcStableSnapshotStoreTest, InvalidateByPrefixIsLiteral)
{
    // As a LIKE pattern the prefix would also catch the "X" key, through the "_" wildcard, and the
    // upper-case key, since LIKE ignores ASCII case by default. Both must survive, and only the
    // first two keys go.
    for (const char* key : {"operations_report_v5_all_all_all", "operations_report_v5_custom_2024-05-01_2024-05-31",
                            "operations_reportXv5_", "OPERATIONS_REPORT_V5_all", "dashboard_v3",
                            "factures_all_v3_page_1"})
        write(key, Json::object(), false);
    awaitTask(store().invalidateByPrefix(QStringLiteral("operations_report_v5_")));
    EXPECT_EQ(keys(), (std::set<std::string>{"operations_reportXv5_", "OPERATIONS_REPORT_V5_all", "dashboard_v3",
                                             "factures_all_v3_page_1"}));
}
