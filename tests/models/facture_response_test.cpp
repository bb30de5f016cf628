/*
 * Checks how the answer to a sale is unpacked. The sale may sit under `data`, under `facture` or
 * at the root, and the id must be an integer that fits, otherwise RecordError is raised.
 */
#include "models/facture_response.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

TEST(FactureResponse, LocalTicketHasNoServerId)
{
    // The `local_id` 8 must not pass for a server id, so the id stays 0; `raw` keeps the whole
    // answer, including that key.
    const Json ticket = {{"data", {{"numero", "LOCAL-20240501-0001"}, {"total", "10.00"}}}, {"local_id", 8}};
    const FactureResponse r = FactureResponse::fromJson(ticket);
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(r.numero, "LOCAL-20240501-0001");
    EXPECT_EQ(r.raw, ticket);
}

// The number falls back to the root when the sale object has none.
TEST(FactureResponse, FindsTheSaleObjectAndTheNumber)
{
    const FactureResponse synced = FactureResponse::fromJson({{"data", {{"id", 41}}}, {"numero", "F-41"}});
    EXPECT_EQ(synced.id, 41);
    EXPECT_EQ(synced.numero, "F-41");

    // A `data` that is a list is not taken as the sale, so the id 7 comes from the root.
    const FactureResponse rootSale = FactureResponse::fromJson({{"data", {1, 2}}, {"id", 7}});
    EXPECT_EQ(rootSale.id, 7);
    EXPECT_EQ(rootSale.numero, "");

    const FactureResponse wrapped = FactureResponse::fromJson({{"facture", {{"id", 9}, {"numero", "F-9"}}}});
    EXPECT_EQ(wrapped.id, 9);
    EXPECT_EQ(wrapped.numero, "F-9");
}

TEST(FactureResponse, WrongTypesFail)
{
    // Nothing is converted here: the text "41" and the floating-point 41.0 both fail.
    EXPECT_THROW(FactureResponse::fromJson({{"data", {{"id", "41"}}}}), RecordError);
    EXPECT_THROW(FactureResponse::fromJson({{"data", {{"id", 41.0}}}}), RecordError);
    EXPECT_THROW(FactureResponse::fromJson({{"data", {{"id", 41}, {"numero", 41}}}}), RecordError);
    // This value is the largest unsigned 64-bit integer and exceeds the signed 64-bit range.
    EXPECT_THROW(FactureResponse::fromJson({{"id", 18446744073709551615ULL}}), RecordError);
}

} // namespace
