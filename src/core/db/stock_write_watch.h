#pragma once

#include <QtGlobal>

class SqliteConnection;

// Counts the writes to the rows a stock rebuild reads (products, stock
// movements, sales) in the open account file, so that a rebuild made at one
// version is known to be current while the version has not moved. The count
// also moves when a file is opened; it never moves back.
class StockWriteWatch {
public:
    StockWriteWatch() = delete;

    // Installs the connection's temporary triggers; nothing when the file has
    // no record table. Runs on the database worker.
    static void install(SqliteConnection& connection);
    static quint64 version();
};
