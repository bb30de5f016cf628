#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DatabaseWorker;
class DatabaseWorkerHost;
class SqliteConnection;

// Prepares the SQLite engine, names the per-account database files and opens
// them, each on a worker thread of its own.
class DatabaseFactoryService {
public:
    struct OpenOptions {
        // Without a version the file is opened as it is, with no creation or upgrade.
        std::optional<int> version;
        // Both run on the worker, inside the opening's exclusive transaction.
        std::function<void(SqliteConnection&, int version)> onCreate;
        std::function<void(SqliteConnection&, int oldVersion, int newVersion)> onUpgrade;
    };

    // Once per process; a failure here is swallowed and shows up on the first open.
    static void ensureInitialized();

    // "ordamontex_<userId>.db", or "ordamontex_local.db" for the empty id. An id
    // made only of letters, digits and "@._+-" is kept as it is (e-mails, UUIDs);
    // any other byte is written as %XX, so the name never leaves the folder.
    // An encoded id over 200 bytes keeps its first 160 (never cutting a %XX)
    // followed by "-" and the first 16 hex digits of the id's SHA-256.
    static QString databaseFileName(const QString& userId);
    // The full path under "databases" in the application data folder, which is
    // created when missing. Throws DatabaseError "DB_PATH_OUTSIDE_FOLDER" if the
    // name would lead elsewhere.
    static QString getDatabaseFilePath(const QString& userId);
    static QString databasesDir();

    // Opens the file in WAL mode with synchronous=FULL and brings it to `version`:
    // a file already there opens without a transaction; otherwise one
    // "BEGIN EXCLUSIVE" transaction runs `onCreate` (version 0) or `onUpgrade`
    // (below `version`; nothing above it) and writes the version. Any failure
    // rolls back, closes the file, stops the worker and reaches the caller.
    static QCoro::Task<std::shared_ptr<DatabaseWorker>> openDatabaseFile(QString path, OpenOptions options,
                                                                         DatabaseWorkerHost& host);
};
