#include "core/db/database_factory_service.h"

#include "core/db/database_error.h"
#include "core/platform/app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace {

// Ordinary e-mails and UUIDs keep their names; any other byte becomes %XX, so a
// user id can never name a file outside "databases" nor collide with another id.
TEST(DatabaseFactoryService, FileNameFromUserId)
{
    const struct {
        QString userId;
        QString fileName;
    } cases[] = {
        {"", "ordamontex_local.db"},
        {"marie.dupont+caisse@example.com", "ordamontex_marie.dupont+caisse@example.com.db"},
        {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "ordamontex_3f2504e0-4f89-11d3-9a0c-0305e82c3301.db"},
        {"../../evil@example.com", "ordamontex_..%2F..%2Fevil@example.com.db"},
        {"a\\b", "ordamontex_a%5Cb.db"},
        {"jose é", "ordamontex_jose%20%C3%A9.db"},
        {"100%", "ordamontex_100%25.db"},
        {".", "ordamontex_%2E.db"},
        {"..", "ordamontex_%2E%2E.db"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DatabaseFactoryService::databaseFileName(c.userId), c.fileName) << c.userId.toStdString();
}

TEST(DatabaseFactoryService, PathStaysInsideTheDatabasesFolder)
{
    const QString folder = QDir(AppPaths::dataDir()).filePath("databases");
    EXPECT_FALSE(QFileInfo::exists(folder));
    for (const QString& userId : {QString("../../x"), QString("/etc/passwd"), QString("a/../../b"), QString()}) {
        const QString path = DatabaseFactoryService::getDatabaseFilePath(userId);
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath()) << path.toStdString();
    }
    // The folder is made on demand.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

} // namespace
