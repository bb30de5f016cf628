#pragma once

#include "core/utils/json.h"

#include <QString>

#include <span>

// The diagnostic log: one JSON object per line in "sync_logs/YYYY-MM-DD.jsonl"
// under the application data folder. Writes each record as given (callers keep
// secrets out of it), adds `logged_at` and the keys derived from a queue item,
// a payload and start/end times. Never throws; a failure prints
// "SYNC_LOGGER_ERROR: " and the event is lost.
//
// Old files go when a day's file is opened: those of more than kKeepDays days
// ago, then the oldest others while the folder holds more than kMaxTotalBytes.
// Today's file is never removed.
class SyncFileLogger {
public:
    static constexpr int kKeepDays = 30;
    static constexpr qint64 kMaxTotalBytes = 50LL * 1024 * 1024;

    static void logFailure(const Json& record);
    // logFailure of each record, in order, at one time and in one write: a
    // burst of thousands (the duplicates a rebuild finds) costs one append,
    // not one each. A record that cannot be written is lost alone.
    static void logFailures(std::span<const Json> records);
    // Applies the rule above to the folder now; `today` is the name of the file in use.
    static void pruneOldFiles(const QString& today);

    static QString logDir();
    // The file that an event logged now goes to.
    static QString currentLogFile();
};
