#include "core/platform/paced_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes sent to the disk by steps while writing come out whole and in order,
// whether they arrive in pieces smaller than a step or in one larger piece.
TEST(PacedFile, SendsStepsWhileWritingAndKeepsEveryByte)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("texte");
    QByteArray expected;
    {
        PacedFile file(path, 8 * 1024);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int piece = 0; piece < 10; ++piece) {
            const QByteArray bytes(3 * 1024, static_cast<char>('a' + piece));
            ASSERT_EQ(file.write(bytes), bytes.size());
            expected += bytes;
        }
        // 30 KiB in 3 KiB pieces: a step at 9, 18 and 27 KiB.
        EXPECT_EQ(file.stepsSent(), 3);
        const QByteArray large(20 * 1024, 'z');
        ASSERT_EQ(file.write(large), large.size());
        expected += large;
        EXPECT_EQ(file.stepsSent(), 4);
        ASSERT_TRUE(file.flush());
    }
    EXPECT_EQ(readAll(path), expected);
}

// Removal by steps frees a file that has no other name; one that has another
// name (a value still in place) keeps every byte there; a name already gone
// counts as removed.
TEST(PacedFile, RemovalInStepsTouchesOnlyAFileWithNoOtherName)
{
    QTemporaryDir dir;
    const QString alone = QDir(dir.path()).filePath("seul");
    const QString value = QDir(dir.path()).filePath("valeur");
    const QString second = QDir(dir.path()).filePath("valeur.second");
    const QByteArray bytes(100 * 1024, 'v');
    for (const QString& path : {alone, value}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    ASSERT_EQ(::link(QFile::encodeName(value).constData(), QFile::encodeName(second).constData()), 0);

    EXPECT_TRUE(PacedFile::removeInSteps(alone, 16 * 1024));
    EXPECT_FALSE(QFileInfo::exists(alone));
    EXPECT_TRUE(PacedFile::removeInSteps(second, 16 * 1024));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(readAll(value), bytes);
    EXPECT_TRUE(PacedFile::removeInSteps(alone, 16 * 1024));
}

} // namespace
