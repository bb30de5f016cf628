/*
 * Runs the helpers that turn loosely typed record fields into amounts, moments, texts and ids.
 * Unreadable input ends in a default, an empty optional or null, whereas a required text of the
 * wrong type throws RecordError. Tables stream their input on failure, so the broken row can be
 * told from the others.
 */
#include "models/record_readers.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

// Half away from zero, also on exact binary half cents, where fixed formatting
// alone would round to even.
TEST(DisplayAmount, RoundsToTwoDecimalsWithAComma)
{
    // As doubles, 2.675 and 1.005 lie just under the half cent and go down to 2,67 and 1,00, while
    // 0.125 is exact and goes up to 0,13. A single comma is read as the decimal sign, but 1.234,5
    // is unreadable and shows 0,00. So does 1e400, which exceeds a double's range, and -0.001
    // loses its sign once rounded to zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12.5", "12,50"}, {"12", "12,00"}, {"0", "0,00"}, {"250", "250,00"}, {"abc", "0,00"}, {"", "0,00"},
        {"1,5", "1,50"}, {"1.234,5", "0,00"}, {"0.125", "0,13"}, {"0.375", "0,38"}, {"-0.125", "-0,13"},
        {"2.675", "2,67"}, {"1.005", "1,00"}, {"-0.001", "0,00"}, {"1e400", "0,00"}, {" 7 ", "7,00"},
        {"1234567.891", "1234567,89"}, {"0.995", "0,99"}, {"0.9951", "1,00"}, {"1e20", "100000000000000000000,00"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(displayAmount(text), shown) << text;
}

TEST(RecordDateTime, ReadsIsoTextsAndKeepsTheirZone)
{
    const auto utc = recordDateTime({{"t", "2026-03-01T09:15:00Z"}}, "t");
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ(utc->timeSpec(), Qt::UTC);
    EXPECT_EQ(dateTimeJson(utc), "2026-03-01T09:15:00.000Z");

    const auto offset = recordDateTime({{"t", "2026-03-01T10:15:00+01:00"}}, "t");
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(dateTimeJson(offset), "2026-03-01T09:15:00.000Z");

    const auto local = recordDateTime({{"t", "2026-03-01"}}, "t");
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(dateTimeJson(local), "2026-03-01T00:00:00.000");

    // A day-first text, a number and an absent key each give an empty optional, and writing an
    // empty optional gives JSON null.
    EXPECT_FALSE(recordDateTime({{"t", "01/03/2026"}}, "t").has_value());
    EXPECT_FALSE(recordDateTime({{"t", 20260301}}, "t").has_value());
    EXPECT_FALSE(recordDateTime(Json::object(), "t").has_value());
    EXPECT_TRUE(dateTimeJson(std::nullopt).is_null());
}

TEST(RequiredRecordText, NamesTheRecordAndKeyInItsError)
{
    try {
        requiredRecordText({{"nom", 1}}, "nom", "Client");
        // Reached when nothing was thrown; without it the test would pass on a call that accepts
        // the number.
        FAIL() << "no error";
    } catch (const RecordError& error) {
        EXPECT_STREQ(error.what(), "Client.nom: expected a text, got number");
    }
}

// A moment keeps its kind: UTC texts are written back with "Z", local ones without.
TEST(RecordReaders, DateTimeRoundTrip)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2026-01-14T08:30:00Z", "2026-01-14T08:30:00.000Z"},
        {"2026-01-14T08:30:00.123456Z", "2026-01-14T08:30:00.123Z"},
        {"2026-01-14T10:30:00+02:00", "2026-01-14T08:30:00.000Z"},
        {"2026-01-14T08:30:00-01:00", "2026-01-14T09:30:00.000Z"},
        {"2026-01-14 08:30", "2026-01-14T08:30:00.000"},
        {"2026-01-14", "2026-01-14T00:00:00.000"},
    };
    for (const auto& [text, written] : cases) {
        const auto moment = recordDateTimeValue(text);
        ASSERT_TRUE(moment) << text;
        EXPECT_EQ(recordDateTimeText(*moment), written) << text;
    }
    for (const Json& bad : {Json("yesterday"), Json(" "), Json(nullptr), Json(20260114)})
        EXPECT_FALSE(recordDateTimeValue(bad)) << bad.dump();
}

TEST(RecordReaders, WithoutNullsKeepsOrderAndEmptyTexts)
{
    const Json map = {{"b", 1}, {"a", nullptr}, {"c", ""}, {"d", nullptr}, {"e", false}};
    EXPECT_EQ(withoutNulls(map).dump(), R"({"b":1,"c":"","e":false})");
}

// The record's own non-null copy wins, whatever its kind; a null or absent one
// gives way to the embedded record's, and an embedded value that is no map gives nothing.
TEST(RecordReaders, OwnFieldBeforeTheEmbeddedRecords)
{
    const Json nested = {{"id", 7}, {"nom", "Caisse A"}};
    struct Case {
        Json map;
        Json nested;
        Json expected;
    };
    // Zero and an empty text count as present and beat the nested id 7. A null caisse_id moves on
    // to the next key, so caisseId gives 5 before the nested record is asked. In the last row the
    // first argument is no map, which is treated like a map without the keys.
    const std::vector<Case> cases = {
        {{{"caisse_id", 3}}, nested, 3},
        {{{"caisse_id", 0}}, nested, 0},
        {{{"caisse_id", ""}}, nested, ""},
        {{{"caisse_id", nullptr}, {"caisseId", 5}}, nested, 5},
        {{{"caisse_id", nullptr}}, nested, 7},
        {Json::object(), nested, 7},
        {Json::object(), "Caisse A", nullptr},
        {Json::object(), Json::object(), nullptr},
        {"not a map", nested, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ownOrNested(c.map, {"caisse_id", "caisseId"}, c.nested, "id"), c.expected) << c.map.dump();

    // A whole float keeps its decimal, so 12.0 and 12 give different texts.
    EXPECT_EQ(optionalValueText(Json(12.0)), std::optional<std::string>("12.0"));
    EXPECT_EQ(optionalValueText(Json(12)), std::optional<std::string>("12"));
    EXPECT_EQ(optionalValueText(Json("")), std::optional<std::string>(""));
    EXPECT_EQ(optionalValueText(Json(nullptr)), std::nullopt);
}

} // namespace
