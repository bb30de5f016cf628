/*
 * Claims a data folder through a lock file inside it, creating the folder first because the file
 * needs it.
 */
#include "core/platform/data_folder_lock.h"

#include <QDir>
#include <QFile>

namespace {
constexpr auto kLockFileName = "tiravend.lock";
} // namespace

DataFolderLock::DataFolderLock(const QString& folder)
    : m_folder(folder)
    , m_path(QDir(folder).filePath(QString::fromLatin1(kLockFileName)))
    , m_lock(m_path)
{
}

DataFolderLock::~DataFolderLock() = default;

bool DataFolderLock::tryLock()
{
    // Asking again while holding the lock succeeds and leaves the folder untouched.
    if (m_lock.isLocked())
        return true;
    if (!QDir().mkpath(m_folder))
        return false;
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return m_lock.tryLock(0);
}
