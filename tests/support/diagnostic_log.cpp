/*
 * Reads the diagnostic log back as JSON, one record per non-empty line. Both filtered views start
 * from a fresh full read of the file, so they keep its order and see records added since the last
 * call.
 */
#include "support/diagnostic_log.h"

#include "core/logging/sync_file_logger.h"

#include <QFile>

namespace testsupport {

std::vector<Json> loggedEvents()
{
    QFile file(SyncFileLogger::currentLogFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<Json> events;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The final newline leaves an empty piece after the split, and Json::parse throws on empty
        // text.
        if (!line.isEmpty())
            events.push_back(Json::parse(line.toStdString()));
    }
    return events;
}

std::vector<Json> loggedEventsNamed(const std::string& code)
{
    std::vector<Json> named;
    for (const Json& event : loggedEvents()) {
        if (event.value("event", "") == code)
            named.push_back(event);
    }
    return named;
}

std::vector<std::string> loggedEventCodes()
{
    std::vector<std::string> codes;
    // A record without `event` adds an empty code.
    for (const Json& event : loggedEvents())
        codes.push_back(event.value("event", ""));
    return codes;
}

std::vector<std::string> keysOf(const Json& map)
{
    std::vector<std::string> keys;
    for (const auto& item : map.items())
        keys.push_back(item.key());
    return keys;
}

} // namespace testsupport
