#include "core/platform/preferences_store.h"

#include "support/diagnostic_log.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QDir>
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

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeRaw(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Where a damaged file goes under the fake clock's start time (UTC).
QString keptName(const QString& path)
{
    return path + ".corrupt-20260115T100000.000";
}

class DamagedPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PreferencesStore::instance().setString("first", "run"); // creates the folder
        path = PreferencesStore::instance().filePath();
    }

    FakeClock clock;
    QString path;
};

// A file that cannot be parsed is set aside, owner-only, before the first
// write; the next write makes a new, valid file.
TEST_F(DamagedPreferencesTest, BrokenFileIsKeptAsideAndANewOneWritten)
{
    writeRaw(path, "{broken");
    PreferencesStore reread;
    EXPECT_TRUE(reread.keys().isEmpty());
    EXPECT_TRUE(reread.setString("k", "v"));

    EXPECT_EQ(contentOf(keptName(path)), "{broken");
    EXPECT_EQ(QFileInfo(keptName(path)).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(PreferencesStore().getString("k"), "v");
    EXPECT_EQ(testsupport::lastLoggedEvent("PREFERENCES_FILE_UNREADABLE")["kept_as"], toStd(keptName(path)));
}

// A file that cannot even be opened (here a folder stands where it should be)
// is set aside whole, never written over.
TEST_F(DamagedPreferencesTest, UnreadableFileIsSetAsideNotReplaced)
{
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    writeRaw(path + "/inside", "kept");
    PreferencesStore reread;
    EXPECT_TRUE(reread.setString("k", "v"));
    EXPECT_EQ(contentOf(keptName(path) + "/inside"), "kept");
    EXPECT_EQ(PreferencesStore().getString("k"), "v");
}

// Damaged twice within the same millisecond: both files are kept under their
// own names and the writes of the run go on.
TEST_F(DamagedPreferencesTest, SecondDamagedFileInTheSameMomentIsKeptToo)
{
    writeRaw(path, "{first");
    PreferencesStore first;
    writeRaw(path, "{second");
    PreferencesStore second;
    EXPECT_TRUE(second.setString("k", "v"));
    EXPECT_EQ(contentOf(keptName(path)), "{first");
    EXPECT_EQ(contentOf(keptName(path) + "-1"), "{second");
    EXPECT_EQ(PreferencesStore().getString("k"), "v");
}

// When the damaged file cannot be moved aside, every write of the run is
// refused (logged once) and the file stays as it was.
TEST_F(DamagedPreferencesTest, FileThatCannotBeMovedAsideIsNeverReplaced)
{
    writeRaw(path, "{broken");
    // every name it could take is taken
    for (int copy = 0; copy < PreferencesStore::kMaxDamagedCopiesPerMoment; ++copy)
        ASSERT_TRUE(QDir().mkpath(copy == 0 ? keptName(path) : keptName(path) + "-" + QString::number(copy)));
    PreferencesStore reread;
    EXPECT_FALSE(reread.setString("k", "v"));
    EXPECT_FALSE(reread.replaceAll(Json{{"k", "v"}}));
    EXPECT_FALSE(reread.clear());
    EXPECT_EQ(contentOf(path), "{broken");
    EXPECT_TRUE(testsupport::lastLoggedEvent("PREFERENCES_FILE_UNREADABLE")["kept_as"].is_null());
    EXPECT_EQ(testsupport::loggedEventsNamed("PREFERENCES_WRITE_REFUSED").size(), 1u);
}

} // namespace

namespace {

QString largeText(char fill)
{
    return QString(static_cast<int>(PreferencesStore::kOwnFileThreshold) + 1, QLatin1Char(fill));
}

// A value above the threshold lives in its own file: the main file stays small,
// the value reads back after a restart, and it returns to the main file when
// it shrinks.
TEST(PreferencesStoreLargeValues, LargeValueInItsOwnFile)
{
    auto& prefs = PreferencesStore::instance();
    prefs.setString("small", "x");
    ASSERT_TRUE(prefs.setString("stock_cache", largeText('a')));
    EXPECT_LT(QFileInfo(prefs.filePath()).size(), 1024);
    const QFileInfo dir(prefs.valueFilesPath());
    EXPECT_EQ(dir.permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), 0);

    PreferencesStore reread;
    EXPECT_EQ(reread.getString("stock_cache"), largeText('a'));
    EXPECT_EQ(reread.keys(), (QStringList{"small", "stock_cache"}));
    EXPECT_TRUE(reread.contains("stock_cache"));
    EXPECT_FALSE(reread.getInt("stock_cache").has_value());

    ASSERT_TRUE(reread.setString("stock_cache", "court"));
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).isEmpty());
    EXPECT_EQ(PreferencesStore().getString("stock_cache"), "court");
}

// A small text set apart lives in its own file: once it has left the main
// file, writing it again never rewrites the main file; it reads back after a
// restart, and a plain setter brings it back to the main file.
TEST(PreferencesStoreLargeValues, SmallTextSetApartLeavesTheMainFileAlone)
{
    auto& prefs = PreferencesStore::instance();
    ASSERT_TRUE(prefs.setString("ticket", "dans le fichier"));
    prefs.setString("autre", "x");
    ASSERT_TRUE(prefs.setStringApart("ticket", "vente 1"));
    QFile main(prefs.filePath());
    ASSERT_TRUE(main.open(QIODevice::ReadOnly));
    EXPECT_FALSE(main.readAll().contains("ticket"));
    main.close();
    // A mark written behind the store's back survives only if the main file
    // is never written again.
    ASSERT_TRUE(main.open(QIODevice::WriteOnly));
    main.write(R"({"autre": "x", "marque": "intacte"})");
    main.close();

    for (int i = 2; i <= 5; ++i)
        ASSERT_TRUE(prefs.setStringApart("ticket", QStringLiteral("vente %1").arg(i)));
    PreferencesStore reread;
    EXPECT_EQ(reread.getString("ticket"), "vente 5");
    EXPECT_EQ(reread.getString("marque"), "intacte");
    EXPECT_EQ(reread.keys(), (QStringList{"autre", "marque", "ticket"}));

    ASSERT_TRUE(reread.setString("ticket", "de retour"));
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).isEmpty());
    EXPECT_EQ(PreferencesStore().getString("ticket"), "de retour");
}

// Lists keep their type in their own file; remove, clear and replaceAll reach
// the own files.
TEST(PreferencesStoreLargeValues, RemoveClearAndReplaceAll)
{
    auto& prefs = PreferencesStore::instance();
    QStringList many;
    for (int i = 0; i < 10000; ++i)
        many.append(QStringLiteral("element-%1").arg(i));
    ASSERT_TRUE(prefs.setStringList("liste", many));
    EXPECT_EQ(PreferencesStore().getStringList("liste"), many);
    ASSERT_TRUE(prefs.remove("liste"));
    EXPECT_FALSE(PreferencesStore().contains("liste"));

    prefs.setString("a", largeText('a'));
    prefs.setString("b", largeText('b'));
    const Json replacement = {{"b", "petit"}, {"c", toStd(largeText('c'))}};
    ASSERT_TRUE(prefs.replaceAll(replacement));
    PreferencesStore reread;
    EXPECT_EQ(reread.keys(), (QStringList{"b", "c"}));
    EXPECT_EQ(reread.getString("b"), "petit");
    EXPECT_EQ(reread.rawValue("c"), replacement["c"]);
    ASSERT_TRUE(reread.clear());
    EXPECT_TRUE(PreferencesStore().keys().isEmpty());
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).isEmpty());
}

// A streamed text is written by pieces; a writer that gives up keeps the
// previous value; a short streamed text goes to the main file.
TEST(PreferencesStoreLargeValues, StreamedText)
{
    auto& prefs = PreferencesStore::instance();
    const QByteArray piece(1000, 'z');
    ASSERT_TRUE(prefs.setStringStreamed("stock_cache", [&piece](QIODevice& out) {
        for (int i = 0; i < 100; ++i)
            out.write(piece);
        return true;
    }));
    EXPECT_EQ(PreferencesStore().getString("stock_cache")->size(), 100000);

    EXPECT_FALSE(prefs.setStringStreamed("stock_cache", [](QIODevice& out) {
        out.write("partiel");
        return false;
    }));
    EXPECT_EQ(PreferencesStore().getString("stock_cache")->size(), 100000);

    ASSERT_TRUE(prefs.setStringStreamed("stock_cache", [](QIODevice& out) { return out.write("{}") == 2; }));
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).isEmpty());
    EXPECT_EQ(PreferencesStore().getString("stock_cache"), "{}");
}

// A short staged text whose value was in the main file goes back there
// alone: no file of it is left, so the next text is compared with nothing
// stale and is written.
TEST(PreferencesStoreLargeValues, ShortStagedTextLeavesNoFileBehind)
{
    auto& prefs = PreferencesStore::instance();
    ASSERT_TRUE(prefs.setString("stock_cache", "ancien"));
    const auto stage = [&prefs](const QByteArray& text) {
        return prefs.stagingFiles().stageText("stock_cache", [&text](QIODevice& out) {
            return out.write(text) == text.size();
        });
    };
    const PreferenceValueFiles::Staged first = stage("nouveau");
    ASSERT_TRUE(first.path.has_value());
    ASSERT_TRUE(prefs.commitStaged("stock_cache", *first.path));
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).isEmpty());
    ASSERT_TRUE(prefs.setString("stock_cache", "ailleurs"));

    const PreferenceValueFiles::Staged second = stage("nouveau");

    ASSERT_TRUE(second.path.has_value());
    ASSERT_TRUE(prefs.commitStaged("stock_cache", *second.path));
    EXPECT_EQ(PreferencesStore().getString("stock_cache"), "nouveau");
}

// After an interrupted write a key found in the main file and in its own file
// keeps the main file's value; file names never leave the folder.
TEST(PreferencesStoreLargeValues, MainFileWinsAndKeysStayInTheFolder)
{
    auto& prefs = PreferencesStore::instance();
    ASSERT_TRUE(prefs.setString("k", largeText('n')));
    const QStringList stray = QDir(prefs.valueFilesPath()).entryList(QDir::Files);
    ASSERT_EQ(stray.size(), 1);
    const QByteArray ownFile = [&] {
        QFile file(QDir(prefs.valueFilesPath()).filePath(stray.first()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_TRUE(prefs.setString("k", "ancien"));
    QFile file(QDir(prefs.valueFilesPath()).filePath(stray.first()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ownFile);
    file.close();

    PreferencesStore reread;
    EXPECT_EQ(reread.getString("k"), "ancien");
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).isEmpty());

    ASSERT_TRUE(reread.setString("../../dehors", largeText('d')));
    EXPECT_EQ(PreferencesStore().getString("../../dehors"), largeText('d'));
    EXPECT_EQ(QDir(prefs.valueFilesPath()).entryList(QDir::Files).size(), 1);
}

// Appends reach only a list kept in its own file; the list reads back as one
// JSON list text, and set, replaceAll and remove leave no line file behind.
// Every change moves the key's revision, and a new store never repeats one.
TEST(PreferencesStoreLargeValues, AppendedListElements)
{
    auto& prefs = PreferencesStore::instance();
    EXPECT_FALSE(prefs.appendListElement("absent", Json{{"a", 1}}));
    prefs.setString("petite", "[]");
    EXPECT_FALSE(prefs.appendListElement("petite", Json{{"a", 1}}));
    ASSERT_TRUE(prefs.setString("grand", largeText('x')));
    EXPECT_FALSE(prefs.appendListElement("grand", Json{{"a", 1}})) << "not a list";

    Json list = Json::array({toStd(largeText('l'))});
    ASSERT_TRUE(prefs.setString("liste", toQt(list.dump())));
    const quint64 before = prefs.revision("liste");
    ASSERT_TRUE(prefs.appendListElement("liste", Json{{"n", 1}}));
    EXPECT_GT(prefs.revision("liste"), before);
    ASSERT_TRUE(prefs.appendListElement("liste", Json{{"n", "deux\nlignes"}}));
    list.push_back(Json{{"n", 1}});
    list.push_back(Json{{"n", "deux\nlignes"}});
    PreferencesStore reread;
    EXPECT_GT(reread.revision("liste"), prefs.revision("liste"));
    EXPECT_EQ(Json::parse(toStd(*reread.getString("liste"))), list);
    EXPECT_TRUE(reread.keys().contains("liste"));

    const Json kept = {{"liste", *reread.rawValue("liste")}};
    ASSERT_TRUE(reread.replaceAll(kept));
    EXPECT_EQ(Json::parse(toStd(*PreferencesStore().getString("liste"))), list);
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).entryList({"*.jsonl"}, QDir::Files).isEmpty());
    ASSERT_TRUE(reread.appendListElement("liste", Json{{"n", 3}}));
    ASSERT_TRUE(reread.remove("liste"));
    EXPECT_TRUE(QDir(prefs.valueFilesPath()).isEmpty());
}

} // namespace
