#include "services/local_backup_service.h"

#include "core/db/local_database.h"
#include "core/platform/preferences_store.h"
#include "core/utils/app_paths.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"
#include "support/scripted_file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

class BackupFiles : public EntityStoreTest {
public:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        dialogs = ScriptedFileDialogs::install();
    }

    // The path written; empty when nothing was.
    static QString exportFile() { return awaitTask(LocalBackupService::instance().exportToJsonFile()).value_or(QString()); }

    static std::string restoreFailure()
    {
        try {
            awaitTask(LocalBackupService::instance().restoreFromJsonFile());
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static std::vector<std::string> recordIds() { return texts("SELECT id FROM local_entities ORDER BY id"); }

    static QString defaultPath()
    {
        return QDir::toNativeSeparators(QDir(AppPaths::documentsDir()).filePath(LocalBackupService::defaultFileName()));
    }

    FakeClock clock{QDateTime(QDate(2026, 3, 3), QTime(9, 5, 42), Qt::LocalTime)};
    QTemporaryDir folder;
    ScriptedFileDialogs* dialogs = nullptr;
};

// Local date and time, each part two digits: 09:05 on 3 March 2026.
TEST_F(BackupFiles, DefaultFileNameCarriesTheLocalDateAndMinute)
{
    EXPECT_EQ(LocalBackupService::_timestamp(), "20260303_0905");
    EXPECT_EQ(LocalBackupService::defaultFileName(), "tiravend_sauvegarde_20260303_0905.json");
    clock.setNow(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), Qt::LocalTime));
    EXPECT_EQ(LocalBackupService::_timestamp(), "20261231_2359");
}

// The chosen path gets the document as two-space indented JSON in document
// order; the dialog is asked with the title, the default name and "json".
TEST_F(BackupFiles, ExportWritesTheChosenFileIndentedInDocumentOrder)
{
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Mbuyi","solde":12.5})"});
    const QString chosen = folder.filePath(QStringLiteral("ma sauvegarde.json"));
    writeFile(QStringLiteral("ma sauvegarde.json"), "old content");
    dialogs->saveAnswer = chosen;

    EXPECT_EQ(exportFile(), chosen);
    ASSERT_EQ(dialogs->saveRequests.size(), 1u);
    EXPECT_EQ(dialogs->saveRequests[0].title, "Enregistrer la sauvegarde TiraVend");
    EXPECT_EQ(dialogs->saveRequests[0].proposedName, "tiravend_sauvegarde_20260303_0905.json");
    EXPECT_EQ(dialogs->saveRequests[0].extension, "json");

    const QByteArray text = contentOf(chosen);
    EXPECT_TRUE(text.startsWith("{\n  \"app\": \"TiraVend\",\n  \"format\": \"tiravend_local_backup\",\n  \"version\": 1,"))
        << text.left(120).toStdString();
    EXPECT_TRUE(text.contains("\n        \"nom\": \"Mbuyi\",\n        \"solde\": 12.5\n"));
    EXPECT_FALSE(QFile::exists(defaultPath()));
}

// A stored value that is not valid UTF-8 is written as U+FFFD instead of
// failing the whole backup.
TEST_F(BackupFiles, ExportReplacesInvalidUtf8InsteadOfFailing)
{
    putRow({.id = "c1", .resource = "caf\xff"});
    dialogs->saveAnswer = folder.filePath(QStringLiteral("b.json"));
    EXPECT_TRUE(contentOf(exportFile()).contains("\"resource\": \"caf\xef\xbf\xbd\""));
}

// The file's top-level keys as jq lists them, in file order.
TEST_F(BackupFiles, ExportedFileKeysInOrderAsJqSeesThem)
{
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty())
        GTEST_SKIP() << "jq is not installed";
    dialogs->saveAnswer = folder.filePath(QStringLiteral("b.json"));
    const QString path = exportFile();

    QProcess process;
    process.start(jq, {QStringLiteral("-c"), QStringLiteral("keys_unsorted, .app, .format, .version"), path});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.readAllStandardOutput().toStdString(),
              "[\"app\",\"format\",\"version\",\"generated_at\",\"local_entities\",\"sync_queue\"]\n"
              "\"TiraVend\"\n\"tiravend_local_backup\"\n1\n");
}

struct FallbackCase {
    const char* rule;
    std::optional<QString> answer;
    bool dialogFails;
};

// A failing dialog, or a path that cannot be written: the
// backup still goes to the default name inside the documents folder.
TEST_F(BackupFiles, ExportFallsBackToTheDocumentsFolder)
{
    const std::vector<FallbackCase> cases = {
        {"dialog fails", std::nullopt, true},
        {"unwritable path", folder.filePath(QStringLiteral("missing/folder/b.json")), false},
    };
    for (const FallbackCase& test : cases) {
        QFile::remove(defaultPath());
        dialogs->saveAnswer = test.answer;
        dialogs->failSave = test.dialogFails;

        const QString path = exportFile();
        EXPECT_EQ(path, defaultPath()) << test.rule;
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(AppPaths::documentsDir()).absoluteFilePath()) << test.rule;
        EXPECT_TRUE(contentOf(path).startsWith("{\n  \"app\": \"TiraVend\",")) << test.rule;
    }
}

// Cancelling the dialog writes nothing anywhere.
TEST_F(BackupFiles, CancelledExportWritesNothing)
{
    for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(QStringLiteral("   "))}) {
        dialogs->saveAnswer = answer;
        EXPECT_EQ(exportFile(), QString());
        EXPECT_FALSE(QFileInfo::exists(defaultPath()));
        EXPECT_TRUE(QDir(AppPaths::documentsDir()).isEmpty());
    }
}

// A backup is readable by its owner only, and the fallback never replaces an
// earlier backup of the same minute: it is numbered instead.
TEST_F(BackupFiles, ExportsAreOwnerOnlyAndNeverReplaceAnEarlierOne)
{
    dialogs->saveAnswer = folder.filePath(QStringLiteral("chosen.json"));
    const QString chosen = exportFile();
    EXPECT_EQ(QFile::permissions(chosen) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::Permissions());

    dialogs->failSave = true;
    const QString first = exportFile();
    const QString second = exportFile();
    EXPECT_EQ(first, defaultPath());
    EXPECT_EQ(QFileInfo(second).fileName(),
        QFileInfo(defaultPath()).completeBaseName() + QStringLiteral(" (2).json"));
    EXPECT_TRUE(QFileInfo::exists(first));
    EXPECT_EQ(QFile::permissions(second) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

// Without a documents folder to write to, the failure reaches the caller.
TEST_F(BackupFiles, ExportFailsWhenTheDocumentsFolderCannotBeWritten)
{
    QDir().mkpath(QFileInfo(AppPaths::documentsDir()).absolutePath());
    QFile blocker(AppPaths::documentsDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    dialogs->failSave = true;
    EXPECT_THROW(exportFile(), std::exception);
}

// A file saved by the export restores the records and the queue it holds.
TEST_F(BackupFiles, RestoreReadsBackAnExportedFile)
{
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Ilunga"})"});
    dialogs->saveAnswer = folder.filePath(QStringLiteral("b.json"));
    const QString path = exportFile();
    exec("DELETE FROM local_entities");
    putRow({.id = "later", .resource = "clients"});

    dialogs->openAnswer = path;
    EXPECT_EQ(restoreFailure(), "no failure");
    EXPECT_EQ(dialogs->openRequests, std::vector<QString>{"json"});
    EXPECT_EQ(recordIds(), std::vector<std::string>{"c1"});
    EXPECT_EQ(storedRow("c1").at("payload"), R"({"nom":"Ilunga"})");
}

struct RestoreFailureCase {
    const char* rule;
    QByteArray content;
    std::string message; // a prefix of the failure's message
};

// Every failing restore leaves the records as they were, with the message the
// screen shows.
TEST_F(BackupFiles, RestoreFailuresKeepTheDataAndExplainThemselves)
{
    putRow({.id = "keep", .resource = "clients"});
    const QByteArray deep = QByteArray("{\"local_entities\":[],\"x\":") + QByteArray(300, '[') + QByteArray(300, ']') + "}";
    const std::vector<RestoreFailureCase> cases = {
        {"a JSON list", "[1,2,3]", "Le fichier selectionne nest pas une sauvegarde TiraVend valide."},
        {"a JSON text", "\"hello\"", "Le fichier selectionne nest pas une sauvegarde TiraVend valide."},
        {"no record list", R"({"app":"TiraVend","format":"tiravend_local_backup","version":1,"sync_queue":[]})",
         "Sauvegarde TiraVend invalide."},
        {"records not a list", R"({"format":"tiravend_local_backup","version":1,"local_entities":{}})",
         "Sauvegarde TiraVend invalide."},
        {"no header", R"({"local_entities":[]})", LocalBackupDocument::kUnknownFormatMessage},
        {"not JSON", "TiraVend backup", "[json.exception.parse_error"},
        {"not UTF-8", "{\"local_entities\":[{\"id\":\"\xff\xfe\",\"resource\":\"clients\"}]}",
         "[json.exception.parse_error"},
        {"nested too deep", deep, "Le fichier selectionne nest pas une sauvegarde TiraVend valide."},
    };
    for (const RestoreFailureCase& test : cases) {
        dialogs->openAnswer = writeFile(QStringLiteral("case.json"), test.content);
        const std::string failure = restoreFailure();
        EXPECT_EQ(failure.rfind(test.message, 0), 0u) << test.rule << ": " << failure;
        EXPECT_EQ(recordIds(), std::vector<std::string>{"keep"}) << test.rule;
    }
}

// No file chosen, or no dialogs at all: nothing changes.
TEST_F(BackupFiles, RestoreWithoutAChosenFileChangesNothing)
{
    putRow({.id = "keep", .resource = "clients"});
    dialogs->openAnswer = std::nullopt;
    EXPECT_EQ(restoreFailure(), "Aucun fichier selectionne.");

    dialogs->failOpen = true;
    EXPECT_EQ(restoreFailure(), "DIALOG_REFUSED");

    FileDialogs::install(nullptr);
    EXPECT_EQ(restoreFailure(), "FILE_DIALOGS_UNAVAILABLE");
    EXPECT_EQ(recordIds(), std::vector<std::string>{"keep"});
}

// A file above the size limit is refused without being read.
TEST_F(BackupFiles, RestoreRefusesAnOversizedFile)
{
    putRow({.id = "keep", .resource = "clients"});
    const QString path = writeFile(QStringLiteral("huge.json"), "{\"local_entities\":[]}");
    QFile file(path);
    ASSERT_TRUE(file.resize(LocalBackupService::kMaxBackupFileBytes + 1)); // sparse: nothing is written
    dialogs->openAnswer = path;
    EXPECT_EQ(restoreFailure(), "Le fichier selectionne nest pas une sauvegarde TiraVend valide.");
    EXPECT_EQ(recordIds(), std::vector<std::string>{"keep"});
}

// Another app, format or version is refused, the data unchanged: a file
// half understood would replace the records with something else.
TEST_F(BackupFiles, RestoreRefusesAnotherFormatOrVersion)
{
    putRow({.id = "keep", .resource = "clients"});
    for (const char* header : {R"("app":"Autre","format":"autre","version":1)", R"("format":"tiravend_local_backup","version":"7")",
             R"("format":"tiravend_local_backup","version":2)"}) {
        dialogs->openAnswer = writeFile(QStringLiteral("other.json"),
            QByteArray("{") + header + R"(,"local_entities":[{"id":"x1","resource":"clients"}]})");
        EXPECT_EQ(restoreFailure(), LocalBackupDocument::kUnknownFormatMessage) << header;
        EXPECT_EQ(recordIds(), std::vector<std::string>{"keep"}) << header;
    }
}

// After a restore the pull cursors are gone, so the next pull brings every
// server change again, and the in-memory lists are read anew.
TEST_F(BackupFiles, RestoreStartsTheNextPullFromNothing)
{
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Ilunga"})"});
    dialogs->saveAnswer = folder.filePath(QStringLiteral("b.json"));
    const QString path = exportFile();
    for (const QString& key : {QStringLiteral("last_sync_at"), QStringLiteral("last_pull_at")})
        PreferencesStore::instance().setString(key, QStringLiteral("2026-03-01T00:00:00.000Z"));

    dialogs->openAnswer = path;
    EXPECT_EQ(restoreFailure(), "no failure");
    EXPECT_FALSE(PreferencesStore::instance().contains(QStringLiteral("last_sync_at")));
    EXPECT_FALSE(PreferencesStore::instance().contains(QStringLiteral("last_pull_at")));
}

} // namespace
