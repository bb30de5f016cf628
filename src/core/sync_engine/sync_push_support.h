/*
 * Small conversions between Qt text, optional values and JSON, plus a log call that goes through
 * `runBestEffort`. The readers turn absent or unusable input into a neutral value ("", null or 0),
 * so callers need no check of their own first.
 */
#pragma once

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/json.h"
#include "core/utils/value_text.h"
#include "core/sync_engine/sync_transport.h"
#include "core/values/log_sanitizer.h"
#include "core/values/sync_time.h"

#include <QString>

#include <cmath>
#include <optional>
#include <string>

// Small readers and the log line shared by the push cycle and the push round.
namespace sync_push {

inline std::string timestamp()
{
    return toStd(SyncTime::nowLocalIso());
}

inline void log(const Json& record)
{
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
}

inline QString fieldText(const Json& value)
{
    return value.is_null() ? QString() : toQt(valueText(value));
}

// A missing key and a key holding null give the same answer. The lookup does not insert the key,
// unlike `operator[]` on a mutable object.
inline Json valueOrNull(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it == map.end() ? Json(nullptr) : *it;
}

// An integer read leniently: numbers truncated, digits in a text parsed, anything else 0.
inline qint64 lenientInt(const Json& value)
{
    // Integers are taken first and directly, so they never pass through a double.
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float())
        return qint64(std::trunc(value.get<double>()));
    if (value.is_string()) {
        bool ok = false;
        // Text is parsed as a decimal number and then cut towards zero: " 12.9 " gives 12, "-3.7"
        // gives -3 and "abc" gives 0. A boolean is none of the three kinds and also gives 0.
        const double parsed = toQt(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? qint64(std::trunc(parsed)) : 0;
    }
    return 0;
}

inline std::string pushEndpoint()
{
    return toStd(SyncTransport::kChunkPath);
}

inline Json clean(const Json& value)
{
    return LogSanitizer::sanitizeForLog(value);
}

inline Json optionalJson(const std::optional<QString>& text)
{
    // Tests whether a text is present, not whether it has content: an empty string stays "" and
    // only an absent one becomes null.
    return text ? Json(toStd(*text)) : Json(nullptr);
}

inline Json failed(qint64 sent, const QString& message)
{
    return Json{{"ok", false}, {"sent", sent}, {"message", toStd(message)}};
}

} // namespace sync_push
