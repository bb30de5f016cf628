/*
 * Turns ISO-like texts into UTC date-times. A pattern splits the text; one with "Z" or an offset
 * is resolved from that alone, while a local one goes to the given clock or, without a clock,
 * straight to the system. The clock remembers one answer per day in a map guarded by a mutex, and
 * converts the single time when the day has no fixed offset.
 */
#include "core/values/local_day_clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {

std::optional<QDateTime> localToUtc(QDate date, QTime time)
{
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

std::optional<int> offsetAt(QDate date, QTime time)
{
    const QDateTime local(date, time, Qt::LocalTime);
    return local.isValid() ? std::optional<int>(local.offsetFromUtc()) : std::nullopt;
}

} // namespace

std::optional<QDateTime> parseUtcIsoText(const QString& text, LocalDayClock* clock)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int ms = 0;
    // Padding then cutting to three digits yields milliseconds: "5" becomes 500, "123456" becomes
    // 123, without rounding.
    if (const QString fraction = match.captured(7); !fraction.isEmpty())
        ms = (fraction + QStringLiteral("00")).left(3).toInt();
    // Groups that did not match are empty and read as 0, so a date alone means midnight.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    const QString zone = match.captured(8);
    if (zone.isEmpty())
        return clock != nullptr ? clock->toUtc(date, time) : localToUtc(date, time);
    QDateTime result;
    if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) {
        result = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.startsWith(u'-') ? -1 : 1;
        // With the colon removed, "-05:30" gives "0530", hence -(5 * 3600 + 30 * 60) = -19800
        // seconds; "+02" has no minutes and takes 0.
        const QString digits = zone.mid(1).remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        result = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

std::optional<QDateTime> LocalDayClock::parseUtc(const QString& text)
{
    return parseUtcIsoText(text, this);
}

std::optional<QDateTime> LocalDayClock::toUtc(QDate date, QTime time)
{
    // The local time is read as if it were UTC, then moved back: 12:00 at an offset of 3600 is
    // 11:00 UTC.
    if (const std::optional<int> offset = dayOffset(date))
        return QDateTime(date, time, Qt::UTC).addSecs(-*offset);
    return localToUtc(date, time);
}

// The lock is released while the system is asked, so other threads aren't held up. Two threads may
// work out the same day; `emplace` then keeps the first entry.
std::optional<int> LocalDayClock::dayOffset(QDate date)
{
    {
        const std::lock_guard<std::mutex> lock(guard);
        const auto found = offsets.find(date.toJulianDay());
        if (found != offsets.end())
            return found->second;
    }
    std::optional<int> offset;
    // The years the system's own zone rules answer for.
    if (date.year() >= 1971 && date.year() <= 2037) {
        // One offset from noon the day before to noon the day after: no change
        // within the day nor at either of its ends.
        const std::optional<int> points[] = {offsetAt(date.addDays(-1), QTime(12, 0)), offsetAt(date, QTime(0, 0)),
                                             offsetAt(date, QTime(23, 59, 59, 999)), offsetAt(date.addDays(1), QTime(12, 0))};
        bool same = true;
        // An invalid point also ends `same`, and the check of `point` comes first, so no empty
        // optional is read.
        for (const std::optional<int>& point : points)
            same = same && point && *point == *points[0];
        if (same)
            offset = points[0];
    }
    // An empty offset is stored too, so a day without a fixed offset is not examined again.
    const std::lock_guard<std::mutex> lock(guard);
    offsets.emplace(date.toJulianDay(), offset);
    return offset;
}
