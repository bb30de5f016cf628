#include "core/platform/preference_value_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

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
        files.stageText("k", [](QIODevice& out) { return out.write("nouveau") == 7; }).path;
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

// The text staged from `pieces`, written one by one (stopping after `giveUpAfter`).
PreferenceValueFiles::Staged stagePieces(const PreferenceValueFiles& files, const QString& key,
                                         const std::vector<QByteArray>& pieces, std::size_t giveUpAfter = SIZE_MAX)
{
    return files.stageText(key, [&](QIODevice& out) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i == giveUpAfter || out.write(pieces[i]) != pieces[i].size())
                return false;
        }
        return true;
    });
}

// A text equal to the stored one stages nothing; any other text is staged
// whole, however it differs from the stored one (the equal part is taken back
// from the stored file), and the stored value stays until installed.
TEST(PreferenceValueFiles, StagingWritesOnlyATextThatChanged)
{
    const QByteArray big(3 << 20, 'x');
    struct Case {
        const char* name;
        Json stored; // null: no value
        std::vector<QByteArray> pieces;
        bool unchanged;
    };
    const std::vector<Case> cases = {
        {"same text", Json("abcdef"), {"abc", "def"}, true},
        {"same text, other pieces", Json("abcdef"), {"a", "bcde", "f"}, true},
        {"first byte", Json("abcdef"), {"Xbc", "def"}, false},
        {"middle", Json("abcdef"), {"abc", "dXf"}, false},
        {"shorter", Json("abcdef"), {"abc", "de"}, false},
        {"longer", Json("abcdef"), {"abc", "def", "g"}, false},
        {"empty text", Json("abcdef"), {}, false},
        {"no value", Json(), {"abc"}, false},
        {"a JSON value", Json::array({1}), {"[1]"}, false},
        {"past several copied pieces", Json(big.toStdString()), {big, "y"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const PreferenceValueFiles files(dir.path());
        if (!c.stored.is_null()) {
            ASSERT_TRUE(files.write("k", c.stored));
        }

        const PreferenceValueFiles::Staged staged = stagePieces(files, "k", c.pieces);

        EXPECT_EQ(staged.unchanged, c.unchanged);
        EXPECT_EQ(staged.path.has_value(), !c.unchanged);
        if (!c.stored.is_null()) {
            EXPECT_EQ(files.read("k"), c.stored);
        }
        QByteArray text;
        for (const QByteArray& piece : c.pieces)
            text += piece;
        QFile stagedFile(staged.path.value_or(QString()));
        if (staged.path) {
            ASSERT_TRUE(stagedFile.open(QIODevice::ReadOnly));
            EXPECT_TRUE(stagedFile.readAll() == text);
        } else
            EXPECT_EQ(QDir(dir.path()).entryList({"*staged*"}, QDir::Files), QStringList());
    }
}

// A text given up, before or after it differed, leaves no staged file and the
// stored value as it was.
TEST(PreferenceValueFiles, StagingGivenUpLeavesNothing)
{
    for (const std::size_t giveUpAfter : {std::size_t{1}, std::size_t{2}}) {
        QTemporaryDir dir;
        const PreferenceValueFiles files(dir.path());
        ASSERT_TRUE(files.write("k", Json("abcdef")));

        const PreferenceValueFiles::Staged staged = stagePieces(files, "k", {"abc", "dXf", "g"}, giveUpAfter);

        EXPECT_FALSE(staged.path.has_value());
        EXPECT_FALSE(staged.unchanged);
        EXPECT_EQ(files.read("k"), Json("abcdef"));
        EXPECT_EQ(QDir(dir.path()).entryList({"*staged*"}, QDir::Files), QStringList());
    }
}

} // namespace
