#include "core/db/sqlite_connection.h"

#include "core/db/database_error.h"

#include <sqlite3.h>

#include <QDebug>

#include <cctype>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Enough for every distinct statement of the program; past it the cache starts over.
constexpr std::size_t kMaxCachedStatements = 200;
// Another process (a backup tool, a second instance) may hold the file briefly.
constexpr int kBusyTimeoutMs = 5000;
// A statement that fires triggers keeps the original of every page it changes
// until it ends; one record insert touches the table, its indexes and the
// tables its triggers keep, past the engine's 64 KiB default, and each such
// statement then made, wrote and deleted a temporary file inside the
// transaction. Statements that rewrite more than this still spill. Not more:
// with the engine of this platform (3.40), a statement whose journal spilled
// past a larger threshold failed as "database or disk is full" (a table's
// rows deleted and written again in one transaction, say).
constexpr int kStatementJournalInMemoryBytes = 128 * 1024;

[[noreturn]] void failWith(const char* code, int sqliteCode)
{
    throw DatabaseError(code, sqliteCode);
}

bool onlySeparatorsLeft(const char* tail)
{
    for (; tail != nullptr && *tail != '\0'; ++tail) {
        if (*tail != ';' && std::isspace(static_cast<unsigned char>(*tail)) == 0)
            return false;
    }
    return true;
}

void bindOne(sqlite3_stmt* stmt, int index, const Json& value)
{
    int rc = SQLITE_OK;
    switch (value.type()) {
    case Json::value_t::null:
        rc = sqlite3_bind_null(stmt, index);
        break;
    case Json::value_t::boolean:
        rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
        break;
    case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX))
            failWith("DB_PARAMETER_OUT_OF_RANGE", SQLITE_RANGE);
        rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(number));
        break;
    }
    case Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, index, value.get<double>());
        break;
    case Json::value_t::string: {
        // The parameter array outlives the step, so SQLite need not copy the text.
        const auto& text = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
    }
    default:
        // Maps and lists are stored as text by their caller, explicitly.
        failWith("DB_UNSUPPORTED_PARAMETER", SQLITE_MISMATCH);
    }
    if (rc != SQLITE_OK)
        failWith("DB_BIND_FAILED", rc);
}

void bindAll(sqlite3_stmt* stmt, const Json& params)
{
    if (!params.is_null() && !params.is_array())
        failWith("DB_PARAMETERS_NOT_A_LIST", SQLITE_MISUSE);
    const auto count = params.is_array() ? params.size() : 0;
    if (static_cast<int>(count) != sqlite3_bind_parameter_count(stmt))
        failWith("DB_PARAMETER_COUNT_MISMATCH", SQLITE_RANGE);
    for (std::size_t i = 0; i < count; ++i)
        bindOne(stmt, static_cast<int>(i) + 1, params[i]);
}

Json columnValue(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_NULL:
        return nullptr;
    default: {
        // Text and blob both come back as their bytes.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(size));
    }
    }
}

// Leaves a cached statement ready for its next use whatever happened.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~StatementUse()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_stmt;
};


// SQLite creates a missing file with the process's default rights (readable by
// everyone under the usual umask); its journal and WAL files copy the main
// file's rights. Made first, owner-only, the whole database stays private.
void createOwnerOnly(const std::string& path)
{
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0)
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

SqliteConnection::~SqliteConnection()
{
    close();
}

void SqliteConnection::configureEngine()
{
    static std::once_flag configured;
    std::call_once(configured, [] {
        if (sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemoryBytes) != SQLITE_OK)
            qWarning().noquote() << "DB_ENGINE_CONFIG_REFUSED: statement journals keep the default size in memory";
    });
}

void SqliteConnection::open(const std::string& path, Access access)
{
    configureEngine();
    close();
    if (access == Access::ReadWriteCreate)
        createOwnerOnly(path);
    sqlite3* db = nullptr;
    const int mode = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw DatabaseError(message, code);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Cached statements are rebound with other values: their plan must not
    // depend on the values bound when it was made (a partial index chosen for
    // one resource would hide the rows of the next).
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    m_db = db;
    m_path = path;
}

void SqliteConnection::close() noexcept
{
    if (m_db == nullptr)
        return;
    finalizeAll();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
}

std::vector<Json> SqliteConnection::query(std::string_view sql, const Json& params)
{
    sqlite3_stmt* stmt = statement(sql);
    StatementUse use(stmt);
    bindAll(stmt, params);
    std::vector<Json> rows;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return rows;
        if (rc != SQLITE_ROW)
            fail(rc);
        Json row = Json::object();
        for (int column = 0; column < columns; ++column)
            row[sqlite3_column_name(stmt, column)] = columnValue(stmt, column);
        rows.push_back(std::move(row));
    }
}

std::optional<Json> SqliteConnection::queryFirst(std::string_view sql, const Json& params)
{
    auto rows = query(sql, params);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

qint64 SqliteConnection::execute(std::string_view sql, const Json& params)
{
    sqlite3_stmt* stmt = statement(sql);
    StatementUse use(stmt);
    bindAll(stmt, params);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return sqlite3_changes64(m_db);
        if (rc != SQLITE_ROW)
            fail(rc);
    }
}

qint64 SqliteConnection::lastInsertRowId() const
{
    return m_db == nullptr ? 0 : sqlite3_last_insert_rowid(m_db);
}

bool SqliteConnection::inTransaction() const
{
    return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0;
}

sqlite3_stmt* SqliteConnection::statement(std::string_view sql)
{
    if (m_db == nullptr)
        failWith("DATABASE_CLOSED", SQLITE_MISUSE);
    std::string key(sql);
    if (const auto found = m_statements.find(key); found != m_statements.end())
        return found->second;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, key.c_str(), static_cast<int>(key.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, &tail);
    if (rc != SQLITE_OK)
        fail(rc);
    if (stmt == nullptr)
        failWith("DB_EMPTY_STATEMENT", SQLITE_MISUSE);
    // Only the first statement of a text would run; refuse rather than drop the rest.
    if (!onlySeparatorsLeft(tail)) {
        sqlite3_finalize(stmt);
        failWith("DB_MULTIPLE_STATEMENTS", SQLITE_MISUSE);
    }
    if (m_statements.size() >= kMaxCachedStatements)
        finalizeAll();
    m_statements.emplace(std::move(key), stmt);
    return stmt;
}

void SqliteConnection::finalizeAll() noexcept
{
    for (auto& entry : m_statements)
        sqlite3_finalize(entry.second);
    m_statements.clear();
}

void SqliteConnection::fail(int code) const
{
    throw DatabaseError(sqlite3_errmsg(m_db), m_db != nullptr ? sqlite3_extended_errcode(m_db) : code);
}
