#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "core/db/stock_movement_facts.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/rebuild/trc_runtime_guard.h"
#include "core/stock/stock_calculator_service.h"
#include "core/utils/key_text.h"
#include "core/values/sync_time.h"
#include "pages/catalogue/stocks_page_lists.h"
#include "repositories/stock_repository.h"
#include "support/counter_file.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using benchdata::CounterSize;
using benchdata::runOnEventLoop;

// The counter file of the chosen size, its products in memory as at start-up.
void openCounterStock()
{
    benchdata::openCounterFile();
    runOnEventLoop(CacheWarmup::warmCaches());
}

// A rebuild asked for in the background (after the warm-up, after a sale)
// would make the measured one answer from memory at once: it ends first.
void waitForBackgroundRebuild()
{
    while (OfflineStockApplyEngine::isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The user at work on the stock screen: a rebuild the warm-up queued waits for
// an idle interface instead of running between the timed writes (a running
// one ends first).
void keepUserActive()
{
    waitForBackgroundRebuild();
    TrcRuntimeGuard::instance().markUiActivity(QStringLiteral("stocks"));
}

double rebuildMsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string atChosenSize(const char* name)
{
    return std::string(name) + " at " + benchdata::chosenScale().name;
}

// The physical floor of reading the data: one plain SQL aggregate over the
// movement facts (signed quantities summed per product, no de-duplication, no
// adjustment), the best of three runs, in milliseconds.
double plainAggregateMs()
{
    const auto aggregate = [](SqliteConnection& connection) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection.handle(),
                           "SELECT lower(stored_product), SUM(CASE WHEN lower(type) LIKE '%entree%' THEN quantity "
                           "ELSE -quantity END) FROM stock_movement_packed_facts WHERE demo = 0 GROUP BY 1",
                           -1, &statement, nullptr);
        std::size_t products = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ++products;
        sqlite3_finalize(statement);
        return products;
    };
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runOnEventLoop(LocalDatabase::instance().run(aggregate)));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = run == 0 ? ms : std::min(best, ms);
    }
    return best;
}

// Full rebuild as the rebuild controller runs it: loadSharedStockData, which
// publishes its result (memory cache and "stock_cache") itself. Targets: 0.5 s at M, 3 s at L
// with a peak resident memory of at most 1 GiB (run the L rebuild alone in its
// process for that figure). "read_ms" is the reading and decoding of the rows,
// the rest is repairs, computation and publication. The first rebuild of a new
// file also repairs it and is left out.
void BM_FullStockRebuild(benchmark::State& state)
{
    openCounterStock();
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    waitForBackgroundRebuild();
    runOnEventLoop(engine.refreshCache(runOnEventLoop(engine.loadStockData())));
    OfflineStockApplyEngine::_waitForStockCacheWrites();
    double readMs = 0;
    double totalMs = 0;
    std::map<std::string, double> stepMs;
    // The start-up before (opening, warm-up, first rebuild) has its own peak:
    // the process's figure keeps it, the timed rebuilds' figure does not.
    benchdata::resetPeakResident();
    for (auto _ : state) {
        state.PauseTiming();
        waitForBackgroundRebuild();
        const auto readStart = std::chrono::steady_clock::now();
        runOnEventLoop(engine._readLocalRows());
        readMs += rebuildMsSince(readStart);
        state.ResumeTiming();
        waitForBackgroundRebuild();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runOnEventLoop(engine.loadSharedStockData()).stocks->size());
        totalMs += rebuildMsSince(start);
        for (const auto& [step, ms] : OfflineStockApplyEngine::lastStepTimes())
            stepMs[step] += ms;
        // "stock_cache" is written on its own thread after the rebuild answers:
        // timed apart, until it ends.
        state.PauseTiming();
        const auto writeStart = std::chrono::steady_clock::now();
        OfflineStockApplyEngine::_waitForStockCacheWrites();
        stepMs["stock_cache_write_after_answer"] += rebuildMsSince(writeStart);
        const auto findingsStart = std::chrono::steady_clock::now();
        OfflineStockApplyEngine::_waitForMergeFindings();
        stepMs["merge_findings_logged_after_answer"] += rebuildMsSince(findingsStart);
        state.ResumeTiming();
    }
    // Both peaks before the bench's own check below.
    const double peak = benchdata::peakResidentMiB();
    const double rebuildsPeak = benchdata::peakResidentSinceResetMiB();
    // The rules on compact records against the text-keyed ones, over the
    // movements the rebuild publishes: 1 when every total agrees.
    const auto published = MemoryCacheService::instance().mouvements();
    const bool same = computeStockResultFromMovements(*published).stockByProductUuid
        == _computeStockResultByTextKeys(*published).stockByProductUuid;
    benchdata::reportFigure(atChosenSize("compact totals equal text-keyed totals"), same ? 1 : 0, "", 1,
                            benchdata::Goal::AtLeast);
    const double iterations = static_cast<double>(state.iterations());
    const double floorMs = plainAggregateMs();
    state.counters["read_ms"] = readMs / iterations;
    for (const auto& [step, ms] : stepMs)
        state.counters[step + "_ms"] = ms / iterations;
    state.counters["plain_aggregate_ms"] = floorMs;
    benchdata::reportFigure(atChosenSize("plain SQL aggregate over the movement facts"), floorMs, "ms", std::nullopt);
    benchdata::reportFigure(atChosenSize("stock rebuild / plain aggregate"), totalMs / iterations / floorMs, "x", 3);
    state.counters["peak_rss_mib"] = peak;
    std::optional<double> target;
    if (benchdata::chosenSizeIs(CounterSize::M))
        target = 500;
    else if (benchdata::chosenSizeIs(CounterSize::L))
        target = 3000;
    benchdata::reportFigure(atChosenSize("stock rebuild"), totalMs / iterations, "ms", target);
    benchdata::reportFigure(atChosenSize("stock rebuild peak resident memory"), peak, "MiB",
                            benchdata::chosenSizeIs(CounterSize::L) ? std::optional<double>(1024) : std::nullopt);
    benchdata::reportFigure(atChosenSize("peak resident memory during the timed rebuilds"), rebuildsPeak, "MiB",
                            std::nullopt);
}
BENCHMARK(BM_FullStockRebuild)->Unit(benchmark::kMillisecond)->Iterations(2);

// The read facade, cold (lists just published again) and memoised, through the
// view the screens read (0, 1) and through the shared picture getStockData hands out
// (2, 3). Targets at M: 150 ms cold, 5 ms memoised.
void BM_StockFacade(benchmark::State& state)
{
    openCounterStock();
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    waitForBackgroundRebuild();
    StockData data = runOnEventLoop(engine.loadStockData());
    runOnEventLoop(engine.refreshCache(data));
    const bool cold = state.range(0) % 2 == 0;
    const bool copied = state.range(0) >= 2;
    MemoryCacheService& cache = MemoryCacheService::instance();
    // Memoised: the picture of the lists now published is computed once first.
    benchmark::DoNotOptimize(StockFacade::stockDataView().stocks.size());
    double totalMs = 0;
    StockFacade::ComputationTimes spent;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            cache.replaceMouvements(data.mouvements);
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        if (copied)
            benchmark::DoNotOptimize(StockFacade::getStockData());
        else
            benchmark::DoNotOptimize(StockFacade::stockDataView().stocks.size());
        totalMs += rebuildMsSince(start);
        if (cold) {
            const StockFacade::ComputationTimes& last = StockFacade::_lastComputationTimes();
            spent.products += last.products;
            spent.validation += last.validation;
            spent.records += last.records;
            spent.counting += last.counting;
            spent.index += last.index;
        }
    }
    // Where a cold read's time goes.
    if (cold) {
        const double runs = static_cast<double>(state.iterations());
        state.counters["products_ms"] = spent.products / runs;
        state.counters["validation_ms"] = spent.validation / runs;
        state.counters["records_ms"] = spent.records / runs;
        state.counters["counting_ms"] = spent.counting / runs;
        state.counters["index_ms"] = spent.index / runs;
    }
    const bool atM = benchdata::chosenSizeIs(CounterSize::M);
    const std::string name = std::string("stock facade ") + (copied ? "getStockData" : "view") +
                             (cold ? ", cold" : ", memoised");
    benchdata::reportFigure(atChosenSize(name.c_str()), totalMs / static_cast<double>(state.iterations()), "ms",
                            atM ? std::optional<double>(cold ? 150 : 5) : std::nullopt);
}
BENCHMARK(BM_StockFacade)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A new manual entry of one unit at the current time, under `id`. Each write
// takes the next product of the file (from a start that moves with the clock):
// an entry of the same product, quantity and second as a stored one is refused
// as the same business event, so a fixed product and date would time the
// refusal, not the write.
Json newEntryPayload(const std::string& id, std::string& product)
{
    const auto& products = *MemoryCacheService::instance().produits();
    static std::size_t next = static_cast<std::size_t>(QDateTime::currentSecsSinceEpoch());
    product = keyLower(products[next++ % products.size()].produitUuid());
    return Json{{"mouvement_uuid", id}, {"entity_uuid", id}, {"quantite", 1.0}, {"type", "ENTREE"},
                {"stock_avant", 0.0}, {"stock_apres", 1.0}, {"produit_uuid", product},
                {"product_uuid", product}, {"product_uuid_resolved", product},
                {"produit_uuid_resolved", product},
                {"date_mouvement", toStd(SyncTime::nowLocalIso())}, {"motif", "Entree manuelle de stock"}};
}

// Whether createMovement's answer is a row it wrote (not a refused duplicate).
bool writtenAnew(const Json& answer)
{
    return !answer.value("duplicate_blocked", false);
}

// One new manual entry as the stock service applies it: the movement row (and
// its fact) written, then counted into the stock the screens read, without a
// rebuild. Target at L: 5 ms, for the mean and for the slowest of the run (a
// cost paid once, such as an index built by the first write, hides in a mean
// of twenty). The write and the count are also given apart. With 1, the stock
// screen is open: it holds what it shows of the picture (its derived lists),
// taken again after each movement, as the screen does when it reloads (that
// reload is timed apart, out of the movement's figure).
void BM_OneNewMovement(benchmark::State& state)
{
    const bool screenOpen = state.range(0) == 1;
    StocksPageLists shown;
    openCounterStock();
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    waitForBackgroundRebuild();
    runOnEventLoop(engine.refreshCache(runOnEventLoop(engine.loadStockData())));
    // The first read after the rebuild counts every movement once: not the new movement's cost.
    benchmark::DoNotOptimize(StockFacade::stockDataView().stocks.size());
    const std::string tag = "bench-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
    keepUserActive();
    if (screenOpen)
        shown.of(StockFacade::getStockData());
    double totalMs = 0;
    double writeMs = 0;
    double countMs = 0;
    // The screen's own lists taken again after each movement, on the interface thread: timed apart.
    double reloadMs = 0;
    double slowestMs = 0;
    int n = 0;
    int refused = 0;
    for (auto _ : state) {
        std::string product;
        Json payload = newEntryPayload("stock:entree:" + tag + "-" + std::to_string(state.range(0)) + "-" +
                                           std::to_string(++n),
                                       product);
        const auto start = std::chrono::steady_clock::now();
        const Json written = runOnEventLoop(StockRepository::instance().createMovement(payload, false));
        const auto counting = std::chrono::steady_clock::now();
        StockFacade::applyLocalMovements({StockMovement::fromJson(written.at("payload"))});
        benchmark::DoNotOptimize(StockFacade::getStockByProductUuid(product));
        const double oneMs = rebuildMsSince(start);
        countMs += rebuildMsSince(counting);
        writeMs += std::chrono::duration<double, std::milli>(counting - start).count();
        totalMs += oneMs;
        slowestMs = std::max(slowestMs, oneMs);
        refused += writtenAnew(written) ? 0 : 1;
        if (screenOpen) {
            state.PauseTiming();
            const auto reloading = std::chrono::steady_clock::now();
            shown.of(StockFacade::getStockData());
            reloadMs += rebuildMsSince(reloading);
            state.ResumeTiming();
        }
    }
    if (refused > 0)
        state.SkipWithError("a bench movement was refused as a duplicate");
    const double runs = static_cast<double>(state.iterations());
    if (screenOpen) {
        benchmark::DoNotOptimize(shown.last()->stocks.size());
        benchdata::reportFigure(atChosenSize("one new movement written and counted, stock screen open"),
                                totalMs / runs, "ms",
                                benchdata::chosenSizeIs(CounterSize::L) ? std::optional<double>(5) : std::nullopt);
        benchdata::reportFigure(atChosenSize("one new movement counted, stock screen open"), countMs / runs, "ms",
                                std::nullopt);
        benchdata::reportFigure(atChosenSize("stock screen lists taken again after one new movement"),
                                reloadMs / runs, "ms", std::nullopt);
        return;
    }
    const std::optional<double> target =
        benchdata::chosenSizeIs(CounterSize::L) ? std::optional<double>(5) : std::nullopt;
    benchdata::reportFigure(atChosenSize("one new movement written and counted"), totalMs / runs, "ms", target);
    benchdata::reportFigure(atChosenSize("slowest new movement written and counted"), slowestMs, "ms", target);
    benchdata::reportFigure(atChosenSize("one new movement written, before its count"), writeMs / runs, "ms",
                            std::nullopt);
    // The counting alone: what the stock in memory adds to the row's write.
    benchdata::reportFigure(atChosenSize("one new movement counted, after its write"), countMs / runs, "ms",
                            std::nullopt);
}
BENCHMARK(BM_OneNewMovement)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OneNewMovement)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Milliseconds per movement row written through the repository, `count` rows;
// `refused` counts the writes refused as duplicates.
double movementWriteMs(const std::string& tag, int count, int& refused)
{
    keepUserActive();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
        std::string product;
        Json payload = newEntryPayload("stock:entree:" + tag + "-" + std::to_string(n), product);
        const Json written = runOnEventLoop(StockRepository::instance().createMovement(payload, false));
        refused += writtenAnew(written) ? 0 : 1;
    }
    return rebuildMsSince(start) / count;
}

// What the movement facts add to one movement write: the same writes with the
// connection's fact triggers and without them (put back after, which rebuilds
// the facts the bare writes left behind). Which half runs first alternates, so
// neither alone pays for what the other left (a fresh fact rebuild, a grown
// journal).
void BM_MovementFactTriggerCost(benchmark::State& state)
{
    openCounterStock();
    waitForBackgroundRebuild();
    constexpr int kWrites = 100;
    int refused = 0;
    static int round = 0;
    double withFacts = 0;
    double without = 0;
    for (auto _ : state) {
        const std::string tag = "trigger-bench-" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "-"
            + std::to_string(++round);
        const bool factsFirst = round % 2 == 1;
        if (factsFirst)
            withFacts += movementWriteMs(tag + "-with", kWrites, refused);
        runOnEventLoop(LocalDatabase::instance().run([](SqliteConnection& connection) {
            for (const char* trigger : {"stock_fact_insert", "stock_fact_update", "stock_fact_delete"})
                connection.execute(std::string("DROP TRIGGER IF EXISTS temp.") + trigger);
            return true;
        }));
        without += movementWriteMs(tag + "-without", kWrites, refused);
        state.PauseTiming();
        runOnEventLoop(LocalDatabase::instance().run([](SqliteConnection& connection) {
            StockMovementFacts::install(connection);
            return StockMovementFacts::agreeWithRows(connection);
        }));
        state.ResumeTiming();
        if (!factsFirst)
            withFacts += movementWriteMs(tag + "-with", kWrites, refused);
    }
    if (refused > 0)
        state.SkipWithError("a bench movement was refused as a duplicate");
    const double runs = static_cast<double>(state.iterations());
    benchdata::reportFigure(atChosenSize("one movement write with its fact"), withFacts / runs, "ms", std::nullopt);
    benchdata::reportFigure(atChosenSize("one movement write without the fact triggers"), without / runs, "ms",
                            std::nullopt);
    benchdata::reportFigure(atChosenSize("fact triggers' share of one movement write"),
                            (withFacts - without) / withFacts * 100, "%", std::nullopt);
}
BENCHMARK(BM_MovementFactTriggerCost)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
