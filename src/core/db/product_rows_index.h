#pragma once

#include "core/db/db_executor.h"
#include "core/db/lean_movement_reader.h"

#include <QCoro/QCoroTask>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class SqliteConnection;

// The product rows in partial indexes of their own: their reading order, and
// the server ids the identity passes group with their uuids, are read from
// them, not from every row of the file. Derived from the rows, they are made
// on an open file that lacks them; a file where they cannot be made is read
// the same way without them (the same statements, planned otherwise).
class ProductRowsIndex final {
public:
    // The condition a statement must name word for word: SQLite uses a
    // partial index only then.
    static constexpr const char* kProductResources = "resource IN ('products', 'product', 'produits')";

    // Makes the indexes once per open file (a failure is logged, not retried).
    static QCoro::Task<> ensure(DbExecutor db);
    // The rows of one product resource in reading order (creation time, then
    // row id, as LeanMovementReader::rowIds orders them), handed on in pages
    // of up to `pageSize` as they are read. One statement reads them all, on
    // the database thread: one read of the file, not one per row (each costs
    // a round of file locks). Throws DatabaseError.
    static void readPages(SqliteConnection& connection, const std::string& resource, std::size_t pageSize,
                          const std::function<void(std::vector<LeanMovementReader::RawRow>&&)>& onPage);
};
