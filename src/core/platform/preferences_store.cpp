/*
 * Holds small values in memory as one JSON object that is saved whole, and for large ones only the
 * key, their bytes being read from their own files when asked. The plain setters end in put, which
 * chooses the place; the text setters write an own file first and settle the place afterwards. A
 * value that changes place is written to the new one before it leaves the old, and a key found in
 * both is read from the main file's copy. Writers move the key's revision, and once an unreadable
 * file could not be set aside, writesRefused stops them from touching the disk.
 */
#include "core/platform/preferences_store.h"

#include "core/logging/sync_file_logger.h"
#include "core/platform/preference_value_files.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>

namespace {
constexpr auto kFileName = "preferences.json";
constexpr auto kValueFilesDir = "preferences-values";
constexpr auto kStoreOwnerOnlyDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto kStoreOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
// Shared by every store of the process, so a new store never repeats a revision an old one gave.
std::atomic<quint64> g_lastRevision{0};

// The stored value as a T when it holds that kind (`holds`), else nothing.
template <typename T>
std::optional<T> valueIf(const std::optional<Json>& value, bool (Json::*holds)() const noexcept)
{
    // Asking for the kind first keeps get from converting: an integer 3 asked for as a double
    // would otherwise come back as 3.0 instead of nothing.
    if (!value || !((*value).*holds)())
        return std::nullopt;
    return value->get<T>();
}
} // namespace

PreferencesStore::PreferencesStore()
    : m_files(std::make_unique<PreferenceValueFiles>(valueFilesPath()))
{
    // Staged files and second names of ended processes are no values, so they can go before reload
    // lists the keys.
    m_files->removeLeftovers();
    reload();
}

// Defined here because the header only declares PreferenceValueFiles, and unique_ptr needs the
// whole type to delete it.
PreferencesStore::~PreferencesStore() = default;

PreferencesStore& PreferencesStore::instance()
{
    return processInstance<PreferencesStore>();
}

QString PreferencesStore::filePath() const
{
    return QDir(AppPaths::dataDir()).filePath(QString::fromLatin1(kFileName));
}

QString PreferencesStore::valueFilesPath() const
{
    return QDir(AppPaths::dataDir()).filePath(QString::fromLatin1(kValueFilesDir));
}

void PreferencesStore::touch(const QString& key)
{
    // The first number given is 1, so a revision of 0 means that nothing was touched.
    m_revisions.insert(key, ++g_lastRevision);
}

void PreferencesStore::touchAll()
{
    // The new number is higher than any given before, so it can stand for all keys and their own
    // entries can go.
    m_revisions.clear();
    m_allRevision = ++g_lastRevision;
}

quint64 PreferencesStore::revision(const QString& key) const
{
    // With a key touched at 5 and everything at 6, the answer is 6; when that key is touched again
    // at 7 it gives 7, while the others stay at 6.
    return std::max(m_allRevision, m_revisions.value(key, 0));
}

void PreferencesStore::reload()
{
    touchAll();
    m_values = Json::object();
    m_inOwnFiles.clear();
    QFile file(filePath());
    if (file.exists()) {
        // A file that exists but cannot be opened becomes null, which is no object, and so is set
        // aside like a damaged one. A missing file skips all this and the store starts empty.
        Json parsed = file.open(QIODevice::ReadOnly) ? parseJsonLenient(file.readAll().toStdString()) : Json();
        // Closed before keepDamagedFile may rename it.
        file.close();
        if (parsed.is_object())
            m_values = std::move(parsed);
        else
            keepDamagedFile();
    }
    // Must follow the main file: which copy of a key counts depends on what m_values holds.
    loadValueFiles();
}

// The main file is written after a value's own file when a value grows and
// before the own file is removed when it shrinks: after an interrupted write,
// a key found in both places keeps the main file's value.
void PreferencesStore::loadValueFiles()
{
    for (const QString& key : m_files->keys()) {
        // A key found only in its own file is noted without reading the value. The flag is tested
        // directly, because writesRefused() would log a refused write where nothing was asked to
        // be written.
        if (!m_values.contains(toStd(key)))
            m_inOwnFiles.insert(key);
        else if (!m_writesRefused)
            m_files->remove(key);
    }
}

// Local accounts, the device identity and the settings live in this file: a
// file that cannot be read is set aside before anything is written, and if it
// cannot be set aside nothing replaces it.
void PreferencesStore::keepDamagedFile()
{
    const QString path = filePath();
    // Two damaged files within one millisecond must not share a name, or the
    // second could not be set aside and every write of the run would be refused.
    const QString stamp = path + QStringLiteral(".corrupt-")
        + Clock::instance().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'.'zzz"));
    QString kept = stamp;
    bool moved = QFile::rename(path, kept);
    // QFile::rename does not overwrite, so a failure while the name exists means that it is taken:
    // the plain stamp is followed by "-1" up to "-99", 100 names in all. If the name is free, the
    // failure has another cause and the loop ends at once.
    for (int copy = 1; !moved && copy < kMaxDamagedCopiesPerMoment && QFileInfo::exists(kept); ++copy) {
        kept = stamp + QLatin1Char('-') + QString::number(copy);
        moved = QFile::rename(path, kept);
    }
    if (moved) {
        QFile::setPermissions(kept, kStoreOwnerOnlyFile);
        qWarning().noquote() << "PREFERENCES_FILE_UNREADABLE: kept as" << kept;
    } else {
        // Nothing in this class resets the flag, reload included.
        m_writesRefused = true;
        qWarning().noquote() << "PREFERENCES_FILE_UNREADABLE:" << path << "cannot be moved aside; nothing is written";
    }
    SyncFileLogger::logFailure({{"event", "PREFERENCES_FILE_UNREADABLE"},
                                {"file", toStd(path)},
                                {"kept_as", moved ? Json(toStd(kept)) : Json(nullptr)},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

std::optional<Json> PreferencesStore::find(const QString& key) const
{
    // Memory comes first, in line with loadValueFiles: if a key is in both places, the main file's
    // value counts. A value in its own file is read from disk at each call.
    const auto it = m_values.find(toStd(key));
    if (it != m_values.end())
        return *it;
    if (m_inOwnFiles.contains(key))
        return m_files->read(key);
    return std::nullopt;
}

std::optional<QString> PreferencesStore::getString(const QString& key) const
{
    const std::optional<std::string> text = valueIf<std::string>(find(key), &Json::is_string);
    return text ? std::optional<QString>(toQt(*text)) : std::nullopt;
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const
{
    return valueIf<bool>(find(key), &Json::is_boolean);
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const
{
    return valueIf<qint64>(find(key), &Json::is_number_integer);
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const
{
    // Integers and doubles do not stand in for each other: a 3 stored by setInt gives nothing
    // here, while 3.0 is written with its decimal point and is still a double after a restart.
    return valueIf<double>(find(key), &Json::is_number_float);
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const
{
    const std::optional<Json> value = find(key);
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList list;
    for (const Json& item : *value) {
        // One item of another type voids the whole answer rather than shortening the list; an
        // empty array gives an empty list.
        if (!item.is_string())
            return std::nullopt;
        list.append(toQt(item.get<std::string>()));
    }
    return list;
}

bool PreferencesStore::setString(const QString& key, const QString& value)
{
    return put(key, toStd(value));
}

bool PreferencesStore::setBool(const QString& key, bool value)
{
    return put(key, value);
}

bool PreferencesStore::setInt(const QString& key, qint64 value)
{
    return put(key, static_cast<std::int64_t>(value));
}

bool PreferencesStore::setDouble(const QString& key, double value)
{
    return put(key, value);
}

bool PreferencesStore::setStringList(const QString& key, const QStringList& value)
{
    Json list = Json::array();
    for (const QString& item : value)
        list.push_back(toStd(item));
    return put(key, std::move(list));
}

namespace {
// Measures the form the value files write: raw bytes for a string, compact JSON for the rest. The
// limit itself still belongs to the main file: 65536 bytes stay, 65537 leave.
bool belongsInOwnFile(const QString& key, const Json& value)
{
    const auto size = value.is_string() ? value.get_ref<const std::string&>().size() : value.dump().size();
    return static_cast<qint64>(size) > PreferencesStore::kOwnFileThreshold && PreferenceValueFiles::canHold(key);
}
} // namespace

bool PreferencesStore::put(const QString& key, Json value)
{
    // Comes before any write because memory may take the new value even when saving fails, and a
    // reader must then drop its parsed copy.
    touch(key);
    // A value whose own file cannot be written stays in the main file.
    if (belongsInOwnFile(key, value) && !writesRefused() && m_files->write(key, value))
        return keepInOwnFile(key);
    // save writes the whole of m_values, so the value has to be there first; it stays there if the
    // save fails.
    m_values[toStd(key)] = std::move(value);
    const bool saved = save();
    // The own file goes only once the main file holds the value. After a failed save the key stays
    // listed in both places, and find gives the one in memory.
    if (saved && m_inOwnFiles.remove(key))
        m_files->remove(key);
    return saved;
}

bool PreferencesStore::setStringApart(const QString& key, const QString& value)
{
    const Json text = toStd(value);
    // put still keeps the value in memory when its key is too long or writes are refused.
    if (!PreferenceValueFiles::canHold(key) || writesRefused())
        return put(key, text);
    touch(key);
    // Own file first, then the main file without the key: after an interrupted
    // write the main file's older value wins (loadValueFiles).
    if (!m_files->write(key, text))
        return put(key, text);
    // Once the key has left the main file this writes nothing more, so later calls cost one small
    // file each.
    return keepInOwnFile(key);
}

bool PreferencesStore::setStringStreamed(const QString& key, const std::function<bool(QIODevice&)>& writeText)
{
    touch(key);
    // Any of these failures leaves the previous value; the revision has moved already, which costs
    // a reader one needless read.
    if (writesRefused() || !PreferenceValueFiles::canHold(key) || !m_files->writeText(key, writeText))
        return false;
    return settleOwnText(key);
}

bool PreferencesStore::settleOwnText(const QString& key)
{
    // A short text goes back to the main file like any other small value, and
    // its file goes: a file left beside the main file's value would be taken
    // for the stored text (a text found equal to it is not written again).
    if (m_files->sizeOf(key).value_or(0) <= kOwnFileThreshold) {
        // The text was written by pieces, so it is read back from its file. At this size put
        // cannot choose an own file again.
        const std::optional<Json> text = m_files->read(key);
        const bool stored = text && put(key, *text);
        // put removes the file only for a key listed in m_inOwnFiles; this also covers a key whose
        // first file was just written.
        if (stored)
            m_files->remove(key);
        return stored;
    }
    return keepInOwnFile(key);
}

PreferenceValueFiles PreferencesStore::stagingFiles() const
{
    // The copy carries the folder path and nothing else, so it works on the same files without
    // pointing back to the store.
    return *m_files;
}

bool PreferencesStore::commitStaged(const QString& key, const QString& staged)
{
    touch(key);
    // installStaged removes the file when it fails, but it is not called when writes are refused:
    // dropStaged is there for that case.
    if (writesRefused() || !m_files->installStaged(key, staged)) {
        PreferenceValueFiles::dropStaged(staged);
        return false;
    }
    return settleOwnText(key);
}

bool PreferencesStore::keepInOwnFile(const QString& key)
{
    m_inOwnFiles.insert(key);
    // Nothing erased means that the main file need not change. Otherwise it must be saved: as long
    // as it still names the key on disk, its older value would win at the next load.
    if (m_values.erase(toStd(key)) == 0)
        return true;
    return save();
}

bool PreferencesStore::appendListElement(const QString& key, const Json& element)
{
    if (!m_inOwnFiles.contains(key) || writesRefused())
        return false;
    // Only past the checks: a call turned away changes nothing, and the revision stays.
    touch(key);
    return m_files->appendListElement(key, element);
}

bool PreferencesStore::remove(const QString& key)
{
    touch(key);
    bool removed = true;
    // Both places are tried, since a failed save can leave a key in each. A key found in neither
    // gives true without a write.
    if (m_inOwnFiles.remove(key))
        removed = !writesRefused() && m_files->remove(key);
    // save comes first in the condition, so the main file is rewritten even if the own file could
    // not be removed.
    if (m_values.erase(toStd(key)) > 0)
        removed = save() && removed;
    return removed;
}

bool PreferencesStore::clear()
{
    touchAll();
    m_values = Json::object();
    m_inOwnFiles.clear();
    // The own files go only after the empty main file is saved. removeAll lists the folder itself,
    // so it also takes files that m_inOwnFiles did not name.
    const bool saved = save();
    return saved && m_files->removeAll();
}

bool PreferencesStore::contains(const QString& key) const
{
    return m_values.contains(toStd(key)) || m_inOwnFiles.contains(key);
}

QStringList PreferencesStore::keys() const
{
    QStringList list;
    for (const auto& item : m_values.items())
        list.append(toQt(item.key()));
    // A set has no fixed order, so these keys are sorted; they follow the main file's keys as a
    // second run, not merged with them.
    QStringList own = m_inOwnFiles.values();
    own.sort();
    return list + own;
}

std::optional<Json> PreferencesStore::rawValue(const QString& key) const
{
    return find(key);
}

bool PreferencesStore::replaceAll(const Json& values)
{
    if (!values.is_object() || writesRefused())
        return false;
    // Both parts are built aside, so that m_values and m_inOwnFiles stay as they are if the main
    // file cannot be written.
    Json inMainFile = Json::object();
    QSet<QString> inOwnFiles;
    for (const auto& item : values.items()) {
        const QString key = toQt(item.key());
        if (belongsInOwnFile(key, item.value()) && m_files->write(key, item.value()))
            inOwnFiles.insert(key);
        else
            inMainFile[item.key()] = item.value();
    }
    // Stands before the write that may fail, because own files written above have changed by then.
    touchAll();
    if (!writeFile(inMainFile))
        return false;
    // Old own files wait until the main file is written: before that, one may be the only copy of
    // its value.
    for (const QString& key : std::as_const(m_inOwnFiles)) {
        if (!inOwnFiles.contains(key))
            m_files->remove(key);
    }
    m_values = std::move(inMainFile);
    m_inOwnFiles = std::move(inOwnFiles);
    return true;
}

bool PreferencesStore::save() const
{
    return writeFile(m_values);
}

bool PreferencesStore::writesRefused() const
{
    // Logged once for each store, however many writes are refused; the flag is mutable because
    // const methods such as save come through here.
    if (m_writesRefused && !m_refusalLogged) {
        m_refusalLogged = true;
        qWarning().noquote() << "PREFERENCES_WRITE_REFUSED: the unreadable preferences file is kept as it is";
        SyncFileLogger::logFailure({{"event", "PREFERENCES_WRITE_REFUSED"},
                                    {"file", toStd(filePath())},
                                    {"timestamp", toStd(SyncTime::nowLocalIso())}});
    }
    return m_writesRefused;
}

// Takes the values as an argument so that replaceAll can write a set that is not yet in memory.
bool PreferencesStore::writeFile(const Json& values) const
{
    if (writesRefused())
        return false;
    const QString dirPath = AppPaths::dataDir();
    if (!QDir().mkpath(dirPath)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR: cannot create" << dirPath;
        return false;
    }
    QFile::setPermissions(dirPath, kStoreOwnerOnlyDir);

    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    file.setPermissions(kStoreOwnerOnlyFile);
    const std::string text = values.dump(2);
    // The result is not tested here because QSaveFile remembers a failed write, and commit then
    // returns false and leaves the old file in place.
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    QFile::setPermissions(filePath(), kStoreOwnerOnlyFile);
    return true;
}
