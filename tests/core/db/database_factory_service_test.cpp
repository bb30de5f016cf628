#include "core/db/database_factory_service.h"

#include "core/db/database_error.h"
#include "core/db/local_database.h"
#include "core/utils/app_paths.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sys/stat.h>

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

// A long id (a 253-character e-mail, or a shorter non-Latin one once encoded)
// still names a file the file system accepts, its own and inside the folder.
TEST(DatabaseFactoryService, LongUserIdsOpenTheirOwnFile)
{
    const QString longEmail = QString(241, QLatin1Char('a')) + QStringLiteral("@example.com");
    const QString otherLongEmail = QString(240, QLatin1Char('a')) + QStringLiteral("b@example.com");
    // 60 Arabic letters of two bytes each: 360 bytes once every byte is %XX.
    const QString arabic = QString(48, QChar(0x0645)) + QStringLiteral("@example.com");
    ASSERT_EQ(longEmail.size(), 253);
    ASSERT_EQ(arabic.size(), 60);

    const QString folder = QFileInfo(DatabaseFactoryService::databasesDir()).absoluteFilePath();
    QStringList names;
    for (const QString& userId : {longEmail, otherLongEmail, arabic}) {
        const QString name = DatabaseFactoryService::databaseFileName(userId);
        EXPECT_LE(name.toUtf8().size(), 255) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".db")));
        // Never a %XX cut in two before the digest.
        EXPECT_FALSE(name.contains(QRegularExpression(QStringLiteral("%[0-9A-F]?-[0-9a-f]{16}\\.db$"))))
            << name.toStdString();
        names << name;

        const QString path = DatabaseFactoryService::getDatabaseFilePath(userId);
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
        file.close();
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 3);
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("ordamontex_") + QString(160, QLatin1Char('a')) + "-"));

    // The cut steps back rather than split an escaped byte: 158 plain bytes then "%D9%85…".
    const QString straddling = QString(158, QLatin1Char('a')) + QString(30, QChar(0x0645));
    EXPECT_TRUE(DatabaseFactoryService::databaseFileName(straddling)
                    .startsWith(QStringLiteral("ordamontex_") + QString(158, QLatin1Char('a')) + "-"));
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

// The file, its WAL and the folders are private from the first open, even
// under a permissive umask and before any preference is written.
TEST(DatabaseFactoryService, NewFileAndFoldersAreOwnerOnly)
{
    const mode_t previous = ::umask(0);
    ASSERT_TRUE(QDir().mkpath(AppPaths::dataDir()));
    ASSERT_TRUE(QFile::setPermissions(AppPaths::dataDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
    const QString path = DatabaseFactoryService::getDatabaseFilePath(QStringLiteral("a@b.c"));
    testsupport::awaitTask(LocalDatabase::instance().init(QStringLiteral("a@b.c")));
    ::umask(previous);

    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    for (const QString& folder : {AppPaths::dataDir(), DatabaseFactoryService::databasesDir()})
        EXPECT_EQ(QFile::permissions(folder) & others, 0) << folder.toStdString();
    ASSERT_TRUE(QFileInfo::exists(path));
    ASSERT_TRUE(QFileInfo::exists(path + "-wal"));
    for (const QString& file : QDir(DatabaseFactoryService::databasesDir()).entryList(QDir::Files))
        EXPECT_EQ(QFile::permissions(QDir(DatabaseFactoryService::databasesDir()).filePath(file)) & others, 0)
            << file.toStdString();
    testsupport::awaitTask(LocalDatabase::instance().close());
}

} // namespace
