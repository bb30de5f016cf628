/*
 * Feeds JSON rows to SyncItem::fromMap, checks the fields that come out, and finally sends a full
 * row back through toMap. Rows meant to be read carry an object under `payload`, since the reader
 * throws RecordError without one and the key under test would never be reached. The cases share no
 * state and can run in any order.
 */
#include "core/values/sync_item.h"

#include "core/values/record_error.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::keysOf;

// A row with only an id and an empty payload reads with every default.
TEST(SyncItem, DefaultsForAbsentKeys)
{
    // The numeric id 7 is held as the text "7", so ids compare as texts whichever type the row
    // used.
    const SyncItem item = SyncItem::fromMap({{"id", 7}, {"payload", Json::object()}});
    EXPECT_EQ(item.id, "7");
    EXPECT_EQ(item.type, "");
    EXPECT_EQ(item.action, "");
    EXPECT_EQ(item.localId, "");
    EXPECT_EQ(item.createdAt, "");
    EXPECT_EQ(item.updatedAt, "");
    EXPECT_EQ(item.status, "pending");
    EXPECT_EQ(item.retries, 0);
    EXPECT_EQ(item.priority, 0);
    EXPECT_FALSE(item.availableAt);
    EXPECT_FALSE(item.entityUuid);
    EXPECT_FALSE(item.dependsOn);
    EXPECT_EQ(item.payload, Json::object());

    // Empty text stays empty text; null takes the default.
    const SyncItem blank = SyncItem::fromMap({{"status", ""}, {"entity_uuid", ""}, {"type", nullptr}, {"payload", Json::object()}});
    EXPECT_EQ(blank.status, "");
    // An optional without a value never equals a QString, so this also proves that the empty text
    // was kept and not turned into an absent value.
    EXPECT_EQ(blank.entityUuid, QString());
}

// `retries` prefers an integer `retry_count`, then `retries`, read leniently.
TEST(SyncItem, RetriesSource)
{
    struct Case {
        Json row;
        qint64 expected;
    };
    // The two keys differ in strictness: the text "2" under `retry_count` is passed over and the 5
    // in `retries` wins, while the text "3" under `retries` itself is converted to 3.
    const std::vector<Case> cases = {
        {{{"retry_count", 2}, {"retries", 5}}, 2},
        {{{"retry_count", "2"}, {"retries", 5}}, 5},
        {Json::object(), 0},
        {{{"retries", "3"}}, 3},
        {{{"retry_count", nullptr}, {"retries", 4}}, 4},
    };
    for (const Case& c : cases) {
        // The table rows hold just the keys under test; the payload that the reader requires goes
        // into a copy, because the case is const.
        Json row = c.row;
        row["payload"] = Json::object();
        EXPECT_EQ(SyncItem::fromMap(row).retries, c.expected) << c.row.dump();
    }
    EXPECT_EQ(SyncItem::fromMap({{"priority", "10"}, {"payload", Json::object()}}).priority, 10);
}

// `depends_on` as JSON text or as a list gives texts; anything else gives none.
TEST(SyncItem, DependenciesFromTextOrList)
{
    struct Case {
        Json value;
        std::optional<QStringList> expected;
    };
    // A text is parsed first and must then be a list: `{"a":1}` is valid JSON but still gives no
    // value. Numbers inside a list become texts, so `[1,2]` reads as "1" and "2".
    const std::vector<Case> cases = {
        {R"(["a","b"])", QStringList{"a", "b"}},
        {"[1,2]", QStringList{"1", "2"}},
        {R"({"a":1})", std::nullopt},
        {"not json", std::nullopt},
        {Json::array({"x", 3}), QStringList{"x", "3"}},
        {42, std::nullopt},
    };
    for (const Case& c : cases) {
        const SyncItem item = SyncItem::fromMap({{"depends_on", c.value}, {"payload", Json::object()}});
        EXPECT_EQ(item.dependsOn, c.expected) << c.value.dump();
    }
}

// A payload that is absent or not a map fails the reading.
TEST(SyncItem, PayloadMustBeAMap)
{
    EXPECT_THROW(SyncItem::fromMap({{"id", "s1"}}), RecordError);
    // A payload given as JSON text is refused, although `depends_on` accepts its list in that
    // form.
    EXPECT_THROW(SyncItem::fromMap({{"payload", "{}"}}), RecordError);
    EXPECT_THROW(SyncItem::fromMap(Json::array()), RecordError);
    EXPECT_NO_THROW(SyncItem::fromMap({{"payload", Json::object()}}));
}

// `toMap` writes the held values under their keys, `retries` without `retry_count`, dependencies as a list.
TEST(SyncItem, ToMapAfterFromMap)
{
    // `retries` 0 and `retry_count` 2 differ on purpose, so the 2 found in the output shows which
    // key was read.
    const Json row = {{"id", "s1"},           {"type", "sale"},        {"action", "create"},
                      {"local_id", "l1"},      {"entity_uuid", "u1"},   {"payload", {{"a", 1}}},
                      {"status", "pending"},   {"retries", 0},          {"retry_count", 2},
                      {"priority", 1},         {"created_at", "c"},     {"updated_at", "u"},
                      {"available_at", nullptr}, {"last_error", "E"},   {"depends_on", R"(["d"])"}};
    const Json map = SyncItem::fromMap(row).toMap();
    // Comparing whole vectors fixes the key order as well and fails on an extra key, so
    // `last_error` and `retry_count` from the row must not reappear.
    EXPECT_EQ(keysOf(map), (std::vector<std::string>{"id", "type", "action", "local_id", "payload", "status",
                                                     "retries", "created_at", "updated_at", "available_at",
                                                     "priority", "entity_uuid", "depends_on"}));
    EXPECT_EQ(map.at("retries"), 2);
    EXPECT_EQ(map.at("payload"), Json({{"a", 1}}));
    EXPECT_TRUE(map.at("available_at").is_null());
    EXPECT_EQ(map.at("entity_uuid"), "u1");
    EXPECT_EQ(map.at("depends_on"), Json({"d"}));
    // Absent dependencies are written as an explicit null; the key itself stays in the map.
    EXPECT_TRUE(SyncItem::fromMap({{"payload", Json::object()}}).toMap().at("depends_on").is_null());
}

} // namespace
