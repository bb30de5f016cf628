#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Time stamps of the database and of sync. UTC stamps always have the form
// "YYYY-MM-DDTHH:MM:SS.mmmZ": fixed width, so the queue can compare them as text.
class SyncTime {
public:
    static QString nowUtcIso();
    static QString toUtcIso(const QDateTime& moment);

    // Local stamps: the same form without "Z".
    static QString nowLocalIso();
    static QString toLocalIso(const QDateTime& moment);

    // Lenient ISO-8601 reading (date, optional "T" or blank and time, optional
    // fraction, optional "Z" or offset; no zone means local time). Never throws.
    static std::optional<QDateTime> safeParseUtc(const QString& text);
};
