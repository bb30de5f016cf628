/*
 * Pins how StockMovement::fromJson decides which product a movement belongs to when several keys
 * may name it, and which events it logs on the way. Explicit UUID keys, the embedded product and
 * the resolved keys are weighed against each other into productKeyCandidate, while the numeric id
 * is looked up on its own. Logged events pile up within a test, so an expected list covers each
 * fromJson call made before it. The last test closes the circle by reading back what toJson wrote.
 */
#include "models/stock_movement.h"

#include "core/values/record_error.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

namespace {

using testsupport::keysOf;

constexpr auto kProductUuid = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
// The same UUID as kProductUuid in upper case. Reading lower-cases UUIDs, so tests feed this form
// and expect the other.
constexpr auto kUpperProductUuid = "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B";
constexpr auto kOtherProductUuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr auto kMovementUuid = "11111111-2222-4333-8444-555555555555";

using Codes = std::vector<std::string>;

TEST(StockMovementFromJson, TakesAValidExplicitUuidSilently)
{
    const StockMovement movement = StockMovement::fromJson({{"id", 4}, {"produit_uuid", kUpperProductUuid}});
    EXPECT_EQ(movement.productKeyCandidate, kProductUuid);
    // The input holds no resolved key; the field is filled from the explicit UUID.
    EXPECT_EQ(movement.productUuidResolved, kProductUuid);
    EXPECT_TRUE(testsupport::loggedEventCodes().empty());
}

// The first explicit key that is valid wins; an invalid produit_uuid falls through.
TEST(StockMovementFromJson, FallsThroughAnInvalidProduitUuid)
{
    const StockMovement movement = StockMovement::fromJson({{"produit_uuid", "abc"}, {"product_uuid", kProductUuid}});
    EXPECT_EQ(movement.productKeyCandidate, kProductUuid);
    EXPECT_TRUE(testsupport::loggedEventCodes().empty());
}

TEST(StockMovementFromJson, ExplicitUuidOverridesAContradictingResolvedUuid)
{
    // A valid produit_uuid that contradicts the resolved UUID is logged as CORRUPTED_PRODUCT_UUID.
    // When the explicit UUID is found under another key or in the embedded product, the event is
    // INCONSISTENT_MOVEMENT_PRODUCT_UUID instead, as a later test shows.
    const Json input = {{"id", 9}, {"mouvement_uuid", kMovementUuid}, {"produit_uuid", kProductUuid},
                        {"product_uuid_resolved", kOtherProductUuid}, {"api_token", "secret-value"}};
    const StockMovement movement = StockMovement::fromJson(input);
    EXPECT_EQ(movement.productKeyCandidate, kProductUuid);
    const auto events = testsupport::loggedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "CORRUPTED_PRODUCT_UUID");
    EXPECT_EQ(events[0]["source"], "StockMovement.fromJson");
    EXPECT_EQ(events[0]["movement_id"], 9);
    EXPECT_EQ(events[0]["movement_uuid"], kMovementUuid);
    // resolved_uuid is the value that lost and expected_uuid the one kept, so the event shows both
    // sides of the conflict.
    EXPECT_EQ(events[0]["resolved_uuid"], kOtherProductUuid);
    EXPECT_EQ(events[0]["expected_uuid"], kProductUuid);
    EXPECT_EQ(events[0]["payload_sample"]["produit_uuid"], kProductUuid);
    // The sample is outside input and goes through the log sanitiser.
    EXPECT_EQ(events[0]["payload_sample"]["api_token"], "<<REDACTED>>");
    EXPECT_TRUE(events[0].contains("timestamp"));
}

// A resolved UUID equal to the movement's own UUID is a leftover of a faulty pass.
TEST(StockMovementFromJson, DropsASelfReferencingResolvedUuid)
{
    const StockMovement movement =
        StockMovement::fromJson({{"mouvement_uuid", kMovementUuid}, {"product_uuid_resolved", kMovementUuid}});
    // Once the resolved UUID is dropped nothing else names the product. The candidate is then an
    // empty text while the resolved field is an empty optional, and a second event reports the
    // missing key.
    EXPECT_EQ(movement.productKeyCandidate, "");
    EXPECT_EQ(movement.productUuidResolved, std::nullopt);
    EXPECT_EQ(testsupport::loggedEventCodes(), (Codes{"INVALID_MOVEMENT_PRODUCT_UUID", "MISSING_CANONICAL_PRODUCT_UUID"}));
    const auto events = testsupport::loggedEvents();
    EXPECT_EQ(events[0]["invalid_resolved_uuid"], kMovementUuid);
    // The event keeps its entity_uuid entry even though the input had none, with an empty text as
    // its value.
    EXPECT_EQ(events[0]["entity_uuid"], "");
    EXPECT_EQ(events[1]["product_id"], "");
}

// The entity UUID counts as the movement's own too; the replacement is the
// explicit field, where an invalid produit_uuid does not fall through.
TEST(StockMovementFromJson, DropsAResolvedUuidEqualToTheEntityUuid)
{
    // entityUuid comes in upper case and still matches the lower-case resolved UUID, so the two
    // are compared in normalised form. The candidate is then found under product_uuid, which is
    // why no missing-key event follows.
    const StockMovement movement = StockMovement::fromJson(
        {{"entityUuid", kUpperProductUuid}, {"produit_uuid_resolved", kProductUuid}, {"produit_uuid", "abc"}, {"product_uuid", kOtherProductUuid}});
    EXPECT_EQ(movement.productKeyCandidate, kOtherProductUuid);
    EXPECT_EQ(testsupport::loggedEventCodes(), (Codes{"INVALID_MOVEMENT_PRODUCT_UUID"}));
    EXPECT_EQ(testsupport::loggedEvents()[0]["entity_uuid"], kProductUuid);
}

// The explicit UUID found by falling through (or in the embedded product) wins
// over a different resolved UUID, and the disagreement is logged.
TEST(StockMovementFromJson, LogsAResolvedUuidThatDisagreesWithTheExplicitOne)
{
    const StockMovement fallThrough = StockMovement::fromJson(
        {{"produit_uuid", "abc"}, {"product_uuid", kProductUuid}, {"productUuidResolved", kOtherProductUuid}});
    EXPECT_EQ(fallThrough.productKeyCandidate, kProductUuid);
    const StockMovement embedded = StockMovement::fromJson(
        {{"produit", {{"id", 3}, {"produit_uuid", kProductUuid}}}, {"product_uuid_resolved", kOtherProductUuid}});
    EXPECT_EQ(embedded.productKeyCandidate, kProductUuid);
    // One event for each of the two movements, in the order they were read; the first belongs to
    // fallThrough.
    EXPECT_EQ(testsupport::loggedEventCodes(),
              (Codes{"INCONSISTENT_MOVEMENT_PRODUCT_UUID", "INCONSISTENT_MOVEMENT_PRODUCT_UUID"}));
    const Json event = testsupport::loggedEvents()[0];
    EXPECT_EQ(event["explicit_uuid"], kProductUuid);
    EXPECT_EQ(event["resolved_uuid"], kOtherProductUuid);
}

TEST(StockMovementFromJson, UsesAValidResolvedUuidWhenNothingElseNamesTheProduct)
{
    const StockMovement movement = StockMovement::fromJson({{"produit_uuid_resolved", kUpperProductUuid}});
    EXPECT_EQ(movement.productKeyCandidate, kProductUuid);
    EXPECT_TRUE(testsupport::loggedEventCodes().empty());
}

// Only an embedded product with a valid UUID is kept; the product id comes from
// the first key holding a whole number above 0.
TEST(StockMovementFromJson, ReadsTheEmbeddedProductAndItsId)
{
    // Without a UUID the product is dropped, but its id 5 survives in produitId, and the
    // missing-key event carries that id as text.
    const StockMovement noUuid = StockMovement::fromJson({{"produit", {{"id", 5}, {"nom", "Sucre"}}}});
    EXPECT_FALSE(noUuid.produit.has_value());
    EXPECT_EQ(noUuid.produitId, 5);
    EXPECT_EQ(testsupport::loggedEvents().back()["product_id"], "5");

    // Inside an embedded product entity_uuid counts as its UUID, so produit_uuid is not needed
    // there.
    const StockMovement kept = StockMovement::fromJson({{"produit", {{"nom", "Sucre"}, {"entity_uuid", kProductUuid}}}});
    ASSERT_TRUE(kept.produit.has_value());
    EXPECT_EQ(kept.produit->nom(), "Sucre");
    EXPECT_EQ(kept.productKeyCandidate, kProductUuid);

    // An id of 0 is passed over for product_id 8, and -3 for server_id, whose text is trimmed to
    // 9. The text 7 is accepted, yet the float 7.0 is not, although its value is whole. An
    // embedded product without an id does not block produit_id, so 6 is found.
    const std::vector<std::pair<Json, std::optional<std::int64_t>>> ids = {
        {{{"produit", 12}}, 12},
        {{{"produit_id", "7"}}, 7},
        {{{"produit_id", 0}, {"product_id", 8}}, 8},
        {{{"produit_id", 7.0}}, std::nullopt},
        {{{"produit_id", -3}, {"server_id", " 9 "}}, 9},
        {{{"produit", {{"code", "X"}}}, {"produit_id", 6}}, 6},
        {Json::object(), std::nullopt},
    };
    for (const auto& [input, expected] : ids)
        EXPECT_EQ(StockMovement::fromJson(input).produitId, expected) << input.dump();
}

TEST(StockMovementFromJson, RefusesAnEmbeddedProductWithANonTextName)
{
    // This product has no UUID and would not be kept, yet its numeric name still throws: the map
    // is read as a product all the same.
    EXPECT_THROW(StockMovement::fromJson({{"produit", {{"nom", 3}}}}), RecordError);
}

TEST(StockMovementFromJson, ReadsNumbersAndTextsLeniently)
{
    // A decimal comma is understood, so 2,5 gives 2.5, while the unreadable x becomes 0 without an
    // error. The movement's UUID may also come under the plain key uuid, and a numeric reference
    // is turned into text.
    const StockMovement movement = StockMovement::fromJson(
        {{"quantite", "2,5"}, {"stock_avant", 10}, {"stock_apres", "x"}, {"type", "ENTREE"},
         {"uuid", " ABC "}, {"date_mouvement", "2026-01-15T10:00:00Z"}, {"reference", 12}});
    EXPECT_DOUBLE_EQ(movement.quantite, 2.5);
    EXPECT_DOUBLE_EQ(movement.stockAvant, 10);
    EXPECT_DOUBLE_EQ(movement.stockApres, 0);
    EXPECT_EQ(movement.type, "ENTREE");
    EXPECT_EQ(movement.mouvementUuid, " ABC "); // as received
    EXPECT_EQ(movement.reference, "12");
    ASSERT_TRUE(movement.dateMouvement.has_value());
    EXPECT_EQ(movement.dateMouvement->toUTC(), QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC));

    const StockMovement empty = StockMovement::fromJson(Json::object());
    EXPECT_DOUBLE_EQ(empty.quantite, 0);
    EXPECT_EQ(empty.type, "");
    EXPECT_FALSE(empty.dateMouvement.has_value());
}

// The product id goes under three keys; the UUID under the two resolved keys only.
TEST(StockMovementToJson, WritesEveryKeyInOrder)
{
    // With only an id known, produit is written as the bare number 12 and not as a map. Unknown
    // UUIDs are written as null, so the list of keys stays the same whatever is missing.
    const Json byId = StockMovement::fromJson({{"produit", 12}}).toJson();
    EXPECT_EQ(keysOf(byId), (std::vector<std::string>{"id", "date_mouvement", "produit", "produit_id", "product_id",
                                                      "product_uuid_resolved", "produit_uuid_resolved", "type",
                                                      "quantite", "stock_avant", "stock_apres", "reference", "motif",
                                                      "mouvement_uuid"}));
    EXPECT_EQ(byId["produit"], 12);
    EXPECT_EQ(byId["produit_id"], 12);
    EXPECT_EQ(byId["product_id"], 12);
    EXPECT_TRUE(byId["product_uuid_resolved"].is_null());
    // Compared as text because a JSON number comparison treats 0 and 0.0 as equal; the quantity
    // must stay a float in the output.
    EXPECT_EQ(byId["quantite"].dump(), "0.0");

    const Json input = {{"id", 3}, {"produit", {{"id", 44}, {"nom", "Sucre"}, {"produit_uuid", kProductUuid}}},
                        {"type", "VENTE"}, {"quantite", 2}, {"mouvement_uuid", kMovementUuid},
                        {"date_mouvement", "2026-01-15T10:00:00.000Z"}, {"produit_uuid", kProductUuid}};
    const Json written = StockMovement::fromJson(input).toJson();
    EXPECT_EQ(written["produit"]["nom"], "Sucre");
    EXPECT_EQ(written["produit_id"], 44);
    EXPECT_EQ(written["product_id"], 44);
    EXPECT_EQ(written["product_uuid_resolved"], kProductUuid);
    EXPECT_EQ(written["produit_uuid_resolved"], kProductUuid);
    EXPECT_EQ(written["date_mouvement"], "2026-01-15T10:00:00.000Z");
    EXPECT_EQ(written["quantite"].dump(), "2.0");
    // The explicit key is not written, so a later read has to find the product through the
    // embedded map and the resolved keys.
    EXPECT_FALSE(written.contains("produit_uuid"));
    // Read back from its own map, the movement finds the same product without complaint.
    const StockMovement again = StockMovement::fromJson(written);
    EXPECT_EQ(again.productKeyCandidate, kProductUuid);
    EXPECT_EQ(again.toJson(), written);
    // Converting a movement to Json directly must give the same map as calling toJson.
    EXPECT_EQ(Json(again), written);
    // Only the movement known by its id alone lacked a product key.
    EXPECT_EQ(testsupport::loggedEventCodes(), (Codes{"MISSING_CANONICAL_PRODUCT_UUID"}));
}

} // namespace
