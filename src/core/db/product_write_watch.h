#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

class SqliteConnection;

// Counts the writes to product rows of the open account file, for caches
// built from every stored product (the product alias map): a cache made at one
// version is still good while the version has not moved. The count also moves
// when a file is opened and when a transaction that wrote a product row is
// rolled back (a cache may have been built from rows the rollback took back);
// it never moves back. Each move names the rows it touched, so such a cache can
// read those rows again instead of every product.
class ProductWriteWatch {
public:
    ProductWriteWatch() = delete;

    // Installs the connection's temporary triggers; nothing when the file has
    // no record table. Runs on the database worker.
    static void install(SqliteConnection& connection);
    static quint64 version();
    // The row ids of the product rows written (or taken back) after `version`,
    // each once; none when the watch no longer knows them all (a file opened
    // since, or more changes than it keeps), and the caller must read every row.
    static std::optional<std::vector<std::int64_t>> rowsChangedSince(quint64 version);
};
