#include "core/platform/preference_value_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
constexpr auto kTextSuffix = ".txt";
constexpr auto kJsonSuffix = ".json";
constexpr auto kOwnerOnlyDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
// Below the usual 255-byte limit of a file name, suffix included.
constexpr qsizetype kMaxHexLength = 240;

QString hexName(const QString& key)
{
    return QString::fromLatin1(key.toUtf8().toHex());
}
} // namespace

PreferenceValueFiles::PreferenceValueFiles(QString dirPath)
    : m_dirPath(std::move(dirPath))
{
}

bool PreferenceValueFiles::canHold(const QString& key)
{
    return !key.isEmpty() && hexName(key).size() <= kMaxHexLength;
}

QString PreferenceValueFiles::pathFor(const QString& key, const char* suffix) const
{
    return QDir(m_dirPath).filePath(hexName(key) + QLatin1String(suffix));
}

QString PreferenceValueFiles::existingPath(const QString& key) const
{
    for (const char* suffix : {kTextSuffix, kJsonSuffix}) {
        const QString path = pathFor(key, suffix);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QStringList PreferenceValueFiles::keys() const
{
    QStringList keys;
    const QStringList names = QDir(m_dirPath).entryList({QStringLiteral("*.txt"), QStringLiteral("*.json")},
                                                        QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QByteArray hex = name.section(QLatin1Char('.'), 0, 0).toLatin1();
        const QByteArray utf8 = QByteArray::fromHex(hex);
        // Only names this class writes; anything else in the folder is not a preference.
        if (!utf8.isEmpty() && utf8.toHex() == hex.toLower())
            keys.append(QString::fromUtf8(utf8));
    }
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
    if (path.endsWith(QLatin1String(kTextSuffix)))
        return Json(bytes.toStdString());
    Json value = parseJsonLenient(bytes.toStdString());
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<qint64> PreferenceValueFiles::sizeOf(const QString& key) const
{
    const QString path = existingPath(key);
    if (path.isEmpty())
        return std::nullopt;
    return QFileInfo(path).size();
}

bool PreferenceValueFiles::write(const QString& key, const Json& value) const
{
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return commit(key, kTextSuffix, [&text](QIODevice& out) {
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
    if (!fill(file)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning().noquote() << "PREFERENCES_WRITE_ERROR:" << file.errorString();
        return false;
    }
    QFile::setPermissions(path, kOwnerOnlyFile);
    // A value changing kind leaves no file of the other kind behind.
    const char* other = QLatin1String(suffix) == QLatin1String(kTextSuffix) ? kJsonSuffix : kTextSuffix;
    QFile::remove(pathFor(key, other));
    return true;
}

bool PreferenceValueFiles::remove(const QString& key) const
{
    bool removed = true;
    for (const char* suffix : {kTextSuffix, kJsonSuffix}) {
        const QString path = pathFor(key, suffix);
        if (QFile::exists(path) && !QFile::remove(path))
            removed = false;
    }
    return removed;
}

bool PreferenceValueFiles::removeAll() const
{
    bool removed = true;
    for (const QString& key : keys())
        removed = remove(key) && removed;
    return removed;
}
