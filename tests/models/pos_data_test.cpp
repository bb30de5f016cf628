/*
 * Tests the bundle of products, clients and registers kept for the point of sale, both read and
 * written. Missing lists become empty, but a list of the wrong shape or one bad entry makes
 * fromJson throw RecordError, so no partial bundle is returned.
 */
#include "models/pos_data.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

TEST(PosData, EmptyMapRoundTrip)
{
    const PosData data = PosData::fromJson(Json::object());
    EXPECT_TRUE(data.produits.empty());
    EXPECT_TRUE(data.clients.empty());
    EXPECT_TRUE(data.caisses.empty());
    EXPECT_EQ(data.lastPosFacture, std::nullopt);
    // Comparing the text fixes the key order too. The missing last invoice is written as null, not
    // left out.
    EXPECT_EQ(data.toJson().dump(), R"({"produits":[],"clients":[],"caisses":[],"lastPosFacture":null})");
}

TEST(PosData, KeepsEntriesInOrder)
{
    // The number 12 is accepted for the last invoice, but held and written back as the text "12".
    const Json cache = {
        {"produits", {{{"nom", "Savon"}}, {{"nom", "Riz"}}}},
        {"clients", {{{"nom", "Awa"}}}},
        {"caisses", Json::array()},
        {"lastPosFacture", 12},
    };
    const PosData data = PosData::fromJson(cache);
    ASSERT_EQ(data.produits.size(), 2u);
    EXPECT_EQ(data.produits[1].nom(), "Riz");
    EXPECT_EQ(data.clients[0].nom, "Awa");
    EXPECT_EQ(data.lastPosFacture, "12");
    // Each entry is written in its record's own form.
    EXPECT_EQ(data.toJson().at("produits")[1], data.produits[1].toJson());
    EXPECT_EQ(data.toJson().at("lastPosFacture"), "12");
}

TEST(PosData, MalformedListsFail)
{
    // A map, a text entry and a number each fail; none is quietly treated as an empty list.
    EXPECT_THROW(PosData::fromJson({{"produits", Json::object()}}), RecordError);
    EXPECT_THROW(PosData::fromJson({{"clients", {"Awa"}}}), RecordError);
    EXPECT_THROW(PosData::fromJson({{"caisses", 3}}), RecordError);
    // An entry that fails to read fails the whole bundle.
    EXPECT_THROW(PosData::fromJson({{"clients", {{{"nom", 5}}}}}), RecordError);
}

} // namespace
