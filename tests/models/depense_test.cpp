#include "models/depense.h"

#include <gtest/gtest.h>

namespace {

// A flat payload without the optional texts gets the defaults, and the writer
// keeps the empty texts while dropping the nulls.
TEST(Depense, DefaultsAndWriterDropsNullsButKeepsEmptyTexts)
{
    const Depense d = Depense::fromJson({{"depense_uuid", "d-1"}, {"beneficiaire", nullptr}});
    EXPECT_EQ(d.statut, "BROUILLON");
    EXPECT_EQ(d.montant, "0");
    EXPECT_EQ(d.reference, "");
    EXPECT_EQ(d.motif, "");

    const Json out = d.toJson();
    EXPECT_FALSE(out.contains("beneficiaire"));
    EXPECT_FALSE(out.contains("caisse_id"));
    EXPECT_EQ(out.at("reference"), "");
    EXPECT_EQ(out.at("motif"), "");
    EXPECT_EQ(out.at("date_depense"), "");
    EXPECT_EQ(out.at("entity_uuid"), "d-1");
    for (const auto& [key, value] : out.items())
        EXPECT_FALSE(value.is_null()) << key;
    EXPECT_EQ(out.dump(), R"({"id":0,"depense_uuid":"d-1","entity_uuid":"d-1","reference":"",)"
                          R"("date_depense":"","montant":"0","statut":"BROUILLON","motif":""})");
}

TEST(Depense, WithoutUuidWritesNeitherUuidKey)
{
    const Json out = Depense::fromJson(Json::object()).toJson();
    EXPECT_FALSE(out.contains("depense_uuid"));
    EXPECT_FALSE(out.contains("entity_uuid"));
}

// A server answer nests the category and the register; flat keys win over them.
TEST(Depense, ReadsNestedCategoryAndRegisterBehindFlatKeys)
{
    const Json answer = {
        {"id", "15"},
        {"categorie", {{"id", 4}, {"nom", "Transport"}, {"depense_categorie_uuid", "cat-4"}}},
        {"caisse", {{"id", 2}, {"nom", "Caisse B"}, {"caisse_uuid", "cs-2"}}},
        {"caisse_nom", "Caisse principale"},
        {"montant", 1500.5},
        {"created_at", "2024-05-01 10:00:00"},
        {"version", "3"},
    };
    const Depense d = Depense::fromJson(answer);
    EXPECT_EQ(d.id, 15);
    EXPECT_EQ(d.depenseCategorieId, 4);
    EXPECT_EQ(d.categorieNom, "Transport");
    EXPECT_EQ(d.depenseCategorieUuid, "cat-4");
    EXPECT_EQ(d.caisseId, 2);
    EXPECT_EQ(d.caisseUuid, "cs-2");
    EXPECT_EQ(d.caisseNom, "Caisse principale");
    EXPECT_EQ(d.montant, "1500.5");
    EXPECT_EQ(d.dateDepense, "2024-05-01 10:00:00");
    EXPECT_EQ(d.createdAt, "2024-05-01 10:00:00");
    EXPECT_EQ(d.syncVersion, 3);
}

// A present flat id that is not a number does not fall through to the nested one.
TEST(Depense, UnreadableFlatIdDoesNotFallBackToNestedId)
{
    const Depense d = Depense::fromJson({{"caisse_id", "abc"}, {"caisse", {{"id", 2}}}, {"categorie", "Transport"}});
    EXPECT_EQ(d.caisseId, std::nullopt);
    EXPECT_EQ(d.categorieNom, std::nullopt);
}

TEST(Depense, CopyWithReplacesOnlyTheGivenName)
{
    const Depense d = Depense::fromJson({{"categorie_nom", "Loyer"}, {"caisse_nom", "A"}, {"montant", "10"}});
    const Depense copy = d.copyWith(std::string("B"), std::nullopt);
    EXPECT_EQ(copy.caisseNom, "B");
    EXPECT_EQ(copy.categorieNom, "Loyer");
    EXPECT_EQ(copy.montant, "10");
}

} // namespace
