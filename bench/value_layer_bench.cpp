/*
 * Measures two helpers on fixed input: stripping local ids from a sale with 20 lines, and
 * validating one product UUID.
 */
#include "core/db/record_identity.h"
#include "core/utils/product_id_utils.h"

#include <benchmark/benchmark.h>

namespace {

void BM_StripLocalIds(benchmark::State& state)
{
    Json sale = {{"sale_uuid", "u"}, {"client_id", 3}, {"lignes", Json::array()}};
    for (int i = 0; i < 20; ++i)
        sale["lignes"].push_back({{"produit_id", i}, {"produit_uuid", "p"}, {"quantite", 2}});
    // DoNotOptimize makes the unused result count as used, so the measured call is not removed.
    for (auto _ : state)
        benchmark::DoNotOptimize(record_identity::_stripLocalIds(sale));
}
BENCHMARK(BM_StripLocalIds);

void BM_ValidateProductUuid(benchmark::State& state)
{
    const std::string uuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    for (auto _ : state)
        benchmark::DoNotOptimize(validateProductUuid(uuid));
}
BENCHMARK(BM_ValidateProductUuid);

} // namespace
