#include "support/diagnostic_log.h"

#include "core/logging/sync_file_logger.h"

#include <QFile>

namespace testsupport {

std::vector<Json> diagnosticLogLines()
{
    QFile file(SyncFileLogger::currentLogFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<Json> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines.push_back(Json::parse(line.toStdString()));
    }
    return lines;
}

} // namespace testsupport
