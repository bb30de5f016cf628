#pragma once

#include "core/utils/json.h"

#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection, used only on the database worker thread that owns it.
// Every value reaches SQLite as a bound parameter taken from a JSON array: null,
// integers, reals, texts and booleans (stored as 0/1). Rows come back as JSON
// objects in column order, each value keeping its SQLite storage class.
// Prepared statements are kept for reuse and finalised when the connection closes.
class SqliteConnection final {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    enum class Access { ReadWriteCreate, ReadOnly };

    // Sets the engine's process-wide options, once, before any file is opened
    // (the engine refuses them afterwards, and then keeps its defaults).
    static void configureEngine();

    // Opens the file (by default creating it when missing); throws DatabaseError.
    void open(const std::string& path, Access access = Access::ReadWriteCreate);
    // Finalises every statement and closes the file; never throws.
    void close() noexcept;
    bool isOpen() const { return m_db != nullptr; }
    const std::string& path() const { return m_path; }
    // For callers that need the C API directly (bulk work on the worker).
    sqlite3* handle() const { return m_db; }

    // One SQL statement each; a text holding more than one is refused.
    std::vector<Json> query(std::string_view sql, const Json& params = Json::array());
    std::optional<Json> queryFirst(std::string_view sql, const Json& params = Json::array());
    // Runs the statement to its end and returns the number of rows it changed.
    qint64 execute(std::string_view sql, const Json& params = Json::array());
    qint64 lastInsertRowId() const;
    // True while a transaction is open on the connection.
    bool inTransaction() const;

private:
    sqlite3_stmt* statement(std::string_view sql);
    void finalizeAll() noexcept;
    [[noreturn]] void fail(int code) const;

    sqlite3* m_db = nullptr;
    std::string m_path;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};
