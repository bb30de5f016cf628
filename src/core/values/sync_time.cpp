/*
 * Writes time stamps at millisecond precision, converting to the wanted zone before formatting;
 * the "now" variants take their moment from the shared Clock.
 */
#include "core/values/sync_time.h"

#include "core/utils/clock.h"
#include "core/values/local_day_clock.h"


QString SyncTime::nowUtcIso()
{
    return toUtcIso(Clock::instance().now());
}

QString SyncTime::toUtcIso(const QDateTime& moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString SyncTime::nowLocalIso()
{
    return toLocalIso(Clock::instance().now());
}

QString SyncTime::toLocalIso(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

std::optional<QDateTime> SyncTime::safeParseUtc(const QString& text)
{
    // With no day clock given, each local time is converted on its own.
    return parseUtcIsoText(text, nullptr);
}
