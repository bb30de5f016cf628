/*
 * Reads expense categories and checks the key that identifies them, their active flag and their
 * written form. The stable key carries a prefix for its source, which keeps an id of 9 apart from
 * a name "9".
 */
#include "models/depense_categorie.h"

#include <gtest/gtest.h>

namespace {

TEST(DepenseCategorie, StableKeyPrefersUuidThenIdThenName)
{
    // The uuid and the name are trimmed and lowercased, so "  ABC-1 " gives "uuid:abc-1". A blank
    // uuid and an id of 0 count as missing, which lets the third case reach the name.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"depense_categorie_uuid", "  ABC-1 "}, {"id", 9}}, "uuid:abc-1"},
        {{{"id", 9}, {"nom", "Loyer"}}, "id:9"},
        {{{"depense_categorie_uuid", "   "}, {"id", 0}, {"nom", "  Loyer "}}, "name:loyer"},
        {{{"entity_uuid", "E-2"}}, "uuid:e-2"},
    };
    for (const auto& [payload, key] : cases)
        EXPECT_EQ(DepenseCategorie::fromJson(payload).stableKey(), key) << payload.dump();
}

TEST(DepenseCategorie, HasUuidIgnoresBlanks)
{
    EXPECT_FALSE(DepenseCategorie::fromJson({{"depense_categorie_uuid", "  "}}).hasUuid());
    EXPECT_FALSE(DepenseCategorie::fromJson(Json::object()).hasUuid());
    EXPECT_TRUE(DepenseCategorie::fromJson({{"depense_categorie_uuid", "c-1"}}).hasUuid());
}

// Only true, the number 1 and the text "1" make a category active.
TEST(DepenseCategorie, ActiveAcceptsTrueAndTheTextOne)
{
    // The floating-point 1.0 is refused although it equals 1, so the JSON number type matters
    // here.
    const std::vector<std::pair<Json, bool>> cases = {
        {true, true}, {1, true}, {"1", true}, {1.0, false}, {"true", false},
        {false, false}, {0, false}, {nullptr, false},
    };
    for (const auto& [value, active] : cases)
        EXPECT_EQ(DepenseCategorie::fromJson({{"active", value}}).active, active) << value.dump();
    EXPECT_FALSE(DepenseCategorie::fromJson(Json::object()).active);
}

TEST(DepenseCategorie, WriterDropsNullsInItsKeyOrder)
{
    // The input mixes forms: a numeric name becomes the text "12", "1" becomes true and
    // `syncVersion` is written as `sync_version`. The null description leaves no key behind.
    const Json payload = {
        {"depense_categorie_uuid", "c-1"}, {"nom", 12}, {"active", "1"}, {"syncVersion", 2}, {"description", nullptr},
    };
    const DepenseCategorie c = DepenseCategorie::fromJson(payload);
    EXPECT_EQ(c.nom, "12");
    EXPECT_EQ(c.toJson().dump(), R"({"id":0,"depense_categorie_uuid":"c-1","entity_uuid":"c-1","nom":"12",)"
                                 R"("active":true,"sync_version":2})");
}

} // namespace
