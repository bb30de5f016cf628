/*
 * Resolves each folder through one helper: a non-empty root set for tests wins, otherwise Qt's
 * standard location is used. No folder is created here.
 */
#include "core/utils/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace {
QString g_testRoot;

QString systemOrTest(QStandardPaths::StandardLocation location, const char* testName)
{
    if (!g_testRoot.isEmpty())
        return QDir(g_testRoot).filePath(QString::fromLatin1(testName));
    return QStandardPaths::writableLocation(location);
}
} // namespace

QString AppPaths::dataDir()
{
    return systemOrTest(QStandardPaths::AppDataLocation, "data");
}

QString AppPaths::documentsDir()
{
    return systemOrTest(QStandardPaths::DocumentsLocation, "Documents");
}

QString AppPaths::downloadsDir()
{
    return systemOrTest(QStandardPaths::DownloadLocation, "Downloads");
}

void AppPaths::setRootForTesting(const QString& root)
{
    // Read again on each call, so a path fetched earlier still points below the old root.
    g_testRoot = root;
}
