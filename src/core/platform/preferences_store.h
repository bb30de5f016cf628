#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <optional>

// The program's key-value preferences: strings, booleans, integers, doubles and
// string lists that keep their types across restarts. One JSON file in the
// application data folder, written atomically and readable by the owner only.
class PreferencesStore final {
public:
    PreferencesStore();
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

    bool remove(const QString& key);
    bool clear();
    bool contains(const QString& key) const;
    QStringList keys() const;

    // The stored value with its type, for code that moves values around unchanged.
    std::optional<Json> rawValue(const QString& key) const;
    // Replaces every preference in one write; memory changes only when the write succeeded.
    bool replaceAll(const Json& values);

    QString filePath() const;
    // Drops what is in memory and reads the file again. A file that cannot be
    // read or parsed is renamed "<file>.corrupt-<UTC yyyyMMddTHHmmss>" and the
    // preferences start empty; if it cannot be renamed, every write of this run
    // is refused so that nothing replaces it.
    void reload();

private:
    const Json* find(const QString& key) const;
    bool put(const QString& key, Json value);
    bool save() const;
    bool writeFile(const Json& values) const;
    void keepDamagedFile();

    Json m_values = Json::object();
    bool m_writesRefused = false;
    mutable bool m_refusalLogged = false;
};
