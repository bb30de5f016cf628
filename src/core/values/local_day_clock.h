#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <mutex>
#include <optional>
#include <unordered_map>

// Reads date-times as SyncTime::safeParseUtc does, but a text without a zone
// (local time) is converted with its day's offset from UTC, asked of the
// system once per day: each conversion of its own costs a look at the zone
// files, under a lock every thread shares, and a month's report converts tens
// of thousands. A day whose offset may change (a daylight-saving day, or its
// neighbours), or one outside 1971-2037, is converted time by time as before.
// Made for one reading while the zone stays the same; threads may share one.
class LocalDayClock final {
public:
    std::optional<QDateTime> parseUtc(const QString& text);
    // The instant of a valid local date and time, in UTC; none when the local
    // time does not exist.
    std::optional<QDateTime> toUtc(QDate date, QTime time);

private:
    std::optional<int> dayOffset(QDate date);

    std::mutex guard;
    // Seconds east of UTC for each day (Julian day number); none for a day converted time by time.
    std::unordered_map<qint64, std::optional<int>> offsets;
};

// The reading SyncTime::safeParseUtc and LocalDayClock share; local times
// through `clock` when given, else each on its own.
std::optional<QDateTime> parseUtcIsoText(const QString& text, LocalDayClock* clock);
