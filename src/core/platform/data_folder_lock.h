#pragma once

#include <QLockFile>
#include <QString>

// One running copy per data folder: the preferences and the databases are
// rewritten whole by their owner, so two copies would erase each other's
// accounts, session and cart. The lock is a file in the data folder held for
// the life of this object; a lock left by a copy that crashed is taken over.
class DataFolderLock final {
    Q_DISABLE_COPY_MOVE(DataFolderLock)

public:
    explicit DataFolderLock(const QString& folder);
    ~DataFolderLock();

    // False at once when another running copy holds the folder (or the folder
    // cannot be made); true when this object holds it.
    bool tryLock();
    bool isLocked() const { return m_lock.isLocked(); }
    QString filePath() const { return m_path; }

private:
    QString m_folder;
    QString m_path;
    QLockFile m_lock;
};
