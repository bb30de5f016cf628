#include "core/platform/preferences_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace {

TEST(PreferencesStore, TypesSurviveAReloadFromDisk)
{
    auto& prefs = PreferencesStore::instance();
    prefs.setString("s", "texte");
    prefs.setBool("b", false);
    prefs.setInt("i", 42);
    prefs.setDouble("d", 12.0);
    prefs.setStringList("one", {"seul"});
    prefs.setStringList("empty", {});

    PreferencesStore reread;
    EXPECT_EQ(reread.getString("s"), "texte");
    EXPECT_EQ(reread.getBool("b"), false);
    EXPECT_EQ(reread.getInt("i"), 42);
    EXPECT_EQ(reread.getDouble("d"), 12.0);
    EXPECT_EQ(reread.getStringList("one"), QStringList{"seul"});
    EXPECT_EQ(reread.getStringList("empty"), QStringList{});
    EXPECT_EQ(reread.keys(), (QStringList{"s", "b", "i", "d", "one", "empty"}));
    // A value of another type is not coerced.
    EXPECT_FALSE(reread.getString("i").has_value());
    EXPECT_FALSE(reread.getInt("d").has_value());
}

TEST(PreferencesStore, RemoveClearAndContains)
{
    auto& prefs = PreferencesStore::instance();
    prefs.setInt("a", 1);
    prefs.setInt("b", 2);
    EXPECT_TRUE(prefs.contains("a"));
    prefs.remove("a");
    EXPECT_FALSE(prefs.contains("a"));
    prefs.clear();
    EXPECT_TRUE(prefs.keys().isEmpty());
    PreferencesStore reread;
    EXPECT_TRUE(reread.keys().isEmpty());
}

TEST(PreferencesStore, FileIsOwnerOnly)
{
    PreferencesStore::instance().setString("k", "v");
    const QFileInfo file(PreferencesStore::instance().filePath());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    const QFileInfo dir(file.path());
    EXPECT_EQ(dir.permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), 0);
}

TEST(PreferencesStore, DamagedFileGivesEmptyPreferences)
{
    PreferencesStore::instance().setString("k", "v");
    QFile file(PreferencesStore::instance().filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{not json");
    file.close();
    PreferencesStore reread;
    EXPECT_TRUE(reread.keys().isEmpty());
    EXPECT_TRUE(reread.setString("k", "w"));
}

} // namespace

namespace {

TEST(PreferencesStore, ReplaceAllWritesOnceWithTypes)
{
    auto& prefs = PreferencesStore::instance();
    prefs.setString("old", "x");
    const Json kept = {{"flag", true}, {"count", 3}, {"names", Json::array({"a"})}};
    ASSERT_TRUE(prefs.replaceAll(kept));
    EXPECT_EQ(prefs.rawValue("count"), Json(3));
    PreferencesStore reread;
    EXPECT_EQ(reread.keys(), (QStringList{"flag", "count", "names"}));
    EXPECT_EQ(reread.getBool("flag"), true);
    EXPECT_EQ(reread.getStringList("names"), QStringList{"a"});
}

} // namespace
