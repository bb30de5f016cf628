#include "core/db/packed_movement_fact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

StockMovementFact sampleFact()
{
    StockMovementFact fact;
    fact.localId = "movement-7";
    fact.movementUuid = "pos:sale:8a1cbad9-7a2c-427d-833f-59bbf07c0819:produit:cf275a4e-4b7c-4fa9-8f93-a11322799dda";
    fact.saleMovementUuid = fact.movementUuid;
    fact.saleLocalId = "LOCAL-1705134900450";
    fact.saleUuid = "LOCAL-1705134900450";
    fact.reference = "";
    fact.motif = std::string(300, 'm'); // a length past one byte of count
    fact.quantity = -2.5;
    fact.type = "VENTE";
    fact.date = "2024-01-13T08:35:00.450Z";
    fact.stockAvant = 67;
    fact.stockApres = 1e300;
    fact.storedProduct = "cf275a4e-4b7c-4fa9-8f93-a11322799dda";
    return fact;
}

Json fieldsOf(const StockMovementFactView& view)
{
    const StockMovementFact fact = view.owned();
    return Json{{"local_id", fact.localId}, {"movement_uuid", fact.movementUuid},
                {"sale_movement_uuid", fact.saleMovementUuid}, {"sale_local_id", fact.saleLocalId},
                {"sale_uuid", fact.saleUuid}, {"reference", fact.reference ? Json(*fact.reference) : Json()},
                {"motif", fact.motif ? Json(*fact.motif) : Json()}, {"quantity", fact.quantity},
                {"type", fact.type}, {"date", fact.date}, {"stock_avant", fact.stockAvant},
                {"stock_apres", fact.stockApres}, {"stored_product", fact.storedProduct}};
}

// Every field reads back as packed: texts repeating an earlier one, an empty
// text apart from an absent one, long texts, each kind of date.
TEST(PackedMovementFact, ReadsBackEveryField)
{
    std::vector<StockMovementFact> facts(4, sampleFact());
    facts[1].reference.reset();
    facts[1].motif = "";
    facts[1].date = Json(-5);
    facts[2].date = Json(1.5);
    facts[2].localId = "";
    facts[2].saleUuid = "";
    facts[3].date = Json{{"odd", true}};
    facts[3].type = facts[3].storedProduct;
    for (const StockMovementFact& fact : facts) {
        const std::string packed = PackedMovementFact::pack(fact);
        StockMovementFactView view;
        ASSERT_TRUE(PackedMovementFact::unpack(packed, view)) << fact.date.dump();
        TextArena texts;
        EXPECT_EQ(fieldsOf(view), fieldsOf(StockMovementFactView::kept(fact, texts))) << fact.date.dump();
        EXPECT_EQ(view.owned().date, fact.date);
        EXPECT_EQ(view.reference.has_value(), fact.reference.has_value());
    }
}

// A text repeating an earlier one of the fact is stored once.
TEST(PackedMovementFact, StoresARepeatedTextOnce)
{
    StockMovementFact apart = sampleFact();
    apart.saleMovementUuid = std::string(apart.movementUuid.size(), 'x');
    EXPECT_LE(PackedMovementFact::pack(sampleFact()).size() + apart.movementUuid.size(),
              PackedMovementFact::pack(apart).size());
}

// Anything else than what pack() wrote is refused, never read past its end:
// each shortened copy, a byte too many, another format, an unknown date
// kind, a text naming a later one.
TEST(PackedMovementFact, RefusesWhatItDidNotWrite)
{
    const std::string packed = PackedMovementFact::pack(sampleFact());
    StockMovementFactView view;
    for (std::size_t size = 0; size < packed.size(); ++size)
        EXPECT_FALSE(PackedMovementFact::unpack(std::string_view(packed).substr(0, size), view)) << size;
    EXPECT_FALSE(PackedMovementFact::unpack(packed + '\0', view));
    std::string other = packed;
    other[0] = 2;
    EXPECT_FALSE(PackedMovementFact::unpack(other, view));
    other = packed;
    other[1] = 5;
    EXPECT_FALSE(PackedMovementFact::unpack(other, view));
    // The local id (the first text, after the format, the date kind and the
    // three numbers of a fact dated by a text) naming itself.
    other = packed;
    other[2 + 3 * 8] = 1;
    EXPECT_FALSE(PackedMovementFact::unpack(other, view));
}

} // namespace
