/*
 * Checks how a row of local_entities gets its day and how RecordDayIndex finds rows by that day or
 * by name. The day is computed by the SQL expression schemasql::kRecordDay, which one test selects
 * directly and another uses in the conditions whose query plans it inspects. The lookups return
 * row ids, which the fixture class turns back into id texts without changing their order, so each
 * expected list checks both the rows chosen and their sequence. Creation dates are often set apart
 * from payload dates to show which of the two decided.
 */
#include "core/db/record_day_index.h"

#include "core/db/local_database_schema_sql.h"
#include "core/db/sql_args.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <QDate>

#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

// Row ids depend on insertion, so the helpers here translate them into the ids the tests chose.
class RecordDayIndexTest : public EntityStoreTest {
public:
    // The ids (`id` column) of the rows found, in the order given.
    static std::vector<std::string> idsOfRows(const std::vector<std::int64_t>& rowIds)
    {
        // One query per row id keeps the caller's order, which a single IN query would not
        // promise. at(0) throws when a row id matches no row.
        std::vector<std::string> ids;
        for (const std::int64_t rowId : rowIds)
            ids.push_back(texts("SELECT id FROM local_entities WHERE rowid = ?", sqlArgs(rowId)).at(0));
        return ids;
    }

    // An absent bound leaves that side of the range open.
    static std::vector<std::string> around(const char* resource, std::optional<QDate> first, std::optional<QDate> last)
    {
        return idsOfRows(awaitTask(RecordDayIndex::rowIdsAround(db(), QString::fromLatin1(resource), first, last)));
    }
};

// Each dated resource takes its day from its own keys, first present first,
// then from the row's creation column; what is not an ISO date counts as unknown.
TEST_F(RecordDayIndexTest, StoresTheDayOfEachDatedResource)
{
    // day is the date written as the number yyyymmdd, 0 for a dated resource whose day is unknown,
    // and nullopt where the expression must give SQL NULL.
    struct Case {
        const char* resource;
        const char* payload;
        const char* createdAt;
        std::optional<std::int64_t> day;
    };
    // The column date 2025-01-01 is a decoy: a result of 20250101 would mean the payload key was
    // passed over. A null key falls through to the column, giving 20260305, but a key holding an
    // unusable value does not: "02/03/2026" and the numeric date give 0. A payload that is not
    // JSON also gives 0, despite its valid column date. products is not a dated resource, so it
    // gets NULL even with good dates.
    const std::vector<Case> cases{
        {"sales", R"({"date_facture":"2026-03-02T23:30:00+01:00","created_at":"2026-01-01T00:00:00Z"})", "2025-01-01", 20260302},
        {"sales", R"({"created_at":"2026-03-04 08:00:00"})", "2025-01-01", 20260304},
        {"sales", R"({"date_facture":null})", "2026-03-05T10:00:00.000", 20260305},
        {"depenses", R"({"date_depense":"2026-04-01","date_facture":"2020-01-01"})", "2025-01-01", 20260401},
        {"caisse_movements", R"({"date_mouvement":"2026-05-06T00:00:00Z"})", "2025-01-01", 20260506},
        {"cash_movements", R"({"created_at":"2026-05-07T00:00:00Z"})", "2025-01-01", 20260507},
        {"stock_movements", R"({"movement_date":"2026-06-01T00:00:00Z","created_at":"2020-01-01"})", "2025-01-01", 20260601},
        {"stock_mouvements", R"({"date_mouvement":"2026-06-02T00:00:00Z","movement_date":"2020-01-01"})", "2025-01-01", 20260602},
        {"sales", R"({"date_facture":"02/03/2026"})", "2025-01-01", 0},
        {"sales", R"({"date_facture":1709251200000})", "2025-01-01", 0},
        {"sales", "not json", "2026-03-05", 0},
        {"products", R"({"created_at":"2026-03-05"})", "2026-03-05", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases)
        putRow({"row-" + std::to_string(n++), c.resource, c.payload, "pending", std::nullopt, std::nullopt, c.createdAt});
    const std::string sql = std::string("SELECT ") + schemasql::kRecordDay + " FROM local_entities WHERE id = ?";
    // The count restarts so that row-0, row-1 and so on meet the same cases as when they were
    // stored.
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const Json value = rows(QString::fromStdString(sql), sqlArgs("row-" + std::to_string(n++))).at(0).front();
        if (c.day)
            EXPECT_EQ(value, Json(*c.day));
        else
            EXPECT_TRUE(value.is_null());
    }
}

// A range finds its days, two days either side and the rows of no known day,
// in creation order; the lookups search the index, never scan the table.
TEST_F(RecordDayIndexTest, FindsTheRowsAroundARangeThroughTheIndex)
{
    // For March, two days either side means 27 February to 2 April, so feb-27 and apr-02 sit on
    // the edges and feb-25 and apr-03 fall just outside.
    const std::vector<std::pair<const char*, const char*>> sales{
        {"feb-25", "2026-02-25T12:00:00Z"}, {"feb-27", "2026-02-27T12:00:00Z"}, {"mar-10", "2026-03-10T12:00:00Z"},
        {"apr-02", "2026-04-02T12:00:00Z"}, {"apr-03", "2026-04-03T12:00:00Z"}};
    for (const auto& [id, date] : sales)
        putRow({id, "sales", std::string(R"({"date_facture":")") + date + "\"}", "pending", std::nullopt, std::nullopt,
                date});
    // Its payload date cannot be read, so it belongs to each range below; its early creation date
    // puts it first.
    putRow({"undated", "sales", R"({"date_facture":"hier"})", "pending", std::nullopt, std::nullopt, "2026-01-01"});
    putRow({"other", "depenses", R"({"date_depense":"2026-03-10"})", "pending", std::nullopt, std::nullopt, "2026-03-10"});

    EXPECT_EQ(around("sales", QDate(2026, 3, 1), QDate(2026, 3, 31)),
              (std::vector<std::string>{"undated", "feb-27", "mar-10", "apr-02"}));
    // The end widens to 22 February, still before feb-25.
    EXPECT_EQ(around("sales", std::nullopt, QDate(2026, 2, 20)), (std::vector<std::string>{"undated"}));
    // The start widens back to 3 April, which takes in apr-03 and leaves out apr-02.
    EXPECT_EQ(around("sales", QDate(2026, 4, 5), std::nullopt), (std::vector<std::string>{"undated", "apr-03"}));

    const std::string day = schemasql::kRecordDay;
    // The two conditions cover known days in a range and unknown days. The bounds 1 and 2 match no
    // real date, which is fine since only the plan is read.
    for (const std::string& where : {"resource = ? AND " + day + " BETWEEN 1 AND 2", "resource = ? AND " + day + " = 0"}) {
        std::string plan;
        // INDEXED BY fails the statement when the index cannot serve it.
        for (const Json& row : rows(QString::fromStdString("EXPLAIN QUERY PLAN SELECT rowid FROM local_entities INDEXED BY " +
                                                           schemasql::kRecordDayIndexName + " WHERE " + where),
                                    sqlArgs("sales")))
            plan += row.at("detail").get<std::string>() + "\n";
        // INDEXED BY alone would still allow a walk through the whole index; SEARCH shows that the
        // condition narrows it.
        EXPECT_NE(plan.find("SEARCH local_entities USING INDEX " + schemasql::kRecordDayIndexName), std::string::npos)
            << plan;
    }
}

// A movement is named by its payload's uuid, else its uuid column, else its
// id, as the report reads it; other resources are never named.
TEST_F(RecordDayIndexTest, NamesMovementsAsTheReportKnowsThem)
{
    // The payload's u-1 wins over the column's x-1.
    putRow({"m-1", "stock_movements", R"({"mouvement_uuid":"u-1"})", "pending", std::string("x-1"), std::nullopt, "2026-03-02"});
    putRow({"m-2", "stock_movements", R"({"stock_movement_uuid":"u-2"})", "pending", std::nullopt, std::nullopt, "2026-03-01"});
    putRow({"m-3", "stock_movements", "{}", "pending", std::string("u-1"), std::nullopt, "2026-03-03"});
    // With no readable payload and no uuid column, the row's own id serves as its name.
    putRow({"u-2", "stock_movements", "not json", "pending", std::nullopt, std::nullopt, "2026-03-04"});
    // Not found under u-2: the payload's u-9 comes first and hides the column.
    putRow({"m-5", "stock_movements", R"({"mouvement_uuid":"u-9"})", "pending", std::string("u-2"), std::nullopt, "2026-03-01"});
    putRow({"m-6", "caisse_movements", R"({"mouvement_uuid":"u-1"})", "pending", std::nullopt, std::nullopt, "2026-03-01"});
    putRow({"m-7", "sales", R"({"mouvement_uuid":"u-1"})", "pending", std::nullopt, std::nullopt, "2026-03-01"});
    const auto named = [](const char* resource) {
        return idsOfRows(awaitTask(
            RecordDayIndex::rowIdsNamed(db(), QString::fromLatin1(resource), {"u-1", "u-2", "absent"})));
    };
    // Two rows answer to u-1 and both are returned, the absent name adds nothing, and the order is
    // by creation date, not by the names asked.
    EXPECT_EQ(named("stock_movements"), (std::vector<std::string>{"m-2", "m-1", "m-3", "u-2"}));
    EXPECT_EQ(named("caisse_movements"), (std::vector<std::string>{"m-6"}));
    EXPECT_TRUE(named("sales").empty());
}

// The movements of a period with, in one query, every row of the kind sharing
// a key with one of them (in any of the kind's resources, on any day), each
// resource in reading order; an empty key names nothing, and a row of no known
// day is in every period.
TEST_F(RecordDayIndexTest, PeriodWithNamesakesInOneQuery)
{
    // Only the in- rows are dated in March. in-1 brings far-1 and far-1b through u-1, and in-3
    // brings far-3 through the uuid column e-3. far-2 shares its key with no row of the period,
    // and the empty keys of in-4 and far-4 do not pair them. undated counts as in the period, so
    // its u-5 brings far-5. far-6 has no readable day and comes in by itself. sale and stock carry
    // u-1 but belong to other kinds.
    const std::vector<Row> rows{
        {"in-1", "caisse_movements", R"({"mouvement_uuid":"u-1","date_mouvement":"2026-03-10T10:00:00"})", "pending", std::nullopt, std::nullopt, "2026-03-10"},
        {"far-1", "cash_movements", R"({"mouvement_uuid":"u-1","date_mouvement":"2026-01-05T10:00:00"})", "pending", std::nullopt, std::nullopt, "2026-01-05"},
        {"far-1b", "caisse_movements", R"({"mouvement_uuid":"u-1","date_mouvement":"2025-12-01"})", "pending", std::nullopt, std::nullopt, "2025-12-01"},
        {"far-2", "caisse_movements", R"({"mouvement_uuid":"u-2","date_mouvement":"2026-01-06"})", "pending", std::nullopt, std::nullopt, "2026-01-06"},
        {"in-3", "caisse_mouvements", R"({"date_mouvement":"2026-03-11"})", "pending", std::string("e-3"), std::nullopt, "2026-03-11"},
        {"far-3", "caisse_movements", R"({"date_mouvement":"2026-01-07"})", "pending", std::string("e-3"), std::nullopt, "2026-01-07"},
        {"in-4", "caisse_movements", R"({"mouvement_uuid":"","date_mouvement":"2026-03-12"})", "pending", std::nullopt, std::nullopt, "2026-03-12"},
        {"far-4", "caisse_movements", R"({"mouvement_uuid":"","date_mouvement":"2026-01-08"})", "pending", std::nullopt, std::nullopt, "2026-01-08"},
        {"undated", "caisse_movements", R"({"mouvement_uuid":"u-5","date_mouvement":"hier"})", "pending", std::nullopt, std::nullopt, "2026-02-01"},
        {"far-5", "cash_movements", R"({"mouvement_uuid":"u-5","date_mouvement":"2026-01-09"})", "pending", std::nullopt, std::nullopt, "2026-01-09"},
        {"far-6", "caisse_movements", "not json", "pending", std::nullopt, std::nullopt, "2026-01-10"},
        {"sale", "sales", R"({"mouvement_uuid":"u-1","date_facture":"2026-01-05"})", "pending", std::nullopt, std::nullopt, "2026-01-05"},
        {"stock", "stock_movements", R"({"mouvement_uuid":"u-1","date_mouvement":"2026-01-05"})", "pending", std::nullopt, std::nullopt, "2026-01-05"}};
    for (const Row& row : rows)
        putRow(row);
    const std::vector<std::vector<std::int64_t>> found = awaitTask(RecordDayIndex::rowIdsAroundWithNamesakes(
        db(), {QStringLiteral("caisse_movements"), QStringLiteral("cash_movements"), QStringLiteral("caisse_mouvements")},
        QDate(2026, 3, 1), QDate(2026, 3, 31)));
    // One list per resource asked, in the order asked; the test stops here otherwise, as the lines
    // below index into them.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(idsOfRows(found[0]), (std::vector<std::string>{"far-1b", "far-3", "far-6", "undated", "in-1", "in-4"}));
    EXPECT_EQ(idsOfRows(found[1]), (std::vector<std::string>{"far-1", "far-5"}));
    EXPECT_EQ(idsOfRows(found[2]), (std::vector<std::string>{"in-3"}));
}

} // namespace
