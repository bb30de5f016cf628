#pragma once

#include "core/utils/json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class PreferenceValueFiles;
class QIODevice;

// The program's key-value preferences: strings, booleans, integers, doubles and
// string lists that keep their types across restarts. One JSON file in the
// application data folder, written atomically and readable by the owner only.
// Every write rewrites that file, so a value above kOwnFileThreshold bytes
// lives in its own file beside it (PreferenceValueFiles), read when asked and
// never kept in memory.
class PreferencesStore final {
public:
    static constexpr qint64 kOwnFileThreshold = 64 * 1024;
    // Names tried for damaged files set aside within one millisecond.
    static constexpr int kMaxDamagedCopiesPerMoment = 100;

    PreferencesStore();
    ~PreferencesStore();
    static PreferencesStore& instance();

    // A getter gives nothing when the key is absent or holds another type.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // Setters return false when the file could not be written; memory holds the value anyway.
    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setStringList(const QString& key, const QStringList& value);
    // Writes a text into its own file whatever its size, for a value rewritten
    // after every sale: the main file is then rewritten only when the key
    // leaves it. Read back like any other value; a later plain setter of a
    // small value brings it back to the main file.
    bool setStringApart(const QString& key, const QString& value);
    // Writes a text value by pieces, for texts too large to build in memory
    // first; `writeText` returns false to give up and keep the previous value.
    bool setStringStreamed(const QString& key, const std::function<bool(QIODevice&)>& writeText);
    // setStringStreamed in steps, for a text too long to write on the store's
    // thread: the copy of the value files given here stages the text on any
    // thread (PreferenceValueFiles::stageText), holding nothing of the store,
    // which may be gone by then; commitStaged, on the store's thread, puts a
    // staged text in place as setStringStreamed would (false, the file
    // removed, when it was not staged beside this store's values).
    PreferenceValueFiles stagingFiles() const;
    bool commitStaged(const QString& key, const QString& staged);

    // Adds one element to a text value holding a JSON list without rewriting
    // the list: works on a value in its own file (a list above the threshold);
    // false otherwise, and the caller then stores the whole text.
    bool appendListElement(const QString& key, const Json& element);

    // Changes whenever the value of `key` may have changed in this process
    // (set, append, remove, reload), never repeated by another store: a reader
    // that keeps a parsed copy reads again only when it moves.
    quint64 revision(const QString& key) const;

    bool remove(const QString& key);
    bool clear();
    bool contains(const QString& key) const;
    QStringList keys() const;

    // The stored value with its type, for code that moves values around unchanged.
    std::optional<Json> rawValue(const QString& key) const;
    // Replaces every preference in one write; memory changes only when the write succeeded.
    bool replaceAll(const Json& values);

    QString filePath() const;
    // The folder of the values kept in their own files.
    QString valueFilesPath() const;
    // Drops what is in memory and reads the file again. A file that cannot be
    // read or parsed is renamed "<file>.corrupt-<UTC yyyyMMddTHHmmss.zzz>"
    // (then "-1", "-2", … while that name is taken) and the preferences start
    // empty; if it cannot be renamed, every write of this run is refused so
    // that nothing replaces it.
    void reload();

private:
    std::optional<Json> find(const QString& key) const;
    bool put(const QString& key, Json value);
    // Moves `key` out of the main file once its own file holds the value.
    bool keepInOwnFile(const QString& key);
    // After a text of `key` was written to its own file: back to the main file when short.
    bool settleOwnText(const QString& key);
    bool save() const;
    bool writesRefused() const;
    bool writeFile(const Json& values) const;
    void keepDamagedFile();
    void loadValueFiles();
    void touch(const QString& key);
    void touchAll();

    std::unique_ptr<PreferenceValueFiles> m_files;
    Json m_values = Json::object();
    QSet<QString> m_inOwnFiles;
    QHash<QString, quint64> m_revisions;
    quint64 m_allRevision = 0;
    bool m_writesRefused = false;
    mutable bool m_refusalLogged = false;
};
