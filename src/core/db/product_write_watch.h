#pragma once

#include <QtGlobal>

class SqliteConnection;

// Counts the writes to product rows of the open account file, for caches
// built from every stored product (the product alias map): a cache made at one
// version is still good while the version has not moved. The count also moves
// when a file is opened and when a transaction that wrote a product row is
// rolled back (a cache may have been built from rows the rollback took back);
// it never moves back.
class ProductWriteWatch {
public:
    ProductWriteWatch() = delete;

    // Installs the connection's temporary triggers; nothing when the file has
    // no record table. Runs on the database worker.
    static void install(SqliteConnection& connection);
    static quint64 version();
};
