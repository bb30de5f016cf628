#pragma once

#include <QtGlobal>

class SqliteConnection;

// Counts the writes to the record table of the open account file, for results
// computed from its rows (page fingerprints, the stock rebuild): a result made
// at one version is still good while the version has not moved. Both counts
// also move when a file is opened; they never move back.
class EntityWriteWatch {
public:
    EntityWriteWatch() = delete;

    // Installs the connection's temporary triggers; nothing when the file has
    // no record table. Runs on the database worker.
    static void install(SqliteConnection& connection);
    // Any record written, changed or deleted.
    static quint64 version();
    // A record of the kinds a stock rebuild reads (products, stock movements, sales).
    static quint64 stockVersion();
};
