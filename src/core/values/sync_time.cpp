#include "core/values/sync_time.h"

#include "core/utils/clock.h"

#include <QRegularExpression>
#include <QTimeZone>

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
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int ms = 0;
    if (const QString fraction = match.captured(7); !fraction.isEmpty())
        ms = (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    const QString zone = match.captured(8);
    QDateTime result;
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) {
        result = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.startsWith(u'-') ? -1 : 1;
        const QString digits = zone.mid(1).remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        result = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}
