/*
 * Times two store fingerprints over the counter file: one limited to a list of resources, the
 * other global. Both benchmarks open the file, make one separately timed call, then sum the
 * duration of the repeated calls and report their mean. The first call has to come before the
 * loop, otherwise its setup cost would be mixed into that mean.
 */
#include "core/cache/trc_global_page_snapshot_store.h"
#include "core/cache/trc_stable_snapshot_store.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "support/counter_file.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using benchdata::runOnEventLoop;

// Reports the mean time of the measured calls; target at L: 300 ms.
void reportFingerprint(const char* name, double totalMs, benchmark::State& state)
{
    // Call it after the measuring loop, when the iteration count covers the summed calls: 1,200 ms
    // over 10 iterations gives 120 ms. At sizes other than L the figure is reported without a
    // target.
    benchdata::reportFigure(std::string(name) + " at " + benchdata::chosenScale().name,
                            totalMs / static_cast<double>(state.iterations()), "ms",
                            benchdata::chosenSizeIs(benchdata::CounterSize::L) ? std::optional<double>(300) : std::nullopt);
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The invoice list's fingerprint over its five resources. Target: 300 ms.
void BM_InvoiceResourcesFingerprint(benchmark::State& state)
{
    benchdata::openCounterFile();
    TrcStableSnapshotStore& store = TrcStableSnapshotStore::instance();
    const QStringList resources{QStringLiteral("sales"), QStringLiteral("paiements"), QStringLiteral("payments"),
                                QStringLiteral("caisse_movements"), QStringLiteral("cash_movements")};
    const auto start = std::chrono::steady_clock::now();
    runOnEventLoop(store.fingerprintForResources(resources)); // prepares the table and its indexes
    // Belongs to the current run of this function. The framework may run it several times to reach
    // the minimum time, so a later run can find the table already prepared.
    state.counters["first_call_ms"] = millisecondsSince(start);
    double totalMs = 0;
    for (auto _ : state) {
        const auto call = std::chrono::steady_clock::now();
        // The result is otherwise unused; DoNotOptimize keeps it from being discarded by the
        // optimizer.
        benchmark::DoNotOptimize(runOnEventLoop(store.fingerprintForResources(resources)));
        totalMs += millisecondsSince(call);
    }
    reportFingerprint("invoice list fingerprint", totalMs, state);
}
BENCHMARK(BM_InvoiceResourcesFingerprint)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The whole store's fingerprint, as the data-changed broadcast asks it. Target: 300 ms.
void BM_GlobalFingerprint(benchmark::State& state)
{
    benchdata::openCounterFile();
    TrcGlobalPageSnapshotStore& store = TrcGlobalPageSnapshotStore::instance();
    const auto start = std::chrono::steady_clock::now();
    runOnEventLoop(store.computeGlobalFingerprint());
    state.counters["first_call_ms"] = millisecondsSince(start);
    // Kept beside the framework's own timing because the figure summary needs a plain total to
    // divide by the iterations.
    double totalMs = 0;
    for (auto _ : state) {
        const auto call = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runOnEventLoop(store.computeGlobalFingerprint()));
        totalMs += millisecondsSince(call);
    }
    reportFingerprint("global fingerprint", totalMs, state);
}
BENCHMARK(BM_GlobalFingerprint)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
