#include "core/platform/preference_value_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The second name of a text value keeps the replaced file whole once a staged
// text is put in place (its space is freed only when that name is dropped);
// it is never taken for a key, and only a text value gets one.
TEST(PreferenceValueFiles, ReplacedTextKeepsItsSecondNameUntilDropped)
{
    QTemporaryDir dir;
    const PreferenceValueFiles files(dir.path());
    EXPECT_FALSE(files.linkReplaced("k").has_value());
    ASSERT_TRUE(files.write("j", Json::array({1, 2})));
    EXPECT_FALSE(files.linkReplaced("j").has_value());

    ASSERT_TRUE(files.write("k", Json("ancien")));
    const std::optional<QString> replaced = files.linkReplaced("k");
    ASSERT_TRUE(replaced.has_value());
    const std::optional<QString> staged =
        files.stageText("k", [](QIODevice& out) { return out.write("nouveau") == 7; });
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(files.installStaged("k", *staged));

    EXPECT_EQ(files.read("k"), Json("nouveau"));
    QFile kept(*replaced);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("ancien"));
    kept.close();
    EXPECT_EQ(files.keys(), (QStringList{"j", "k"}));
    PreferenceValueFiles::dropStaged(*replaced);
    EXPECT_FALSE(QFileInfo::exists(*replaced));
    EXPECT_EQ(files.read("k"), Json("nouveau"));
}

// After a crash, the staged files and second names of the process that died
// are removed when the values are opened again; those of a running process
// (this one, or another that still works in the folder) and the values stay.
TEST(PreferenceValueFiles, LeftoversOfAProcessNoLongerRunningAreRemoved)
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted());
    const QString dead = QString::number(ended.processId());
    ASSERT_TRUE(ended.waitForFinished());
    const QString own = QString::number(QCoreApplication::applicationPid());

    QTemporaryDir dir;
    const PreferenceValueFiles files(dir.path());
    ASSERT_TRUE(files.write("k", Json("valeur")));
    const QStringList leftovers = {"6b.txt.staged-" + dead + "-0", "6b.txt.replaced-" + dead + "-3"};
    const QStringList kept = {"6b.txt.staged-" + own + "-0", "6b.txt.replaced-1-0", "6b.txt.staged-x"};
    for (const QString& name : leftovers + kept) {
        QFile file(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    files.removeLeftovers();

    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(QDir(dir.path()).filePath(name))) << name.toStdString();
    EXPECT_EQ(files.read("k"), Json("valeur"));
}

} // namespace
