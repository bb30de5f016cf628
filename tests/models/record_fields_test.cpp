/*
 * Two small tables of record values are pushed through the readers and compared with the exact
 * text that is written back.
 */
#include "models/record_fields.h"

#include <gtest/gtest.h>

namespace {

// A moment keeps its kind: UTC texts are written back with "Z", local ones without.
TEST(RecordFields, DateTimeRoundTrip)
{
    // Offsets are folded into UTC, so 10:30 at +02:00 becomes 08:30 with Z, and digits past the
    // milliseconds are cut: .123456 gives .123.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2026-01-14T08:30:00Z", "2026-01-14T08:30:00.000Z"},
        {"2026-01-14T08:30:00.123456Z", "2026-01-14T08:30:00.123Z"},
        {"2026-01-14T10:30:00+02:00", "2026-01-14T08:30:00.000Z"},
        {"2026-01-14T08:30:00-01:00", "2026-01-14T09:30:00.000Z"},
        {"2026-01-14 08:30", "2026-01-14T08:30:00.000"},
        {"2026-01-14", "2026-01-14T00:00:00.000"},
    };
    for (const auto& [text, written] : cases) {
        const auto moment = readRecordDateTime(text);
        ASSERT_TRUE(moment) << text;
        EXPECT_EQ(recordDateTimeText(*moment), written) << text;
    }
    // 20260114 is a number, not a text, so it is refused however much its digits resemble a date.
    for (const Json& bad : {Json("yesterday"), Json(" "), Json(nullptr), Json(20260114)})
        EXPECT_FALSE(readRecordDateTime(bad)) << bad.dump();
}

TEST(RecordFields, WithoutNullsKeepsOrderAndEmptyTexts)
{
    const Json map = {{"b", 1}, {"a", nullptr}, {"c", ""}, {"d", nullptr}, {"e", false}};
    EXPECT_EQ(withoutNulls(map).dump(), R"({"b":1,"c":"","e":false})");
}

} // namespace
