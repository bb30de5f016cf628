#include "core/values/local_day_clock.h"

#include "core/values/sync_time.h"
#include "support/time_zone_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every day of a year, at the times daylight-saving changes happen (midnight
// included) and the day's last second, in zones that change at midnight, by
// half an hour, at 02:00 or never: the clock reads each text as the plain
// reading does, to the millisecond. A wall time that happens twice (the hour
// put back) may be read as either of its instants: the plain reading itself
// answers one or the other depending on the conversions made before it.
TEST(LocalDayClockTest, ReadsEveryLocalTimeAsThePlainReading)
{
    const char* const zones[] = {"Europe/Paris", "America/Havana", "America/Santiago", "Australia/Lord_Howe",
                                 "Pacific/Kiritimati", "UTC"};
    const char* const times[] = {"T00:00:00", "T00:30:00", "T00:59:59.999", "T01:00:00", "T01:30:00", "T02:00:00",
                                 "T02:30:00", "T03:00:00", " 12:00",       "T23:00:00", "T23:30:00", "T23:59:59"};
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        const testsupport::TimeZoneScope scope(zone);
        LocalDayClock clock;
        int differing = 0;
        for (QDate day(2026, 1, 1); day.year() == 2026; day = day.addDays(1)) {
            for (const char* time : times) {
                const QString text = day.toString(Qt::ISODate) + QLatin1String(time);
                const std::optional<QDateTime> plain = SyncTime::safeParseUtc(text);
                const std::optional<QDateTime> read = clock.parseUtc(text);
                const bool sameWallTime = plain && read && plain->toLocalTime().toString(Qt::ISODateWithMs) ==
                                                                read->toLocalTime().toString(Qt::ISODateWithMs);
                if (plain != read && !sameWallTime && ++differing <= 5)
                    ADD_FAILURE() << text.toStdString() << " read as "
                                  << (read ? read->toString(Qt::ISODateWithMs).toStdString() : "none") << ", plainly "
                                  << (plain ? plain->toString(Qt::ISODateWithMs).toStdString() : "none");
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// Texts with a zone, outside the years the system answers for, or not dates
// at all read as before.
TEST(LocalDayClockTest, OtherTextsReadAsBefore)
{
    const testsupport::TimeZoneScope scope("Europe/Paris");
    LocalDayClock clock;
    const std::vector<std::string> texts{"2026-03-29T02:30:00+02:00", "2026-03-29T01:30:00Z", "2026-03-29 01:30:00-0530",
                                         "1960-07-01T12:00:00",       "2040-07-01T12:00:00",  "1970-12-31T23:59:59",
                                         "2037-12-31T23:59:59",       "2026-02-30T10:00:00",  "2026-03-01T24:00:00",
                                         "hier soir",                 "",                     " 2026-03-01 ",
                                         "2026-03-01T10:00:00,5",     "2026-03-01T10"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(clock.parseUtc(QString::fromStdString(text)), SyncTime::safeParseUtc(QString::fromStdString(text)));
    }
}

} // namespace
