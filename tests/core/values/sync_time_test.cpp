/*
 * Checks the text form of UTC times in both directions: SyncTime writes the current moment as
 * fixed-width text and reads texts with or without a zone back to UTC. Unreadable texts give an
 * empty optional instead of an exception.
 */
#include "core/values/sync_time.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

TEST(SyncTime, NowUtcIsoHasOneFixedWidthForm)
{
    const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    const QString now = SyncTime::nowUtcIso();
    EXPECT_TRUE(form.match(now).hasMatch()) << now.toStdString();
    // Parsing and writing again must give the same text, which would fail if the milliseconds were
    // lost.
    const auto back = SyncTime::safeParseUtc(now);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(SyncTime::toUtcIso(*back), now);
}

TEST(SyncTime, NowFollowsTheClock)
{
    // The clock is passed to nobody; constructing it is enough to set the time that nowUtcIso
    // reads.
    FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 120), Qt::UTC));
    EXPECT_EQ(SyncTime::nowUtcIso(), QStringLiteral("2024-03-05T14:07:09.120Z"));
}

TEST(SyncTime, SafeParseUtcReadsZonesAndRefusesNonsense)
{
    const QDateTime utc(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    EXPECT_EQ(SyncTime::safeParseUtc(QStringLiteral("2024-03-05T14:07:09Z")), utc);
    // 16:07:09 at two hours ahead of UTC is 14:07:09 UTC.
    EXPECT_EQ(SyncTime::safeParseUtc(QStringLiteral("2024-03-05T16:07:09+02:00")), utc);
    EXPECT_EQ(SyncTime::safeParseUtc(QStringLiteral("2024-03-05T16:07:09.000+0200")), utc);
    // A text without a zone counts as local time, so the expected value is built from local time
    // too and holds in any machine's zone.
    const QDateTime local(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
    EXPECT_EQ(SyncTime::safeParseUtc(QStringLiteral("2024-03-05 14:07:09")), local.toUTC());
    EXPECT_EQ(SyncTime::safeParseUtc(QStringLiteral("2024-03-05")), QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime).toUTC());
    EXPECT_FALSE(SyncTime::safeParseUtc(QString()).has_value());
    EXPECT_FALSE(SyncTime::safeParseUtc(QStringLiteral("hier")).has_value());
    EXPECT_FALSE(SyncTime::safeParseUtc(QStringLiteral("2024-13-40")).has_value());
}

} // namespace
