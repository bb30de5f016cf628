#include "widgets/desktop_share_service.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using testsupport::awaitTask;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each document is written under its sanitised name into one private folder, then opened;
// no part of the name can lead out of that folder.
TEST(DesktopShareServiceTest, WritesIntoItsPrivateFolderThenOpens)
{
    QStringList opened;
    QString folder;
    {
        DesktopShareService service([&opened](const QString& path) {
            opened << path;
            return true;
        });
        awaitTask(service.share("%PDF-1 un", "facture_vente_FV-1.pdf"));
        awaitTask(service.share("%PDF-1 deux", "../../.config/facture vente 2.pdf"));
        ASSERT_EQ(opened.size(), 2);
        folder = QFileInfo(opened[0]).absolutePath();
        EXPECT_EQ(QFileInfo(opened[0]).fileName(), "facture_vente_FV-1.pdf");
        EXPECT_EQ(QFileInfo(opened[1]).fileName(), "_.._.config_facture_vente_2.pdf");
        EXPECT_EQ(QFileInfo(opened[1]).absolutePath(), folder);
        EXPECT_EQ(readFile(opened[0]), "%PDF-1 un");
        EXPECT_EQ(readFile(opened[1]), "%PDF-1 deux");
    }
    // The folder lives as long as the service, which the program keeps to its end.
    EXPECT_FALSE(QDir(folder).exists());
}

TEST(DesktopShareServiceTest, NamesThatCannotLeaveTheFolder)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"facture_vente_A-1.pdf", "facture_vente_A-1.pdf"},
        {"../secret", "_secret"},
        {"..", "document"},
        {".cache", "cache"},
        {"", "document"},
        {"a\\b/c:d", "a_b_c_d"},
    };
    for (const auto& [given, written] : cases)
        EXPECT_EQ(DesktopShareService::safeFileName(given), written) << given.toStdString();
}

// A viewer that cannot be opened fails the share.
TEST(DesktopShareServiceTest, ViewerFailureThrows)
{
    DesktopShareService service([](const QString&) { return false; });
    EXPECT_THROW(awaitTask(service.share("%PDF", "facture.pdf")), std::runtime_error);
}
