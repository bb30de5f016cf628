#include "models/facture.h"

#include <gtest/gtest.h>

namespace {

// Without a client map (absent, a text, or a map without a name) the sale is a walk-in one.
TEST(Facture, WalkInCustomerWithoutClientMap)
{
    const std::vector<Json> clients = {nullptr, "Jean", Json::object(), Json::array({"Jean"})};
    for (const Json& client : clients) {
        Json sale = {{"id", 3}};
        if (!client.is_null())
            sale["client"] = client;
        EXPECT_EQ(Facture::fromJson(sale).clientNom, "Client occasionnel") << client.dump();
    }
    EXPECT_EQ(Facture::fromJson({{"client", {{"nom", "Jean"}}}}).clientNom, "Jean");
}

TEST(Facture, DefaultsForAMissingListItemField)
{
    const Facture f = Facture::fromJson({{"id", "12"}, {"total", 1500}});
    EXPECT_EQ(f.id, 12);
    EXPECT_EQ(f.numero, "");
    EXPECT_EQ(f.dateFacture, "-");
    EXPECT_EQ(f.statut, "-");
    EXPECT_EQ(f.total, "1500");
    EXPECT_EQ(f.montantPaye, "0.00");
    EXPECT_EQ(f.resteAPayer, "0.00");
    EXPECT_EQ(f.observation, std::nullopt);
    EXPECT_EQ(Facture::fromJson({{"id", 12.0}}).id, 0);
}

// Cancelled by status in any letter case or by a deletion date under either key.
TEST(Facture, CancelledPayloads)
{
    const std::vector<std::pair<Json, bool>> cases = {
        {{{"statut", "ANNULEE"}}, true},
        {{{"statut", " annulee "}}, true},
        {{{"statut", "PAYEE"}}, false},
        {{{"deleted_at", "2026-12-01T10:00:00Z"}}, true},
        {{{"deleted_at", "  "}}, false},
        {{{"deleted_at", nullptr}, {"deletedAt", "2026-12-01"}}, true},
        {{{"deletedAt", 0}}, true},
        {Json::object(), false},
    };
    for (const auto& [payload, cancelled] : cases)
        EXPECT_EQ(Facture::isCancelledPayload(payload), cancelled) << payload.dump();
}

} // namespace
