#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;

// The folder beside the preferences file that holds the values too large to be
// rewritten with every small setting. One file per key, named after the key's
// UTF-8 bytes in hexadecimal (no key can reach another path): "<hex>.txt" holds
// a text value as it is, "<hex>.json" any other value as JSON, "<hex>.jsonl" a
// text value that is a JSON list grown by appends, one element per line. Files
// are written atomically and readable by the owner only, except that an append
// adds one line in place: a line torn by a crash is skipped when read.
class PreferenceValueFiles final {
public:
    explicit PreferenceValueFiles(QString dirPath);

    // Keys too long for a file name stay in the preferences file.
    static bool canHold(const QString& key);

    // The keys that have a file, in file-name order.
    QStringList keys() const;
    std::optional<Json> read(const QString& key) const;
    std::optional<qint64> sizeOf(const QString& key) const;

    bool write(const QString& key, const Json& value) const;
    // Writes a text value by pieces: `writeText` returns false to give up, and
    // the previous value then stays.
    bool writeText(const QString& key, const std::function<bool(QIODevice&)>& writeText) const;
    // What stageText made of a text.
    struct Staged {
        // The staged file; none when the text is the value already, when
        // `writeText` gave up or when the write failed.
        std::optional<QString> path;
        // The value of `key` is a text file holding these very bytes.
        bool unchanged = false;
    };
    // writeText in two steps, the long one on any thread: stageText writes the
    // text by pieces, flushed to disk, into a file of its own beside the
    // value's; installStaged then puts it in place atomically, or removes it
    // and keeps the previous value (a file staged by other value files is
    // never taken). While the text equals the value's text file, nothing is
    // written (TextChangeWriter): an unchanged text stages no file.
    // A staged file never installed is removed with dropStaged, which frees a
    // large file in steps (PacedFile::removeInSteps).
    Staged stageText(const QString& key, const std::function<bool(QIODevice&)>& writeText) const;
    bool installStaged(const QString& key, const QString& staged) const;
    static void dropStaged(const QString& staged);
    // A second name, beside it, for the text file `key` has now (none when it
    // has none), made on any thread: installStaged then replaces the value
    // without freeing the replaced file's disk space on its own thread (a long
    // wait for a large file); dropStaged of that name frees it where it is called.
    std::optional<QString> linkReplaced(const QString& key) const;
    // Removes the staged files and second names that a process no longer
    // running left behind (a crash between staging and installing, or before
    // a replaced value's second name was dropped): a large value's leftovers
    // would otherwise hold their disk space for good. Those of a running
    // process are its own and stay.
    void removeLeftovers() const;
    // Adds one element to the JSON list text of `key` by writing one line; a
    // list still kept as one text is turned into lines once, with the element.
    // False when the key has no file or its value is not a JSON list.
    bool appendListElement(const QString& key, const Json& element) const;
    bool remove(const QString& key) const;
    bool removeAll() const;

private:
    QString pathFor(const QString& key, const char* suffix) const;
    // The existing file of `key`, or "".
    QString existingPath(const QString& key) const;
    bool commit(const QString& key, const char* suffix, const std::function<bool(QIODevice&)>& fill) const;

    QString m_dirPath;
};
