#include "core/cache/memory_cache_service.h"
#include "core/cache/trc_resource_stats.h"
#include "core/db/db_executor.h"
#include "core/db/local_database.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "services/operations_report_service.h"
#include "core/db/local_database_schema_sql.h"
#include "core/db/record_day_index.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"
#include "support/stall_probe.h"
#include "support/year_account_data.h"

#include <benchmark/benchmark.h>

#include <QDate>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

using benchdata::runOnEventLoop;
using benchdata::StallProbe;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The file's per-resource figures, made once per file, as the dashboard shown
// at start-up makes them before any report is opened.
QCoro::Task<> makeResourceFigures()
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    std::vector<std::string> all;
    co_await TrcResourceStats::read(db, std::move(all));
}

// The dashboard's year-long account with the report's own records: 2,000
// expenses (most validated, with their cash exits), 500 stock entries and
// 300 manual cash movements. Filled once; the stock computed before timing,
// forced (right after start-up the interface is not idle yet: an unforced
// request would only queue the rebuild, to run while timed) and twice (the
// first stores each movement's resolved product, so its result is stale at once).
void openReportAccount()
{
    benchdata::YearAccountOptions options;
    options.expenses = 2000;
    options.stockEntries = 500;
    options.manualCashMovements = 300;
    benchdata::openYearAccount(QStringLiteral("bench-report@example.com"), options);
    runOnEventLoop(CacheWarmup::warmCaches());
    runOnEventLoop(makeResourceFigures());
    runOnEventLoop(StockRebuildCoordinator::instance().rebuildIfNeeded(QStringList(QStringLiteral("stock")),
                                                                      QStringLiteral("bench_warm"), true));
    runOnEventLoop(StockRebuildCoordinator::instance().rebuildIfNeeded(QStringList(QStringLiteral("stock")),
                                                                      QStringLiteral("bench_warm2"), true));
}

struct Period {
    const char* code;
    std::optional<QDate> start;
    std::optional<QDate> end;
};

Period periodOf(int arg)
{
    const QDate today = QDate::currentDate();
    switch (arg) {
    case 0:
        return {"today", today, today};
    case 1:
        return {"month", QDate(today.year(), today.month(), 1), today};
    default:
        return {"all", std::nullopt, std::nullopt};
    }
}

// fetchStableReport for a day (0), a month (1) and "Tout" (2): cold (no
// snapshot), then a snapshot hit, with the snapshot's size and the longest
// stall of the user-interface thread. Targets: month cold <= 1 s, "Tout"
// cold <= 10 s, month hit <= 200 ms, no stall above 100 ms.
void BM_OperationsReport(benchmark::State& state)
{
    openReportAccount();
    const Period period = periodOf(static_cast<int>(state.range(0)));
    const QString code = QString::fromLatin1(period.code);
    const QString key = OperationsReportService::_stableSnapshotKey(period.start, period.end, code);
    StallProbe probe;
    double coldMs = 0;
    double hitMs = 0;
    qint64 worstStall = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        runOnEventLoop(OperationsReportService().invalidateCache());
        state.ResumeTiming();

        probe.start();
        auto start = std::chrono::steady_clock::now();
        // Held as the screen holds what it shows: a year's report takes a
        // while to free, which the screen does off the interface thread.
        OperationsReport cold = runOnEventLoop(OperationsReportService().fetchStableReport(period.start, period.end, code));
        coldMs += msSince(start);
        worstStall = std::max(worstStall, probe.stop());
        cold = OperationsReport();

        probe.start();
        start = std::chrono::steady_clock::now();
        const OperationsReport hit = runOnEventLoop(OperationsReportService().fetchStableReport(period.start, period.end, code));
        hitMs += msSince(start);
        worstStall = std::max(worstStall, probe.stop());
        ++runs;
        if (hit.source != "stable_sqlite") {
            // Timing cannot be paused again once skipped: the figures so far are printed.
            state.SkipWithError("the second fetch was not served from the snapshot");
            break;
        }
    }
    const auto bytes = runOnEventLoop(LocalDatabase::instance().queryFirst(
        QStringLiteral("SELECT length(payload) AS n FROM trc_page_snapshots WHERE snapshot_key = ?"),
        Json::array({key.toStdString()})));
    state.counters["cold_ms"] = coldMs / static_cast<double>(runs);
    state.counters["hit_ms"] = hitMs / static_cast<double>(runs);
    state.counters["snapshot_bytes"] = bytes ? static_cast<double>(bytes->at("n").get<qint64>()) : 0;
    state.counters["max_stall_ms"] = static_cast<double>(worstStall);

    using benchdata::reportFigure;
    const std::string name = std::string("operations report ") + period.code;
    const double cold = coldMs / static_cast<double>(runs);
    const std::optional<double> coldTarget =
        period.start ? (std::string(period.code) == "month" ? std::optional<double>(1000) : std::nullopt)
                     : std::optional<double>(10000);
    reportFigure(name + " cold", cold, "ms", coldTarget);
    reportFigure(name + " snapshot hit", hitMs / static_cast<double>(runs), "ms",
                 std::string(period.code) == "month" ? std::optional<double>(200) : std::nullopt);
    reportFigure(name + " longest stall", static_cast<double>(worstStall), "ms", 100);
    if (period.start && period.end) {
        // The floor: the period's sale count and totals by one SQL aggregate over the day index.
        const std::string sql = std::string("SELECT COUNT(*) AS n, SUM(json_extract(payload, '$.total')) AS total, "
                                            "SUM(json_extract(payload, '$.montant_paye')) AS paid FROM local_entities INDEXED BY ") +
                                schemasql::kRecordDayIndexName + " WHERE resource = 'sales' AND " +
                                schemasql::kRecordDay + " BETWEEN ? AND ?";
        const Json range = Json::array({RecordDayIndex::dayKey(*period.start), RecordDayIndex::dayKey(*period.end)});
        const auto floorStart = std::chrono::steady_clock::now();
        const auto totals = runOnEventLoop(LocalDatabase::instance().queryFirst(QString::fromStdString(sql), range));
        const double floorMs = msSince(floorStart);
        state.counters["sql_floor_ms"] = floorMs;
        reportFigure(name + " SQL aggregate floor (" + std::to_string(totals ? totals->at("n").get<qint64>() : 0) +
                         " sales)",
                     floorMs, "ms", std::nullopt);
        reportFigure(name + " cold / SQL floor", cold / std::max(floorMs, 0.001), "x",
                     std::string(period.code) == "month" ? std::optional<double>(5) : std::nullopt);
    }
    runOnEventLoop(LocalDatabase::instance().close());
}
BENCHMARK(BM_OperationsReport)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
