/*
 * Turns a catalogue snapshot and the sale rows already read into per-product figures, ranked lists
 * and stock totals. The catalogue fills a table of metrics first, then each sale that counts adds
 * its lines to the metric with the same key, or creates one for a product the catalogue does not
 * hold. The finished table becomes items once the period length and the whole revenue are known,
 * and every list and total is derived from those items. The calculation is pure and runs on a
 * worker thread; obtaining the catalogue and reading the clock happen before it, on the calling
 * side.
 */
#include "services/operations_report_service.h"

#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/utils/clock.h"
#include "core/utils/future_result.h"
#include "models/operation_report.h"
#include "services/mutable_product_metric.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::size_t kRankedListLength = 5;

// Product metrics by key, in the order their keys first came.
class MetricTable {
public:
    // The pointer leads into m_metrics, so a later put of a new key may move the storage and leave
    // it dangling. Look the key up again after such a put, as addSale does.
    MutableProductMetric* find(const std::string& key)
    {
        const auto it = m_index.find(key);
        return it != m_index.end() ? &m_metrics[it->second] : nullptr;
    }
    // A key met again keeps its place and takes the new metric.
    void put(const std::string& key, MutableProductMetric metric)
    {
        if (MutableProductMetric* existing = find(key)) {
            *existing = std::move(metric);
            return;
        }
        // The index is the size before the push, which is the place the metric is about to take;
        // swapping these two statements would make every entry point one past its metric.
        m_index.emplace(key, m_metrics.size());
        m_metrics.push_back(std::move(metric));
    }
    const std::vector<MutableProductMetric>& metrics() const { return m_metrics; }

private:
    std::unordered_map<std::string, std::size_t> m_index;
    std::vector<MutableProductMetric> m_metrics;
};

// An unreadable or empty text counts as 0, so a product without a purchase price gets a cost of 0
// and stays in the analysis.
double decimalOf(const std::string& text)
{
    return report_values::parseDecimalText(text).value_or(0.0);
}

// Trimmed and lower-cased exactly as soldLine treats the uuid of a sold line, so that a sale finds
// its catalogue product. Changing one side alone would split a product into two metrics.
std::string productUuidKey(const std::string& text)
{
    return toStd(toQt(text).trimmed().toLower());
}

// Active catalogue products with their computed stock. The snapshot is typed,
// so only obtaining it can fail, and that is guarded where it is asked for.
void addCatalogue(const StockData& catalogue, MetricTable& table)
{
    // Stock levels are gathered by uuid first, since the products carry no level themselves. When
    // two stock lines share a uuid, the later one replaces the earlier; they are not added up.
    std::unordered_map<std::string, double> stockByUuid;
    for (const StockItem& line : catalogue.stocks) {
        const std::string key = productUuidKey(line.produit.produitUuid());
        if (!key.empty())
            stockByUuid[key] = line.quantite;
    }
    for (const Produit& produit : catalogue.produits) {
        if (!produit.actif())
            continue;
        const std::string uuid = productUuidKey(produit.produitUuid());
        const std::string key = !uuid.empty() ? uuid : "product-" + std::to_string(produit.id()) + "-" + produit.code();
        MutableProductMetric metric;
        if (produit.id() >= 1)
            metric.productId = produit.id();
        if (!uuid.empty())
            metric.productUuid = uuid;
        metric.code = produit.code();
        metric.productName = produit.nom();
        // A product without a uuid cannot be matched to a stock line and shows 0, as does a
        // product whose uuid has no line.
        const auto stock = uuid.empty() ? stockByUuid.end() : stockByUuid.find(uuid);
        metric.currentStock = stock != stockByUuid.end() ? stock->second : 0.0;
        metric.stockMinimum = decimalOf(produit.stockMinimum());
        metric.purchasePrice = decimalOf(produit.prixAchat().value_or(""));
        metric.salePrice = decimalOf(produit.prixVente());
        table.put(key, std::move(metric));
    }
}

// Adds one sale to the table. An existing metric keeps its names, prices and stock; the values
// carried by the sold line describe the product just when no metric has its key yet.
void addSale(const LocalSaleRow& sale, MetricTable& table)
{
    for (const LocalSoldLine& line : sale.soldLines) {
        MutableProductMetric* metric = table.find(line.key);
        if (metric == nullptr) {
            MutableProductMetric created;
            created.productId = line.productId;
            if (!line.productUuid.empty())
                created.productUuid = line.productUuid;
            created.code = line.code;
            created.productName = line.name;
            created.currentStock = line.currentStock;
            created.stockMinimum = line.stockMinimum;
            created.purchasePrice = line.purchasePrice;
            created.salePrice = line.salePrice;
            table.put(line.key, std::move(created));
            // Looked up again because put moved the metric into the table: the local object is
            // spent, and growth may have moved the others.
            metric = table.find(line.key);
        }
        metric->quantitySold += line.quantity;
        metric->salesAmount += line.lineTotal;
        // Two lines of one product in the same sale insert the same identifier into saleIds, while
        // their quantities and amounts both count.
        metric->saleIds.insert(sale.saleId);
        // Dates are compared as texts, the full sale text against the ten characters kept. With
        // "2024-03-05" kept, "2024-03-05T18:00" compares greater and stores the same day again,
        // which changes nothing; an earlier day compares smaller and is passed over.
        if (!sale.dateText.empty() && (!metric->lastSaleDate || sale.dateText > *metric->lastSaleDate))
            metric->lastSaleDate = toStd(toQt(sale.dateText).left(10));
    }
}

// Filters, sorts and then cuts, in that order, so the limit applies to the best of the kept items.
// The sort is stable: ties stay in table order, catalogue products before those met in sales
// alone.
template <typename Keep, typename Before>
std::vector<ProductPerformanceItem> ranked(const std::vector<ProductPerformanceItem>& items, Keep keep, Before before,
                                           std::size_t limit = std::numeric_limits<std::size_t>::max())
{
    std::vector<ProductPerformanceItem> out;
    std::copy_if(items.begin(), items.end(), std::back_inserter(out), keep);
    std::stable_sort(out.begin(), out.end(), before);
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

std::int64_t countStatus(const std::vector<ProductPerformanceItem>& items, const char* status)
{
    return std::count_if(items.begin(), items.end(),
                         [status](const ProductPerformanceItem& item) { return item.stockStatus == status; });
}

} // namespace

double OperationsReportService::_number(const Json& value)
{
    return report_values::toDouble(value);
}

std::int64_t OperationsReportService::_periodDays(QDate start, QDate end)
{
    // Both ends count: 1 March to 31 March is 30 days apart and gives 31, and a single day gives
    // 1. The absolute value makes reversed bounds give the same length, so the result is at least
    // 1 for valid dates.
    return std::llabs(start.daysTo(end)) + 1;
}

LocalProductAnalysisResult OperationsReportService::_productAnalysis(const StockData& catalogue,
                                                                     const std::vector<LocalSaleRow>& sales,
                                                                     const std::optional<QDate>& start,
                                                                     const std::optional<QDate>& end, QDate today)
{
    MetricTable table;
    addCatalogue(catalogue, table);

    // A sale stored twice (a second row of the same sale) is counted once.
    std::unordered_set<std::string> counted;
    std::optional<QDate> earliest;
    for (const LocalSaleRow& sale : sales) {
        // The cancelled test comes first, so a cancelled row does not use up its identifier: a
        // valid row with the same one is still counted.
        if (sale.cancelled || !counted.insert(sale.saleId).second)
            continue;
        addSale(sale, table);
        if (sale.moment) {
            // The local calendar day is taken, since the period is counted in local days; near
            // midnight the UTC day can differ.
            const QDate day = sale.moment->toLocalTime().date();
            if (!earliest || day < *earliest)
                earliest = day;
        }
    }

    // An open start begins at the first sale counted, so that an all-time
    // report does not divide all-time sales by the days of this month.
    const QDate periodStart = start ? *start : earliest.value_or(QDate(today.year(), today.month(), 1));
    const std::int64_t periodDays = _periodDays(periodStart, end ? *end : today);

    // The revenue of the whole table has to be complete before the first toItem call, which takes
    // it as an argument along with the period length.
    double revenue = 0;
    for (const MutableProductMetric& metric : table.metrics())
        revenue += metric.salesAmount;
    std::vector<ProductPerformanceItem> items;
    items.reserve(table.metrics().size());
    for (const MutableProductMetric& metric : table.metrics())
        items.push_back(metric.toItem(periodDays, revenue));

    using Item = ProductPerformanceItem;
    const auto sold = [](const Item& item) { return item.quantitySold > 0; };
    LocalProductAnalysisResult result;
    ProductAnalysis& analysis = result.analysis;
    analysis.periodDays = periodDays;
    // No limit is given here: the product count below and the cost of goods in the local report
    // both go through this whole list.
    analysis.salesByProduct = ranked(items, sold, [](const Item& a, const Item& b) {
        return a.salesAmount != b.salesAmount ? a.salesAmount > b.salesAmount : a.quantitySold > b.quantitySold;
    });
    analysis.topSellingProducts =
        ranked(items, sold, [](const Item& a, const Item& b) { return a.quantitySold > b.quantitySold; },
               kRankedListLength);
    // Products that sold nothing are kept and come first, as their quantity is 0; equal quantities
    // are ordered by the smaller sales amount.
    analysis.leastSellingProducts = ranked(
        items, [](const Item&) { return true; },
        [](const Item& a, const Item& b) {
            return a.quantitySold != b.quantitySold ? a.quantitySold < b.quantitySold : a.salesAmount < b.salesAmount;
        },
        kRankedListLength);
    analysis.stockAlerts = ranked(
        items,
        [](const Item& item) {
            using namespace ProductStockStatus;
            return item.stockStatus == kRupture || item.stockStatus == kStockBas || item.stockStatus == kASurveiller;
        },
        [](const Item& a, const Item& b) { return a.currentStock < b.currentStock; });
    analysis.reorderSuggestions =
        ranked(items, [](const Item& item) { return item.reorderQuantity > 0; },
               [](const Item& a, const Item& b) { return a.reorderQuantity > b.reorderQuantity; });

    double dailySales = 0;
    for (const Item& item : items) {
        result.unitsSold += item.quantitySold;
        result.productSalesTotal += item.salesAmount;
        result.stockUnitsTotal += item.currentStock;
        result.stockPurchaseValue += item.stockPurchaseValue;
        result.stockSaleValue += item.stockSaleValue;
        dailySales += item.averageDailySales;
    }
    result.productsSoldCount = static_cast<std::int64_t>(analysis.salesByProduct.size());
    result.activeProductsCount = static_cast<std::int64_t>(items.size());
    result.outOfStockCount = countStatus(items, ProductStockStatus::kRupture);
    result.lowStockCount = countStatus(items, ProductStockStatus::kStockBas);
    result.watchStockCount = countStatus(items, ProductStockStatus::kASurveiller);
    result.slowProductsCount = countStatus(items, ProductStockStatus::kDormant);
    result.reorderProductsCount = static_cast<std::int64_t>(analysis.reorderSuggestions.size());
    // With no average sales there is nothing to divide by and the coverage is left at its default.
    // With 120 units in stock and 4 sold per day it is 30 days.
    if (dailySales > 0)
        result.stockCoverageDays = result.stockUnitsTotal / dailySales;
    return result;
}

QCoro::Task<StockData> OperationsReportService::_catalogueSnapshot()
{
    StockData catalogue;
    // The step fills the catalogue by reference. The coroutine awaits it before returning, so the
    // reference stays valid, and a failure leaves whatever was filled before it.
    std::function<QCoro::Task<>()> rebuild = [&catalogue]() -> QCoro::Task<> {
        const QStringList resources(QStringLiteral("stock"));
        const QString reason = QStringLiteral("operations_report_stock_snapshot");
        // The report reads stock lines and products only: the shared answer
        // spares copying a year of movements.
        const TiravendRebuildController::SharedStock shared =
            co_await StockRebuildCoordinator::instance().rebuildIfNeededShared(resources, reason);
        if (shared.stocks)
            catalogue.stocks = *shared.stocks;
        if (shared.produits)
            catalogue.produits = *shared.produits;
        // A deferred rebuild answers with the memory cache, whose stock lines
        // are still empty just after start-up: every product would show 0 in
        // stock. The stock screen's own count of the cached movements holds.
        if (catalogue.stocks.empty() && !catalogue.produits.empty()) {
            // Lines and products are replaced together, so that both come from the same snapshot
            // and their uuids match.
            const std::shared_ptr<const StockData> counted = StockFacade::getStockData();
            if (counted && !counted->stocks.empty()) {
                catalogue.stocks = counted->stocks;
                catalogue.produits = counted->produits;
            }
        }
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_STOCK_SNAPSHOT_FAILED", std::move(rebuild));
    co_return StockData(std::move(catalogue));
}

QCoro::Task<LocalProductAnalysisResult> OperationsReportService::_productAnalysisFromLocal(
    std::optional<QDate> start, std::optional<QDate> end, const std::vector<LocalSaleRow>& sales, StockData catalogue)
{
    // The date is read once, before the worker starts, so the calculation depends on its arguments
    // alone.
    const QDate today = Clock::instance().now().toLocalTime().date();
    const std::vector<LocalSaleRow>* rows = &sales;
    // The catalogue is moved into the function, but the sales are reached through a pointer: the
    // caller must neither change nor free them until this task has ended.
    QFuture<LocalProductAnalysisResult> analysing = QtConcurrent::run(
        [catalogue = std::move(catalogue), rows, start, end, today] {
            return _productAnalysis(catalogue, *rows, start, end, today);
        });
    co_return co_await takeFutureResult(std::move(analysing));
}
