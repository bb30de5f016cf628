#include "core/platform/preference_value_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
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

} // namespace
