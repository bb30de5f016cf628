/*
 * Checks that Dashboard::fromJson keeps the `kpis` map unchanged and validates the rest of the
 * answer. `lowStocks` must be well formed too, or the whole reading fails with RecordError.
 */
#include "models/dashboard.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

TEST(Dashboard, KeepsTheKeyFigures)
{
    const Json kpis = {{"ventes_jour", "1500.00"}, {"nb_factures", 12}};
    const Json answer = {{"data", {{"kpis", kpis}, {"lowStocks", {{{"code", "P1"}, {"nom", "Savon"}}}}}}};
    EXPECT_EQ(Dashboard::fromJson(answer).kpis, kpis);
    // An empty stock list is valid; a missing one is not.
    EXPECT_EQ(Dashboard::fromJson({{"data", {{"kpis", kpis}, {"lowStocks", Json::array()}}}}).kpis, kpis);
}

// A malformed answer fails so that the callers fall back to their next source.
TEST(Dashboard, MalformedAnswersFail)
{
    const Json kpis = Json::object();
    // The cases go from the outside in: no `data`, wrong `data`, missing or wrongly typed members,
    // then single stock entries. An entry needs a text `code` and a `nom`, so the number 12 fails.
    const std::vector<Json> answers = {
        Json::object(),
        {{"data", "x"}},
        {{"data", {{"kpis", kpis}}}},
        {{"data", {{"kpis", "x"}, {"lowStocks", Json::array()}}}},
        {{"data", {{"kpis", kpis}, {"lowStocks", Json::object()}}}},
        {{"data", {{"kpis", kpis}, {"lowStocks", {"P1"}}}}},
        {{"data", {{"kpis", kpis}, {"lowStocks", {{{"code", 12}, {"nom", "Savon"}}}}}}},
        {{"data", {{"kpis", kpis}, {"lowStocks", {{{"code", "P1"}}}}}}},
    };
    for (const Json& answer : answers)
        EXPECT_THROW(Dashboard::fromJson(answer), RecordError) << answer.dump();
}

} // namespace
