#include "core/platform/preferences_store.h"

#include "core/logging/sync_file_logger.h"
#include "core/platform/app_paths.h"
#include "core/sync/sync_time.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
constexpr auto kFileName = "preferences.json";
constexpr auto kOwnerOnlyDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
} // namespace

PreferencesStore::PreferencesStore()
{
    reload();
}

PreferencesStore& PreferencesStore::instance()
{
    return processInstance<PreferencesStore>();
}

QString PreferencesStore::filePath() const
{
    return QDir(AppPaths::dataDir()).filePath(QString::fromLatin1(kFileName));
}

void PreferencesStore::reload()
{
    m_values = Json::object();
    QFile file(filePath());
    if (!file.exists())
        return;
    if (file.open(QIODevice::ReadOnly)) {
        Json parsed = parseJsonLenient(file.readAll().toStdString());
        if (parsed.is_object()) {
            m_values = std::move(parsed);
            return;
        }
    }
    file.close();
    keepDamagedFile();
}

// Local accounts, the device identity and the settings live in this file: a
// file that cannot be read is set aside before anything is written, and if it
// cannot be set aside nothing replaces it.
void PreferencesStore::keepDamagedFile()
{
    const QString path = filePath();
    const QString kept = path + QStringLiteral(".corrupt-")
        + Clock::instance().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    const bool moved = QFile::rename(path, kept);
    if (moved) {
        QFile::setPermissions(kept, kOwnerOnlyFile);
        qWarning().noquote() << "PREFERENCES_FILE_UNREADABLE: kept as" << kept;
    } else {
        m_writesRefused = true;
        qWarning().noquote() << "PREFERENCES_FILE_UNREADABLE:" << path << "cannot be moved aside; nothing is written";
    }
    SyncFileLogger::logFailure({{"event", "PREFERENCES_FILE_UNREADABLE"},
                                {"file", toStd(path)},
                                {"kept_as", moved ? Json(toStd(kept)) : Json(nullptr)},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

const Json* PreferencesStore::find(const QString& key) const
{
    const auto it = m_values.find(toStd(key));
    return it == m_values.end() ? nullptr : &*it;
}

std::optional<QString> PreferencesStore::getString(const QString& key) const
{
    const Json* value = find(key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return toQt(value->get<std::string>());
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const
{
    const Json* value = find(key);
    if (value == nullptr || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const
{
    const Json* value = find(key);
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const
{
    const Json* value = find(key);
    if (value == nullptr || !value->is_number_float())
        return std::nullopt;
    return value->get<double>();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const
{
    const Json* value = find(key);
    if (value == nullptr || !value->is_array())
        return std::nullopt;
    QStringList list;
    for (const Json& item : *value) {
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

bool PreferencesStore::put(const QString& key, Json value)
{
    m_values[toStd(key)] = std::move(value);
    return save();
}

bool PreferencesStore::remove(const QString& key)
{
    if (m_values.erase(toStd(key)) == 0)
        return true;
    return save();
}

bool PreferencesStore::clear()
{
    m_values = Json::object();
    return save();
}

bool PreferencesStore::contains(const QString& key) const
{
    return find(key) != nullptr;
}

QStringList PreferencesStore::keys() const
{
    QStringList list;
    for (const auto& item : m_values.items())
        list.append(toQt(item.key()));
    return list;
}

std::optional<Json> PreferencesStore::rawValue(const QString& key) const
{
    const Json* value = find(key);
    if (value == nullptr)
        return std::nullopt;
    return *value;
}

bool PreferencesStore::replaceAll(const Json& values)
{
    if (!values.is_object() || !writeFile(values))
        return false;
    m_values = values;
    return true;
}

bool PreferencesStore::save() const
{
    return writeFile(m_values);
}

bool PreferencesStore::writeFile(const Json& values) const
{
    if (m_writesRefused) {
        if (!m_refusalLogged) {
            m_refusalLogged = true;
            qWarning().noquote() << "PREFERENCES_WRITE_REFUSED: the unreadable preferences file is kept as it is";
            SyncFileLogger::logFailure({{"event", "PREFERENCES_WRITE_REFUSED"},
                                        {"file", toStd(filePath())},
                                        {"timestamp", toStd(SyncTime::nowLocalIso())}});
        }
        return false;
    }
    const QString dirPath = AppPaths::dataDir();
    if (!QDir().mkpath(dirPath)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR: cannot create" << dirPath;
        return false;
    }
    QFile::setPermissions(dirPath, kOwnerOnlyDir);

    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    file.setPermissions(kOwnerOnlyFile);
    const std::string text = values.dump(2);
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    QFile::setPermissions(filePath(), kOwnerOnlyFile);
    return true;
}
