/*
 * Times the recording of cash sales through FactureRepository::createSale on the benchmark counter
 * file, first alone and then against comparable rows written straight through the SQLite C API.
 * openSaleStore has to run before any sale: it fills the memory caches and selects the register,
 * and its Store feeds cashSale, which turns a running number into a complete sale. The benchmarks
 * run the coroutines with runOnEventLoop, take their own steady-clock times and pass the results
 * to reportFigure. The running numbers are static, so they go on rising across arguments and
 * repeated calls instead of starting over.
 */
#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/trc_runtime_guard.h"
#include "core/session/pos_session.h"
#include "core/utils/money.h"
#include "services/facture_repository.h"
#include "support/counter_file.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using benchdata::CounterSize;
using benchdata::runOnEventLoop;

// With 200 samples the 95th percentile leaves ten slower sales above it, so one outlier cannot
// decide the figure.
constexpr int kSalesPerIteration = 200;

// The steady clock never goes back when the system time is adjusted, and the double keeps the
// fraction of a millisecond.
double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Nearest-rank percentile for a share between 0 and 1. The vector is a copy, so sorting it leaves
// the caller's order alone; it must hold at least one value, as size() - 1 would wrap round on an
// empty one.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cut rounds to the nearest rank: for 200 values a share of 0.5 gives
    // 99.5 + 0.5 = index 100, and 0.95 gives 189.05 + 0.5, cut to index 189.
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// What cashSale draws on: the products to sell and the register as JSON. Each benchmark keeps its
// own in a static, so the costly setup runs once per benchmark function, not once per argument
// set.
struct Store {
    std::vector<Produit> produits;
    Json caisse;
};

// Opens the counter file of the chosen size, loads its products and movements
// into memory as the warm-up does, selects a register, and reads the stock once.
Store openSaleStore()
{
    benchdata::openCounterFile();
    const benchdata::CounterScale& scale = benchdata::chosenScale();
    // The sales need only the products' ids, uuids, codes and names, so the list is generated with
    // 0 movements.
    const std::vector<Produit> produits = benchdata::generateCounterData({scale.products, 0, 20240501}).produits;
    const Json caisse = benchdata::generateCashData({scale.registers, 0, 20240502}).caisses.front();
    // The warm-up asks for a rebuild; navigation marks keep it from running
    // inside the setup (it is measured on its own elsewhere). Each step is
    // marked: at L one step outlasts the idle delay.
    TrcRuntimeGuard& guard = TrcRuntimeGuard::instance();
    guard.markUiActivity(QStringLiteral("pos"));
    runOnEventLoop(CacheWarmup::warmCaches());
    guard.markUiActivity(QStringLiteral("pos"));
    StockFacade::getStockMapByProductUuid();
    guard.markUiActivity(QStringLiteral("pos"));
    Caisse selected = Caisse::fromJson(caisse);
    runOnEventLoop(PosSession::setCaisseAsync(selected));
    guard.markUiActivity(QStringLiteral("pos"));
    return Store{produits, caisse};
}

// A cash sale of `lines` products as the sale screen builds it.
Json cashSale(const Store& store, int lines, qint64 n)
{
    std::vector<MoneyLine> amounts;
    Json lignes = Json::array();
    for (int i = 0; i < lines; ++i) {
        const Produit& product = store.produits[static_cast<std::size_t>(n * 31 + i * 7919) % store.produits.size()];
        // Prices run from 100 to 5,099 cents and repeat every 5,000 steps. For n = 2 and i = 1 the
        // price is 103 cents and the quantity 1 + 1 % 3 = 2, a line total of 206 cents.
        const Money price = Money::fromCents(100 + (n + i) % 5000);
        amounts.push_back({price, 1 + i % 3});
        // The uuid, name, quantity and price each stand under several keys. Change them together,
        // and keep the quantity equal to the one in amounts, or the lines and the totals stop
        // agreeing.
        lignes.push_back({{"produit_uuid", product.produitUuid()},
                          {"product_uuid", product.produitUuid()},
                          {"product_uuid_resolved", product.produitUuid()},
                          {"produit_id", product.id()},
                          {"code", product.code()},
                          {"designation", product.nom()},
                          {"nom", product.nom()},
                          {"product_name", product.nom()},
                          {"produit_nom", product.nom()},
                          {"quantite", 1 + i % 3},
                          {"quantity", 1 + i % 3},
                          {"prix_unitaire", price.toText()},
                          {"unit_price", price.toText()},
                          {"total_ligne", price.times(std::int64_t{1 + i % 3}).toText()}});
    }
    // The 16 has to match the fixed tva_percent text in the sale below.
    const MoneyTotals totals = Money::saleTotals(amounts, Money::fromCents(100), 16);
    // The same snapshot goes into the sale and into its payment. caisse_uuid is required, so at()
    // throws without it, while a missing name or code falls back to a default.
    const Json snapshot = {{"id", -1},
                           {"caisse_uuid", store.caisse.at("caisse_uuid")},
                           {"client_uuid", store.caisse.at("caisse_uuid")},
                           {"nom", store.caisse.value("nom", "Caisse")},
                           {"code", store.caisse.value("code", "C")}};
    // The sale is settled in full: one cash payment carries the whole total, which is why
    // montant_paye equals total, the remainder is 0.00 and the status is PAYEE. The number differs
    // for each n, so callers must not reuse one.
    return {{"numero", "LOCAL-" + std::to_string(1768471200000 + n)},
            {"client_id", nullptr},
            {"client_uuid", nullptr},
            {"caisse_id", -1},
            {"caisse_uuid", store.caisse.at("caisse_uuid")},
            {"caisse", snapshot},
            {"mode_paiement", "ESPECES"},
            {"payment_pending_vexo", false},
            {"paiements", Json::array({{{"mode_paiement", "ESPECES"},
                                        {"mode", "ESPECES"},
                                        {"montant", totals.total.toText()},
                                        {"reference", ""},
                                        {"caisse", snapshot},
                                        {"caisse_uuid", store.caisse.at("caisse_uuid")},
                                        {"caisse_id", -1}}})},
            {"observation", ""},
            {"lignes", lignes},
            {"sous_total", totals.subtotal.toText()},
            {"remise", totals.discount.toText()},
            {"taxe", totals.tax.toText()},
            {"tva_percent", "16.00"},
            {"total", totals.total.toText()},
            {"montant_paye", totals.total.toText()},
            {"reste_a_payer", "0.00"},
            {"statut", "PAYEE"},
            {"date_facture", "2026-01-15T10:00:00.000"}};
}

// The sale is taken by value so that the coroutine frame owns it: createSale can suspend and
// resume without depending on a variable of the caller.
QCoro::Task<> recordSale(Json sale)
{
    co_await FactureRepository::instance().createSale(sale);
}

// createSale of a cash sale on the counter file, stock update included.
// Arguments: lines per sale; 0 = interface idle, 1 = a navigation just now.
// Targets at L (median): 1 line 50 ms, 5 lines 80 ms, 20 lines 150 ms.
void BM_CreateSale(benchmark::State& state)
{
    static const Store store = openSaleStore();
    const int lines = static_cast<int>(state.range(0));
    const bool navigating = state.range(1) != 0;
    static qint64 next = 0;
    std::vector<double> millis;
    for (auto _ : state) {
        // Only the samples of the last iteration reach the percentiles below, which fits the
        // single iteration this benchmark is registered with.
        millis.clear();
        for (int i = 0; i < kSalesPerIteration; ++i) {
            if (navigating)
                TrcRuntimeGuard::instance().markUiActivity(QStringLiteral("pos"));
            // Built before the clock starts, so making the JSON does not count as recording time.
            Json sale = cashSale(store, lines, next++);
            const auto start = std::chrono::steady_clock::now();
            runOnEventLoop(recordSale(std::move(sale)));
            millis.push_back(millisSince(start));
        }
    }
    const double median = percentile(millis, 0.5);
    const double p95 = percentile(millis, 0.95);
    state.counters["median_ms"] = median;
    state.counters["p95_ms"] = p95;
    // Targets exist only for size L; at other sizes the optional stays empty and the median is
    // reported without one. Line counts other than 1 and 5 take the 150 ms limit, so a new count
    // in the registration needs its own case here.
    std::optional<double> target;
    if (benchdata::chosenSizeIs(CounterSize::L))
        target = lines == 1 ? 50 : lines == 5 ? 80 : 150;
    benchdata::reportFigure("createSale, " + std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") +
                                (navigating ? "recent navigation" : "interface idle") + ", median at " +
                                benchdata::chosenScale().name,
                            median, "ms", target);
    // No sale waits behind background work: the slow ones stay within twice the median.
    benchdata::reportFigure("createSale, " + std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") +
                                (navigating ? "recent navigation" : "interface idle") + ", p95 over median at " +
                                benchdata::chosenScale().name,
                            p95 / median, "x", 2.0);
}
// Three line counts times two interface states make six runs. One iteration each is enough, as the
// body already records 200 sales.
BENCHMARK(BM_CreateSale)
    ->ArgsProduct({{1, 5, 20}, {1, 0}})
    ->ArgNames({"lines", "navigating"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Runs an insert that returns no rows, so anything but SQLITE_DONE is a failure and throws. The
// reset makes the statement ready to be bound again for the next row.
void stepRawRow(sqlite3* db, sqlite3_stmt* stmt)
{
    if (sqlite3_step(stmt) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call. That matters because some callers
// pass a string literal, whose temporary std::string is gone before the statement is stepped.
void bindRawText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The floor of a recorded sale: its rows (sale, one movement, the receipt, each
// with its queue and acknowledgement rows) in the same one transaction,
// straight through the C API on the worker thread.
void writeRawSale(SqliteConnection& connection, const Json& sale, qint64 n)
{
    sqlite3* db = connection.handle();
    sqlite3_stmt* entity = nullptr;
    sqlite3_stmt* queue = nullptr;
    sqlite3_stmt* ack = nullptr;
    // One bind of ?5 fills both created_at and updated_at. The result of preparing is not read
    // here, but a statement that fails to prepare stays null, and stepping it then throws in
    // stepRawRow.
    sqlite3_prepare_v2(db,
                       "INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, "
                       "updated_at) VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?5)",
                       -1, &entity, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, "
                       "updated_at) VALUES (?1, ?2, 'create', ?3, ?4, ?5, 'pending', ?6, ?6)",
                       -1, &queue, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_ack (sync_id, type, status, created_at, updated_at) VALUES (?1, ?2, 'pending', ?3, ?3)",
                       -1, &ack, nullptr);
    const std::string now = "2026-03-05T10:00:00.000Z";
    // A kept counter file holds the rows of earlier runs: the run's own token
    // keeps this run's ids apart from theirs.
    static const std::string run = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const std::string id = "raw-sale-" + run + "-" + std::to_string(n);
    // Only the first line becomes a stock movement, so the sale passed in should have exactly one
    // line for the rows to match it.
    const Json& line = sale.at("lignes").at(0);
    const Json movement = {{"mouvement_uuid", "pos:sale:" + id + ":produit:" + line.at("produit_uuid").get<std::string>()},
                           {"type", "VENTE"},
                           {"quantite", line.at("quantite")},
                           {"produit_uuid", line.at("produit_uuid")},
                           {"sale_uuid", id}};
    const Json receipt = {{"mouvement_uuid", "caisse:sale:" + id}, {"type", "ENCAISSEMENT_VENTE"},
                          {"montant", sale.at("total")}, {"caisse_uuid", sale.at("caisse_uuid")}};
    // payload is a reference, so sale, movement and receipt must outlive this array; all three do,
    // until the function returns.
    const struct {
        const char* resource;
        const char* type;
        std::string uuid;
        const Json& payload;
    } rows[] = {{"sales", "sale", id, sale},
                {"stock_movements", "stock_movement", movement.at("mouvement_uuid"), movement},
                {"caisse_movements", "cash_movement", receipt.at("mouvement_uuid"), receipt}};
    // IMMEDIATE takes the write lock at the start rather than at the first insert.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Each pass writes three rows, nine inserts per sale. The queue row points to its entity
    // through rowId, and the acknowledgement shares syncId with the queue row.
    for (const auto& row : rows) {
        const std::string text = row.payload.dump();
        const std::string rowId = row.uuid + "-row";
        const std::string syncId = row.uuid + "-sync";
        bindRawText(entity, 1, rowId);
        bindRawText(entity, 2, row.resource);
        bindRawText(entity, 3, text);
        bindRawText(entity, 4, row.uuid);
        bindRawText(entity, 5, now);
        stepRawRow(db, entity);
        bindRawText(queue, 1, syncId);
        bindRawText(queue, 2, row.type);
        bindRawText(queue, 3, rowId);
        bindRawText(queue, 4, row.uuid);
        bindRawText(queue, 5, text);
        bindRawText(queue, 6, now);
        stepRawRow(db, queue);
        bindRawText(ack, 1, syncId);
        bindRawText(ack, 2, row.type);
        bindRawText(ack, 3, now);
        stepRawRow(db, ack);
    }
    // A commit that fails throws, so a sale that was not stored is not counted in the floor's
    // time.
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_finalize(entity);
    sqlite3_finalize(queue);
    sqlite3_finalize(ack);
}

// A 1-line cash sale on the counter file against the raw floor that writes the
// same rows in the same transaction and the same two preference values as the
// sale writes them (the last ticket and the dashboard figures, each in its own
// file). Target at S: 0.5.
void BM_CreateSaleVsRaw(benchmark::State& state)
{
    static const Store store = openSaleStore();
    LocalDatabase& database = LocalDatabase::instance();
    PreferencesStore& preferences = PreferencesStore::instance();
    static qint64 next = 0;
    double rawMs = 0;
    double repoMs = 0;
    qint64 sales = 0;
    for (auto _ : state) {
        // Raw and repository sales take turns, so both meet the same growing file and neither gets
        // only the small one.
        for (int i = 0; i < 20; ++i, ++next, ++sales) {
            // The offset gives the raw sale another number but the same price as its counterpart,
            // since 50,000,000 is a multiple of the 5,000-step price cycle.
            const Json sale = cashSale(store, 1, next + 50000000);
            auto start = std::chrono::steady_clock::now();
            // sale is captured by reference and lives to the end of this pass; n is a copy,
            // because next moves on.
            runOnEventLoop(database.run([&sale, n = next](SqliteConnection& c) {
                writeRawSale(c, sale, n);
                return true;
            }));
            const QString ticket = toQt(Json{{"data", sale}, {"local_id", "x"}}.dump());
            preferences.setStringApart(QStringLiteral("bench_last_ticket"), ticket);
            preferences.setStringApart(QStringLiteral("bench_dashboard"), QStringLiteral("{\"data\":{}}"));
            rawMs += millisSince(start);

            start = std::chrono::steady_clock::now();
            runOnEventLoop(recordSale(cashSale(store, 1, next)));
            repoMs += millisSince(start);
        }
    }
    state.counters["raw_sales_per_s"] = sales / (rawMs / 1000);
    state.counters["create_sale_per_s"] = sales / (repoMs / 1000);
    // A ratio of rates equals the inverse ratio of times: 2 ms raw against 4 ms through the
    // repository gives 0.5, half the speed of the floor. Higher is better, hence the AtLeast goal.
    state.counters["create_sale_over_raw"] = rawMs / repoMs;
    benchdata::reportFigure(std::string("createSale rate over its raw floor, 1 line, at ") + benchdata::chosenScale().name,
                            rawMs / repoMs, "x",
                            benchdata::chosenSizeIs(CounterSize::S) ? std::optional<double>(0.5) : std::nullopt,
                            benchdata::Goal::AtLeast);
}
// To fill three seconds the framework may call the function several times; the store and the
// running number carry over, while the sums start again at zero.
BENCHMARK(BM_CreateSaleVsRaw)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
