#include "core/cache/movement_validation.h"

#include "core/cache/canonical_product_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

Produit product(const std::string& code, const std::string& uuid)
{
    Produit::Fields fields;
    fields.code = code;
    fields.nom = "Produit " + code;
    fields.produitUuid = uuid;
    return Produit(fields);
}

// Movements spread over several chunks of the judging: uuids met again far
// apart in another case or between blanks, no uuid, blank uuids, unknown
// products, a product found through its code and name, quantities at or
// below 0 (an adjustment to 0 counts).
std::vector<StockMovement> mixedMovements(std::uint32_t seed, int count, const std::vector<std::string>& products)
{
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<StockMovement> out;
    for (int i = 0; i < count; ++i) {
        StockMovement m;
        m.id = i + 1;
        const int uuid = pick(count / 2 + 1);
        switch (pick(8)) {
        case 0:
            m.mouvementUuid = " MVT-" + std::to_string(uuid) + "\t";
            break;
        case 1:
            break;
        case 2:
            m.mouvementUuid = "   ";
            break;
        default:
            m.mouvementUuid = "mvt-" + std::to_string(uuid);
        }
        m.productKeyCandidate = pick(9) == 0 ? "dddddddd-0000-4000-8000-00000000000d" : products[static_cast<std::size_t>(pick(3))];
        if (pick(3) != 0)
            m.productUuidResolved = pick(10) == 0 ? InternedText(" " + products[0] + " ") : m.productKeyCandidate;
        if (m.productKeyCandidate.str().starts_with("dddd") && pick(2) == 0)
            m.produit = product("RIZ", m.productKeyCandidate);
        m.type = pick(4) == 0 ? "AJUSTEMENT" : "ENTREE";
        m.quantite = pick(6) == 0 ? -pick(2) : pick(5);
        out.push_back(m);
    }
    return out;
}

// Judged in chunks on the thread pool, the movements keep what offering them
// one by one keeps: the same movements, in order, under the same products,
// remapped alike, with the same hashes.
TEST(MovementValidation, OfferAllKeepsWhatOfferingOneByOneKeeps)
{
    const std::vector<std::string> uuids = {"aaaaaaaa-0000-4000-8000-000000000001",
                                            "aaaaaaaa-0000-4000-8000-000000000002",
                                            "aaaaaaaa-0000-4000-8000-000000000003"};
    const std::vector<Produit> products = {product("SAV", uuids[0]), product("RIZ", uuids[1]), product("THE", uuids[2])};
    const CanonicalProductIndex index(products);
    for (const int count : {0, 5, 4096, 13000}) {
        SCOPED_TRACE(count);
        const std::vector<StockMovement> movements = mixedMovements(static_cast<std::uint32_t>(count + 3), count, uuids);
        MovementValidation one(index, products, movements.size());
        for (const StockMovement& movement : movements)
            one.offer(movement);
        MovementValidation all(index, products, movements.size());
        all.offerAll(movements);
        ASSERT_EQ(all.kept().size(), one.kept().size());
        bool remapped = false;
        for (std::size_t i = 0; i < one.kept().size(); ++i) {
            EXPECT_EQ(all.kept()[i].movement, one.kept()[i].movement);
            EXPECT_EQ(all.kept()[i].product, one.kept()[i].product);
            EXPECT_EQ(all.kept()[i].remapped, one.kept()[i].remapped);
            EXPECT_EQ(all.kept()[i].uuidHash, one.kept()[i].uuidHash);
            remapped = remapped || one.kept()[i].remapped;
        }
        if (count > 1000) {
            // The cases above were met: copies refused, a product remapped.
            EXPECT_LT(one.kept().size(), movements.size() / 2);
            EXPECT_TRUE(remapped);
        }
    }
}

} // namespace
