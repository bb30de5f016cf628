/*
 * Maps each key to a file whose name is the key in hexadecimal and whose suffix tells how its
 * bytes are read. Whole values are written through commit, which replaces the file atomically and
 * then removes the key's files of other kinds; stageText and installStaged split the same work in
 * two. Lookups go through existingPath, so they agree on which file counts when an interrupted
 * write left two. An object holds only the folder path: the state is the folder itself, and a copy
 * of the object works on the same values.
 */
#include "core/platform/preference_value_files.h"

#include "core/platform/paced_file.h"
#include "core/platform/text_change_writer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

namespace {
constexpr auto kTextSuffix = ".txt";
constexpr auto kJsonSuffix = ".json";
// A path ending in ".jsonl" does not end in ".json", so the endsWith tests below tell the two
// apart.
constexpr auto kLinesSuffix = ".jsonl";
// Lookup, cleanup and removal all walk this list; a new kind of file must be added here and to the
// name filters in keys().
constexpr std::array kSuffixes = {kTextSuffix, kJsonSuffix, kLinesSuffix};
// A folder needs the execute bit to be entered; the files inside do without it.
constexpr auto kOwnerOnlyDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
// Below the usual 255-byte limit of a file name, suffix included.
constexpr qsizetype kMaxHexLength = 240;

// Each UTF-8 byte becomes two digits: the key "ab" gives "6162". The name never holds a dot, which
// lets keys() cut a file name at its first one.
QString hexName(const QString& key)
{
    return QString::fromLatin1(key.toUtf8().toHex());
}

// The lines of a list file as the JSON list text they stand for. A line that
// is not JSON (the tail of an append cut short) is left out.
std::string listTextOfLines(const QByteArray& bytes)
{
    // Lines are copied as they are, not dumped again: {"a":1}, a torn {"b and {"c":2} give
    // [{"a":1},{"c":2}].
    std::string text = "[";
    bool first = true;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.trimmed().isEmpty() || !Json::accept(line.constData(), line.constData() + line.size()))
            continue;
        // The comma goes before an accepted line, not after it, so a skipped line leaves no empty
        // place in the list.
        if (!first)
            text += ',';
        text.append(line.constData(), static_cast<std::size_t>(line.size()));
        first = false;
    }
    text += ']';
    return text;
}
} // namespace

PreferenceValueFiles::PreferenceValueFiles(QString dirPath)
    : m_dirPath(std::move(dirPath))
{
}

bool PreferenceValueFiles::canHold(const QString& key)
{
    // 240 digits are 120 bytes of key: 60 letters of two bytes fit, 61 do not. An empty key would
    // give a bare suffix as its file name.
    return !key.isEmpty() && hexName(key).size() <= kMaxHexLength;
}

QString PreferenceValueFiles::pathFor(const QString& key, const char* suffix) const
{
    return QDir(m_dirPath).filePath(hexName(key) + QLatin1String(suffix));
}

// Two files of one key are left only by a write interrupted before it removed
// the older kind: the newer one holds the value.
QString PreferenceValueFiles::existingPath(const QString& key) const
{
    QString found;
    QDateTime foundTime;
    for (const char* suffix : kSuffixes) {
        const QFileInfo info(pathFor(key, suffix));
        // The comparison is strict, so with equal times the kind listed first in kSuffixes is
        // kept.
        if (info.exists() && (found.isEmpty() || info.lastModified() > foundTime)) {
            found = info.filePath();
            foundTime = info.lastModified();
        }
    }
    return found;
}

QStringList PreferenceValueFiles::keys() const
{
    QStringList keys;
    // The patterns match whole names: 6162.txt is listed, 6162.txt.staged-7-0 is not.
    const QStringList names = QDir(m_dirPath).entryList(
        {QStringLiteral("*.txt"), QStringLiteral("*.json"), QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QByteArray hex = name.section(QLatin1Char('.'), 0, 0).toLatin1();
        // fromHex skips characters that are not digits, so the name is encoded again to compare:
        // "zz61" decodes to "a", which gives "61" and is refused.
        const QByteArray utf8 = QByteArray::fromHex(hex);
        // Only names this class writes; anything else in the folder is not a preference.
        if (!utf8.isEmpty() && utf8.toHex() == hex.toLower())
            keys.append(QString::fromUtf8(utf8));
    }
    // A key with files of two kinds was added once for each.
    keys.removeDuplicates();
    return keys;
}

std::optional<Json> PreferenceValueFiles::read(const QString& key) const
{
    const QString path = existingPath(key);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // The suffix alone decides the type: a text file holding 12 comes back as the string "12", not
    // as a number.
    if (path.endsWith(QLatin1String(kTextSuffix)))
        return Json(bytes.toStdString());
    // Still a string, not an array: the value keeps its type when appendListElement turns its text
    // into lines.
    if (path.endsWith(QLatin1String(kLinesSuffix)))
        return Json(listTextOfLines(bytes));
    Json value = parseJsonLenient(bytes.toStdString());
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<qint64> PreferenceValueFiles::sizeOf(const QString& key) const
{
    // This is the size on disk, known without reading the value. For a list kept as lines it
    // differs a little from the text read gives: three elements take 3 newlines here, but 2 commas
    // and 2 brackets there.
    const QString path = existingPath(key);
    if (path.isEmpty())
        return std::nullopt;
    return QFileInfo(path).size();
}

bool PreferenceValueFiles::write(const QString& key, const Json& value) const
{
    // A string is stored as its raw bytes, without quotes or escapes; any other type needs JSON to
    // keep its kind.
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return commit(key, kTextSuffix, [&text](QIODevice& out) {
            // A short count is a failed write; false makes commit give up and leave the previous
            // file.
            return out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
        });
    }
    const std::string text = value.dump();
    return commit(key, kJsonSuffix, [&text](QIODevice& out) {
        return out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    });
}

bool PreferenceValueFiles::writeText(const QString& key, const std::function<bool(QIODevice&)>& writeText) const
{
    return commit(key, kTextSuffix, writeText);
}

PreferenceValueFiles::Staged PreferenceValueFiles::stageText(const QString& key,
                                                             const std::function<bool(QIODevice&)>& writeText) const
{
    // Shared by all objects of the process and atomic, so two stagings at once, even of one key,
    // get different names; the process id keeps other processes apart.
    static std::atomic<quint64> next{0};
    if (!QDir().mkpath(m_dirPath)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR: cannot create" << m_dirPath;
        return {};
    }
    // Not a name keys() lists: a staged file left by a crash is no preference.
    const QString staged = pathFor(key, kTextSuffix) + QStringLiteral(".staged-%1-%2")
                                                           .arg(QCoreApplication::applicationPid())
                                                           .arg(next.fetch_add(1));
    // Paced: the text reaches the disk as it is written, not all at the fsync.
    PacedFile file(staged);
    // Opening is left to the writer, so that a text equal to the held one creates no file.
    const auto openStaged = [&file]() -> QIODevice* {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
            return nullptr;
        }
        // Narrowed before the writer gets the device, so no text is in the file under wider
        // permissions.
        file.setPermissions(kOwnerOnlyFile);
        return &file;
    };
    // Only a text file can be compared with the new text byte by byte; for a value of another kind
    // the writer gets an empty path.
    const QString held = existingPath(key);
    TextChangeWriter text(held.endsWith(QLatin1String(kTextSuffix)) ? held : QString(), openStaged);
    bool written = false;
    try {
        written = text.start() && writeText(text) && text.finish();
        if (written && !text.changed())
            return {std::nullopt, true};
        // On disk before it can replace the value, as QSaveFile does.
        written = written && file.flush() && ::fsync(file.handle()) == 0;
    } catch (...) {
        // The caller's writeText may throw: the partial file is removed and the exception passed
        // on, so nobody receives its path.
        file.close();
        QFile::remove(staged);
        throw;
    }
    file.close();
    if (!written) {
        QFile::remove(staged);
        return {};
    }
    return {staged, false};
}

bool PreferenceValueFiles::installStaged(const QString& key, const QString& staged) const
{
    // The staged path must start with this key's own path, so a file staged for another key or
    // another folder fails the test. On every failure the staged file is removed as well, and the
    // caller has nothing to retry with.
    const QString path = pathFor(key, kTextSuffix);
    // Staged for other preferences (a store since replaced): never taken into these.
    if (!staged.startsWith(path + QStringLiteral(".staged-"))) {
        QFile::remove(staged);
        return false;
    }
    // The system's rename is used because QFile::rename refuses a name that exists. It replaces
    // the old text in one step, and both names are in one folder, hence on one file system as
    // rename requires.
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) != 0) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR: cannot rename" << staged;
        QFile::remove(staged);
        return false;
    }
    // Only after the rename: a crash in between leaves two files of the key, while the other order
    // could leave none.
    for (const char* other : kSuffixes) {
        if (QLatin1String(other) != QLatin1String(kTextSuffix))
            QFile::remove(pathFor(key, other));
    }
    return true;
}

void PreferenceValueFiles::dropStaged(const QString& staged)
{
    PacedFile::removeInSteps(staged);
}

std::optional<QString> PreferenceValueFiles::linkReplaced(const QString& key) const
{
    static std::atomic<quint64> next{0};
    const QString path = pathFor(key, kTextSuffix);
    // Not a name keys() lists, like a staged file.
    const QString link = path + QStringLiteral(".replaced-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(next.fetch_add(1));
    // A hard link gives the same bytes a second name, so they outlive the rename that
    // installStaged makes over the first. Without a text file the call fails; files of other kinds
    // are not linked.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()) != 0)
        return std::nullopt;
    return link;
}

void PreferenceValueFiles::removeLeftovers() const
{
    // The second group is the process id: 6162.txt.staged-812-3 gives 812.
    static const QRegularExpression leftover(QStringLiteral("\\.(staged|replaced)-(\\d+)-\\d+$"));
    const QDir dir(m_dirPath);
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = leftover.match(name);
        if (!match.hasMatch())
            continue;
        const auto pid = static_cast<pid_t>(match.captured(2).toLongLong());
        // kill with no signal only asks whether the process exists.
        if (pid == static_cast<pid_t>(QCoreApplication::applicationPid()) || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        // Reached only when kill failed with ESRCH. Another error, such as EPERM for a process of
        // another user, means that the process exists, and its file stays.
        QFile::remove(dir.filePath(name));
    }
}

bool PreferenceValueFiles::commit(const QString& key, const char* suffix,
                                  const std::function<bool(QIODevice&)>& fill) const
{
    if (!QDir().mkpath(m_dirPath)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR: cannot create" << m_dirPath;
        return false;
    }
    QFile::setPermissions(m_dirPath, kOwnerOnlyDir);
    const QString path = pathFor(key, suffix);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    file.setPermissions(kOwnerOnlyFile);
    // Until commit() below, the bytes go to QSaveFile's temporary file, so giving up here leaves
    // the previous value as it was.
    if (!fill(file)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    QFile::setPermissions(path, kOwnerOnlyFile);
    // A value changing kind leaves no file of another kind behind.
    for (const char* other : kSuffixes) {
        if (QLatin1String(other) != QLatin1String(suffix))
            QFile::remove(pathFor(key, other));
    }
    return true;
}

bool PreferenceValueFiles::appendListElement(const QString& key, const Json& element) const
{
    const QString path = existingPath(key);
    if (path.isEmpty() || path.endsWith(QLatin1String(kJsonSuffix)))
        return false;
    // dump without indentation escapes newlines inside strings, so an element always takes exactly
    // one line.
    const std::string line = element.dump() + '\n';
    if (path.endsWith(QLatin1String(kTextSuffix))) {
        // The one full rewrite: the list kept as one text becomes one line per element.
        const std::optional<Json> text = read(key);
        // read returns a string for a text file, so get_ref fits. A text that is gone by now
        // becomes null, which the array test refuses.
        const Json list = text ? parseJsonLenient(text->get_ref<const std::string&>()) : Json();
        if (!list.is_array())
            return false;
        // commit removes the text file once the lines are in place, so the next append finds the
        // ".jsonl" file and writes one line only.
        return commit(key, kLinesSuffix, [&list, &line](QIODevice& out) {
            for (const Json& item : list) {
                const std::string itemLine = item.dump() + '\n';
                if (out.write(itemLine.data(), static_cast<qint64>(itemLine.size())) != static_cast<qint64>(itemLine.size()))
                    return false;
            }
            return out.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size());
        });
    }
    // ReadWrite keeps the lines already there and allows the last byte to be read.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    // After a torn append the new line starts on a line of its own, so only the torn one is lost.
    QByteArray prefix;
    if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
        prefix = "\n";
    file.seek(file.size());
    const QByteArray bytes = prefix + QByteArray::fromStdString(line);
    // flush hands Qt's buffer to the system, and only then can fdatasync put it on disk; the other
    // way round the sync would miss the new line.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fdatasync(file.handle()) == 0;
    if (!written)
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
    return written;
}

bool PreferenceValueFiles::remove(const QString& key) const
{
    bool removed = true;
    // Every kind is tried even after a failure, and a missing file counts as removed, so a key
    // without files gives true.
    for (const char* suffix : kSuffixes) {
        const QString path = pathFor(key, suffix);
        if (QFile::exists(path) && !QFile::remove(path))
            removed = false;
    }
    return removed;
}

bool PreferenceValueFiles::removeAll() const
{
    bool removed = true;
    // The call comes first in the condition below: after one failure the other order would skip
    // the remaining keys.
    for (const QString& key : keys())
        removed = remove(key) && removed;
    return removed;
}
