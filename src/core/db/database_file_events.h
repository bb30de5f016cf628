#pragma once

#include <QObject>
#include <QString>

// What LocalDatabase tells others about its file: data kept in memory for one
// account's file must not outlive a switch to another account's file.
class DatabaseFileEvents final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DatabaseFileEvents)

public:
    DatabaseFileEvents() = default;
    static DatabaseFileEvents& instance();

    // Called by LocalDatabase each time it has opened a file; signals a file
    // other than the one opened before.
    void noteOpened(const QString& path);

signals:
    // Emitted once another file is open, before any request waiting for it runs.
    void fileSwitched(const QString& previousPath, const QString& currentPath);

private:
    // Kept across closes, so that reopening the same file is no switch.
    QString m_lastOpenedPath;
};
