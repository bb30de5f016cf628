#include "core/db/sqlite_connection.h"

#include "core/db/database_error.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>

namespace {

class SqliteConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.open(dir.filePath("plain.db").toStdString());
        connection.execute("CREATE TABLE t (a, b, c, d, e)");
    }

    QTemporaryDir dir;
    SqliteConnection connection;
};

// Each JSON kind is bound as its SQLite class and read back as the same JSON kind;
// booleans are stored as 0/1.
TEST_F(SqliteConnectionTest, ValuesRoundTripWithTheirStorageClass)
{
    connection.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", Json::array({nullptr, 42, 2.5, "l'été", true}));
    connection.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", Json::array({false, -7, 12.0, "", "x"}));
    const auto rows = connection.query("SELECT a, b, c, d, e FROM t ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].dump(), R"({"a":null,"b":42,"c":2.5,"d":"l'été","e":1})");
    EXPECT_EQ(rows[1].dump(), R"({"a":0,"b":-7,"c":12.0,"d":"","e":"x"})");
    EXPECT_TRUE(rows[1]["c"].is_number_float());
}

// Column order of the result follows the SELECT, not alphabetical order.
TEST_F(SqliteConnectionTest, RowsKeepColumnOrder)
{
    connection.execute("INSERT INTO t (a, b) VALUES (1, 2)");
    const auto row = connection.queryFirst("SELECT b AS zeta, a AS alpha FROM t");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->dump(), R"({"zeta":2,"alpha":1})");
    EXPECT_FALSE(connection.queryFirst("SELECT a FROM t WHERE a = ?", Json::array({99})).has_value());
}

TEST_F(SqliteConnectionTest, ExecuteCountsChangesAndInsertGivesTheRowid)
{
    connection.execute("INSERT INTO t (a) VALUES (1)");
    EXPECT_EQ(connection.lastInsertRowId(), 1);
    connection.execute("INSERT INTO t (a) VALUES (2)");
    EXPECT_EQ(connection.execute("UPDATE t SET b = ?", Json::array({"x"})), 2);
}

// Statements that rewrite far more than the statement journal keeps in
// memory, inside a transaction (a table's rows deleted and written again, as a
// rebuild of derived rows does), go through: the journal spills to a file
// instead of failing as a full disk.
TEST_F(SqliteConnectionTest, LargeStatementsInsideATransactionSpillTheirJournal)
{
    connection.execute("PRAGMA journal_mode=WAL");
    connection.execute("CREATE TABLE f (id INTEGER PRIMARY KEY, fields BLOB)");
    connection.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                       "INSERT INTO f SELECT i, randomblob(240) FROM n");
    connection.execute("CREATE TABLE copy AS SELECT * FROM f");
    connection.execute("SAVEPOINT again");
    EXPECT_EQ(connection.execute("DELETE FROM f"), 20000);
    EXPECT_EQ(connection.execute("INSERT INTO f SELECT * FROM copy"), 20000);
    connection.execute("RELEASE again");
    EXPECT_EQ(connection.queryFirst("SELECT COUNT(*) AS n FROM f")->at("n"), 20000);
}

// Text that looks like SQL stays data.
TEST_F(SqliteConnectionTest, BoundTextIsNeverExecuted)
{
    const std::string hostile = "x'); DROP TABLE t; --";
    connection.execute("INSERT INTO t (d) VALUES (?)", Json::array({hostile}));
    EXPECT_EQ(connection.queryFirst("SELECT d FROM t")->at("d"), hostile);
}

// Mistakes that would silently lose data are refused with a code.
TEST_F(SqliteConnectionTest, RefusesUnsafeOrMismatchedCalls)
{
    const struct {
        const char* sql;
        Json params;
        const char* code;
    } cases[] = {
        {"INSERT INTO t (a) VALUES (?)", Json::array({Json::object({{"k", 1}})}), "DB_UNSUPPORTED_PARAMETER"},
        {"INSERT INTO t (a) VALUES (?)", Json::array({Json::array({1})}), "DB_UNSUPPORTED_PARAMETER"},
        {"INSERT INTO t (a) VALUES (?)", Json::array({std::uint64_t(1) << 63}), "DB_PARAMETER_OUT_OF_RANGE"},
        {"INSERT INTO t (a) VALUES (?)", Json::array(), "DB_PARAMETER_COUNT_MISMATCH"},
        {"INSERT INTO t (a) VALUES (1)", Json::array({1}), "DB_PARAMETER_COUNT_MISMATCH"},
        {"INSERT INTO t (a) VALUES (?)", Json("1"), "DB_PARAMETERS_NOT_A_LIST"},
        {"INSERT INTO t (a) VALUES (1); DELETE FROM t", Json::array(), "DB_MULTIPLE_STATEMENTS"},
    };
    for (const auto& c : cases) {
        try {
            connection.execute(c.sql, c.params);
            ADD_FAILURE() << c.sql << " was accepted";
        } catch (const DatabaseError& error) {
            EXPECT_STREQ(error.what(), c.code) << c.sql;
        }
    }
    EXPECT_EQ(connection.queryFirst("SELECT COUNT(*) AS n FROM t")->at("n"), 0);
    // A statement that failed to bind stays usable.
    EXPECT_EQ(connection.execute("INSERT INTO t (a) VALUES (?)", Json::array({1})), 1);
}

TEST_F(SqliteConnectionTest, SqliteErrorsCarryTheirCodes)
{
    connection.execute("CREATE UNIQUE INDEX u ON t(a)");
    connection.execute("INSERT INTO t (a) VALUES (1)");
    try {
        connection.execute("INSERT INTO t (a) VALUES (1)");
        FAIL() << "duplicate accepted";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.isConstraintViolation());
        EXPECT_NE(std::string(error.what()).find("UNIQUE constraint failed"), std::string::npos);
    }
    EXPECT_THROW(connection.query("SELECT nope FROM t"), DatabaseError);
}

TEST_F(SqliteConnectionTest, ClosedConnectionRefusesStatements)
{
    connection.close();
    EXPECT_FALSE(connection.isOpen());
    try {
        connection.execute("SELECT 1");
        FAIL() << "closed connection ran a statement";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), "DATABASE_CLOSED");
    }
}

} // namespace
