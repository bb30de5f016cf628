#include "core/logging/sync_file_logger.h"

#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

using testsupport::keysOf;
using testsupport::loggedEvents;

TEST(SyncFileLogger, AppendsOneLineWithLoggedAtOnly)
{
    SyncFileLogger::logFailure({{"event", "A"}, {"timestamp", "t"}});
    SyncFileLogger::logFailure({{"event", "B"}, {"stacktrace", "#0 main\n#1 start"}});
    const auto lines = loggedEvents();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(keysOf(lines[0]), (std::vector<std::string>{"event", "timestamp", "logged_at"}));
    // The logger masks nothing: callers keep secrets out of records.
    EXPECT_EQ(lines[1]["stacktrace"], "#0 main\n#1 start");
}

// A burst logged together writes the lines logFailure writes one by one, in
// order, all logged at the same time; a large one (written out in chunks)
// keeps its order across them.
TEST(SyncFileLogger, BurstWritesTheSameLinesInOrder)
{
    const std::vector<Json> kinds{{{"event", "A"}, {"timestamp", "t"}},
                                  {{"event", "B"}, {"item", {{"id", 4}, {"local_id", "L"}}}},
                                  {{"event", "C"}, {"payload", {{"caisse_uuid", "c"}}}},
                                  {{"event", "D"}, {"started_at", "2026-01-01T10:00:00Z"}, {"ended_at", "2026-01-01T10:00:02Z"}},
                                  Json("not an object")};
    std::vector<Json> records;
    for (int i = 0; i < 2500; ++i) {
        records.push_back(kinds[static_cast<std::size_t>(i) % kinds.size()]);
        if (records.back().is_object())
            records.back()["n"] = i;
    }
    for (const Json& record : records)
        SyncFileLogger::logFailure(record);
    SyncFileLogger::logFailures(records);
    std::vector<Json> lines = loggedEvents();
    ASSERT_EQ(lines.size(), 2 * records.size());
    const Json loggedAt = lines[records.size()]["logged_at"];
    for (std::size_t i = 0; i < records.size(); ++i) {
        Json& burst = lines[records.size() + i];
        EXPECT_EQ(burst["logged_at"], loggedAt);
        EXPECT_EQ(keysOf(burst), keysOf(lines[i]));
        burst.erase("logged_at");
        lines[i].erase("logged_at");
        ASSERT_EQ(burst, lines[i]) << i;
    }
    SyncFileLogger::logFailures({});
    EXPECT_EQ(loggedEvents().size(), 2 * records.size());
}

TEST(SyncFileLogger, DerivesQueueItemKeysInOrderWithNulls)
{
    SyncFileLogger::logFailure({{"event", "E"}, {"item", Json::object()}});
    SyncFileLogger::logFailure({{"event", "E"}, {"item", {{"id", 4}, {"local_id", "L"}, {"entity_uuid", "U"}, {"retries", 2}, {"status", "pending"}}}});
    SyncFileLogger::logFailure({{"event", "E"}, {"sync_id", "s"}, {"item", {{"id", 4}}}});
    SyncFileLogger::logFailure({{"event", "E"}, {"item", "text"}});
    const auto lines = loggedEvents();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(keysOf(lines[0]), (std::vector<std::string>{"event", "item", "logged_at", "sync_id", "entity_uuid", "retry_count", "status"}));
    EXPECT_TRUE(lines[0]["sync_id"].is_null());
    EXPECT_EQ(lines[1]["sync_id"], 4);
    EXPECT_EQ(lines[1]["entity_uuid"], "L");
    EXPECT_EQ(lines[1]["retry_count"], 2);
    EXPECT_EQ(lines[1]["status"], "pending");
    EXPECT_FALSE(lines[2].contains("entity_uuid"));
    EXPECT_FALSE(lines[3].contains("sync_id"));
}

TEST(SyncFileLogger, DerivesEntityUuidFromPayloadInKeyOrder)
{
    SyncFileLogger::logFailure({{"event", "E"}, {"payload", {{"entity_uuid", "e"}, {"caisse_uuid", "c"}, {"client_uuid", "k"}}}});
    SyncFileLogger::logFailure({{"event", "E"}, {"payload", {{"nom", "x"}}}});
    const auto lines = loggedEvents();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["entity_uuid"], "k");
    EXPECT_TRUE(lines[1]["entity_uuid"].is_null());
}

TEST(SyncFileLogger, ComputesDurationOnlyFromTwoReadableTimes)
{
    SyncFileLogger::logFailure({{"event", "E"}, {"started_at", "2026-01-01T10:00:00.000Z"}, {"ended_at", "2026-01-01T10:00:01.500Z"}});
    SyncFileLogger::logFailure({{"event", "E"}, {"started_at", "2026-01-01T10:00:01.000Z"}, {"ended_at", "2026-01-01T10:00:00.000Z"}});
    SyncFileLogger::logFailure({{"event", "E"}, {"started_at", "2026-01-01T10:00:00Z"}});
    SyncFileLogger::logFailure({{"event", "E"}, {"started_at", "x"}, {"ended_at", "2026-01-01T10:00:00Z"}});
    SyncFileLogger::logFailure({{"event", "E"}, {"duration_ms", 7}, {"started_at", "2026-01-01T10:00:00Z"}, {"ended_at", "2026-01-01T10:00:09Z"}});
    const auto lines = loggedEvents();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["duration_ms"], 1500);
    EXPECT_EQ(lines[1]["duration_ms"], -1000);
    EXPECT_FALSE(lines[2].contains("duration_ms"));
    EXPECT_FALSE(lines[3].contains("duration_ms"));
    EXPECT_EQ(lines[4]["duration_ms"], 7);
}

TEST(SyncFileLogger, SurvivesHostileNesting)
{
    Json deep = Json::array();
    for (int i = 0; i < 10000; ++i)
        deep = Json::array({std::move(deep)});
    SyncFileLogger::logFailure({{"event", "DEEP"}, {"value", deep}});
    SyncFileLogger::logFailure({{"event", "AFTER"}});
    const auto lines = loggedEvents();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["event"], "AFTER");
}

TEST(SyncFileLogger, ReportsAFolderThatCannotBeCreated)
{
    // A plain file where the folder should be makes the folder impossible.
    QDir().mkpath(QFileInfo(SyncFileLogger::logDir()).path());
    QFile blocker(SyncFileLogger::logDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_NO_THROW(SyncFileLogger::logFailure({{"event", "LOST"}}));
}

// The day's file stays open between records; one removed meanwhile is made
// again, and a record never lands in a file that is gone.
TEST(SyncFileLogger, RemovedFileIsMadeAgain)
{
    SyncFileLogger::logFailure({{"event", "FIRST"}});
    ASSERT_TRUE(QFile::remove(SyncFileLogger::currentLogFile()));
    SyncFileLogger::logFailure({{"event", "SECOND"}});
    const auto lines = loggedEvents();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "SECOND");
}

} // namespace

// The folder keeps 30 days of files and 50 MB in all, whichever is less: the
// expired files go, then the oldest others while the folder is too large;
// today's file always stays.
TEST(SyncFileLogger, OldFilesGoByAgeThenBySize)
{
    const QFileInfo current(SyncFileLogger::currentLogFile());
    const QDate today = QDate::fromString(current.completeBaseName(), Qt::ISODate);
    ASSERT_TRUE(today.isValid());
    ASSERT_TRUE(QDir().mkpath(SyncFileLogger::logDir()));
    const auto put = [](const QDate& day, qint64 size) {
        QFile file(QDir(SyncFileLogger::logDir()).filePath(day.toString(Qt::ISODate) + QStringLiteral(".jsonl")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return file.fileName();
    };
    const QString expired = put(today.addDays(-31), 1024);
    const QString oldest = put(today.addDays(-30), 1024);
    const QString large = put(today.addDays(-5), 30LL * 1024 * 1024);
    const QString newest = put(today.addDays(-2), 30LL * 1024 * 1024);

    SyncFileLogger::logFailure({{"event", "A"}});

    EXPECT_FALSE(QFileInfo::exists(expired));
    EXPECT_FALSE(QFileInfo::exists(oldest)); // within 30 days, but the folder was over 50 MB
    EXPECT_FALSE(QFileInfo::exists(large));
    EXPECT_TRUE(QFileInfo::exists(newest));
    EXPECT_TRUE(current.exists());

    // Under both limits nothing more goes.
    const QString recent = put(today.addDays(-30), 1024);
    SyncFileLogger::pruneOldFiles(current.fileName());
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(newest));
}
