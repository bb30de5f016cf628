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

signals:
    // Emitted once the file of another account (or the no-user file) is open,
    // before any request waiting for it runs.
    void fileSwitched(const QString& previousPath, const QString& currentPath);
};
