#pragma once

#include "core/utils/json.h"

#include <QString>

// The diagnostic log: one JSON object per line in "sync_logs/YYYY-MM-DD.jsonl"
// under the application data folder. Writes each record as given (callers keep
// secrets out of it), adds `logged_at` and the keys derived from a queue item,
// a payload and start/end times. Never throws; a failure prints
// "SYNC_LOGGER_ERROR: " and the event is lost.
class SyncFileLogger {
public:
    static void logFailure(const Json& record);

    static QString logDir();
    // The file that an event logged now goes to.
    static QString currentLogFile();
};
