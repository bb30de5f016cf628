/*
 * Checks how sale lines become per-product figures: units, amounts, stock status, reorder quantity
 * and ranked lists. The first test fills a metric by hand and turns it into an item with `toItem`.
 * The others build a catalogue and sale rows with the helpers below, pass them through `analyse`
 * and read the resulting lists. Sale rows go through the service's own `_saleRow`, so key names,
 * text numbers and letter case are read as they are in a real report. Today is a fixed date, which
 * keeps open periods the same on any machine.
 */
#include "services/operations_report_service.h"

#include "services/mutable_product_metric.h"

#include <gtest/gtest.h>

namespace {

// Kept in lower case on purpose: SaleLinesFindTheirProduct writes the same uuid in capitals and
// expects both spellings to reach one product.
constexpr const char* kSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kRiz = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr double kTiny = 1e-9;
// Stands for today in `analyse`. An open end stops here, and with no sale an open start falls on 1
// June, which gives 10 days.
const QDate kToday(2024, 6, 10);

// Stock, minimum, quantity sold over a number of days, and what follows.
TEST(MutableProductMetric, StockStatusAndReorderTable)
{
    // The expected statuses depend on order: no stock is RUPTURE even when nothing was sold, and
    // stock equal to the minimum is already STOCK_BAS. Ten days of coverage is NORMAL while six is
    // A_SURVEILLER. DORMANT needs stock above the minimum and no units sold.
    const struct {
        double stock, minimum, sold;
        std::int64_t days;
        const char* status;
        // The recommended stock fits the larger of twice the minimum and 14 days of sales, rounded
        // up: 0.5 a day gives 7, 0.51 a day gives 7.14 and so 8. The reorder is what is missing to
        // reach it, at least 0: 14 - 6 = 8, but 4 - 10 gives 0.
        double recommended, reorder;
        // Stock divided by daily sales, so 10 units at 1 a day last 10 days. Without daily sales
        // there is nothing to divide by and the value stays empty, not 0.
        std::optional<double> coverage;
    } cases[] = {
        {0, 3, 0, 30, "RUPTURE", 6, 6, std::nullopt},
        {5, 5, 0, 30, "STOCK_BAS", 10, 5, std::nullopt},
        {10, 2, 30, 30, "NORMAL", 14, 4, 10.0},
        {6, 2, 30, 30, "A_SURVEILLER", 14, 8, 6.0},
        {10, 2, 0, 30, "DORMANT", 4, 0, std::nullopt},
        {100, 0, 5, 10, "NORMAL", 7, 0, 200.0},    // 0.5 a day
        {100, 0, 51, 100, "NORMAL", 8, 0, 100 / 0.51}, // 0.51 a day
        {10, 2, 30, 0, "NORMAL", 4, 0, std::nullopt}, // no period: no daily sales
    };
    for (const auto& c : cases) {
        MutableProductMetric metric;
        metric.productName = "P";
        metric.currentStock = c.stock;
        metric.stockMinimum = c.minimum;
        metric.quantitySold = c.sold;
        // Ten per unit, unlike the sale price of 12, so the average price check can tell which of
        // the two was used.
        metric.salesAmount = c.sold * 10;
        metric.salePrice = 12;
        metric.purchasePrice = 7;
        // The second argument is the sales total that the share is taken from: 30 units make 300,
        // which is 30 percent of 1000.
        const ProductPerformanceItem item = metric.toItem(c.days, 1000);
        const std::string label = std::to_string(c.stock) + "/" + std::to_string(c.sold);
        EXPECT_EQ(item.stockStatus, c.status) << label;
        EXPECT_EQ(item.recommendedStock, c.recommended) << label;
        EXPECT_EQ(item.reorderQuantity, c.reorder) << label;
        // Stops the test on a mismatch, since the next check dereferences both optionals.
        ASSERT_EQ(item.stockCoverageDays.has_value(), c.coverage.has_value()) << label;
        if (c.coverage) {
            EXPECT_NEAR(*item.stockCoverageDays, *c.coverage, kTiny) << label;
        }
        // With nothing sold there is no average to compute, and the item falls back to the sale
        // price.
        EXPECT_EQ(item.averageUnitPrice, c.sold > 0 ? 10 : 12) << label;
        EXPECT_NEAR(item.salesSharePercent, c.sold * 10 / 1000 * 100, kTiny) << label;
        EXPECT_EQ(item.stockPurchaseValue, c.stock * 7) << label;
        EXPECT_EQ(item.stockSaleValue, c.stock * 12) << label;
    }
}

// Products differ only in what the caller passes; prices are fixed at 10 and 6. A null uuid is
// stored as empty text, because a std::string must not be assigned a null pointer.
Produit reportProduct(const char* uuid, std::int64_t id, const char* code, const char* name, const char* stockMinimum,
                bool actif = true)
{
    Produit::Fields fields;
    fields.id = id;
    fields.code = code;
    fields.nom = name;
    fields.prixVente = "10";
    fields.prixAchat = "6";
    fields.stockMinimum = stockMinimum;
    fields.actif = actif;
    fields.produitUuid = uuid != nullptr ? uuid : "";
    return Produit(fields);
}

// Each pair gives one product and one stock line carrying the same product id, so the two lists
// agree as long as the caller uses distinct ids.
StockData catalogue(std::vector<std::pair<Produit, double>> products)
{
    StockData data;
    for (auto& [produit, quantity] : products) {
        data.produits.push_back(produit);
        data.stocks.push_back(StockItem{produit.id(), produit, quantity});
    }
    return data;
}

LocalSaleRow localSale(const std::string& id, const Json& payload)
{
    LeanMovementReader::RawRow row;
    row.localId = id;
    row.createdAt = "2024-05-01T00:00:00";
    Json full = payload;
    // The row id doubles as the sale uuid unless the payload has its own. Two calls with the same
    // id therefore describe the same sale, which the duplicate test relies on.
    if (!full.contains("sale_uuid"))
        full["sale_uuid"] = id;
    std::optional<LocalSaleRow> read = OperationsReportService::_saleRow(row, full, {});
    EXPECT_TRUE(read.has_value()) << full.dump();
    // The check above does not stop the test, so a rejected payload gives an empty row here and
    // not a dereferenced empty optional.
    return read.value_or(LocalSaleRow{});
}

// The parameter type does the work: the braced key and value pairs become one Json object before
// they enter the array of lines.
Json line(Json fields)
{
    return fields;
}

// The default range counts both end days, 1 to 30 May, so daily sales are the quantity divided by
// 30.
LocalProductAnalysisResult analyse(const StockData& data, const std::vector<LocalSaleRow>& sales,
                                   std::optional<QDate> start = QDate(2024, 5, 1),
                                   std::optional<QDate> end = QDate(2024, 5, 30))
{
    return OperationsReportService::_productAnalysis(data, sales, start, end, kToday);
}

// The pointer leads into the caller's vector and lasts only as long as that vector is alive and
// unchanged. An absent name gives null, hence the assertions before use.
const ProductPerformanceItem* named(const std::vector<ProductPerformanceItem>& items, const std::string& name)
{
    for (const ProductPerformanceItem& item : items) {
        if (item.productName == name)
            return &item;
    }
    return nullptr;
}

// Which metric a sale line adds to: uuid in any case, product id, designation
// in any case; a product outside the catalogue starts from its line.
TEST(OperationsReportAnalysis, SaleLinesFindTheirProduct)
{
    const StockData data = catalogue({{reportProduct(kSavon, 1, "SAV", "Savon", "2"), 12},
                                      {reportProduct(nullptr, 7, "CHA", "Chaise", "0"), 3},
                                      {reportProduct(kRiz, 2, "RIZ", "Riz", "0", false), 9}});
    const std::vector<LocalSaleRow> sales = {
        localSale("v1", {{"date_facture", "2024-05-03T10:00:00"},
                    {"lignes",
                     {line({{"produit_uuid", "AAAAAAAA-0000-4000-8000-000000000001"}, {"quantite", 1}, {"prix_unitaire", 10}}),
                      line({{"produit", {{"produit_uuid", kSavon}}}, {"quantite", 2}, {"total_ligne", "19,5"}}),
                      line({{"produit_id", "7"}, {"designation", "Chaise"}, {"quantite", 1}, {"prix_unitaire", 40}}),
                      line({{"designation", "Sac"}, {"quantite", 1}, {"prix", 5}}),
                      line({{"designation", "SAC"}, {"quantity", 2}, {"unit_price", 5}}),
                      line({{"produit_uuid", kRiz}, {"designation", "Riz"}, {"quantite", 4}, {"prix_unitaire", 25},
                            {"stock_apres", 5}, {"prix_achat", "20"}})}}}),
        localSale("v2", {{"date_facture", "2024-05-20T10:00:00"},
                    {"lines", {line({{"produit_uuid", kSavon}, {"quantite", 1}, {"prix_unitaire", 10}})}}}),
    };
    const LocalProductAnalysisResult result = analyse(data, sales);
    const ProductAnalysis& a = result.analysis;
    EXPECT_EQ(a.periodDays, 30);

    // Sold twice in one sale and once in another: two sales.
    const ProductPerformanceItem* savon = named(a.salesByProduct, "Savon");
    ASSERT_NE(savon, nullptr);
    EXPECT_EQ(savon->quantitySold, 4);
    // The first line has no total, so 1 x 10 is computed; the second gives its total as text with
    // a decimal comma, "19,5"; the last adds 10 from the other sale.
    EXPECT_EQ(savon->salesAmount, 10 + 19.5 + 10);
    EXPECT_EQ(savon->salesCount, 2);
    // Comes from the catalogue, since the Savon lines carry no stock level.
    EXPECT_EQ(savon->currentStock, 12);
    EXPECT_EQ(savon->lastSaleDate, "2024-05-20");

    // The catalogue product without uuid ("product-7-CHA") and the line of id 7 ("product-7") stay apart.
    std::vector<const ProductPerformanceItem*> chairs;
    // Searched in the least sold list because it also holds unsold products, and the catalogue
    // chair has no sale. The five products here just fit its limit of five.
    for (const ProductPerformanceItem& item : a.leastSellingProducts)
        if (item.productName == "Chaise")
            chairs.push_back(&item);
    ASSERT_EQ(chairs.size(), 2u);
    EXPECT_EQ(result.activeProductsCount, 5); // Savon, Chaise, Chaise (sold), Sac, Riz (inactive, sold)

    // Designations that differ only in case are one product.
    const ProductPerformanceItem* sac = named(a.salesByProduct, "Sac");
    ASSERT_NE(sac, nullptr);
    // One unit from "Sac" and two from "SAC". The second line uses the keys `quantity` and
    // `unit_price`, so both spellings of the keys must be read.
    EXPECT_EQ(sac->quantitySold, 3);
    EXPECT_EQ(sac->salesAmount, 15);

    // An inactive product is listed from its line: stock after the sale, line price.
    const ProductPerformanceItem* riz = named(a.salesByProduct, "Riz");
    ASSERT_NE(riz, nullptr);
    // The line's `stock_apres` wins over the 9 units the catalogue holds for this inactive
    // product.
    EXPECT_EQ(riz->currentStock, 5);
    EXPECT_EQ(riz->salePrice, 25);
    EXPECT_EQ(riz->purchasePrice, 20);
    EXPECT_EQ(riz->productUuid, kRiz);
}

// A cancelled sale and a second row of the same sale add nothing; a sale
// without lines counts in no product.
TEST(OperationsReportAnalysis, CancelledDuplicatedAndEmptySalesAddNothing)
{
    const StockData data = catalogue({{reportProduct(kSavon, 1, "SAV", "Savon", "2"), 12}});
    const Json paid = {{"date_facture", "2024-05-03T10:00:00"},
                       {"lignes", {line({{"produit_uuid", kSavon}, {"quantite", 2}, {"prix_unitaire", 10}})}}};
    Json cancelled = paid;
    // Mixed case and without accent: the status has to be recognised whatever its letter case.
    cancelled["statut"] = "Annulee";
    const std::vector<LocalSaleRow> sales = {localSale("v1", paid), localSale("v1", paid), localSale("v2", cancelled),
                                             localSale("v3", {{"date_facture", "2024-05-04T10:00:00"}})};
    const LocalProductAnalysisResult result = analyse(data, sales);
    ASSERT_EQ(result.analysis.salesByProduct.size(), 1u);
    // Counting the repeated row would give 4, and the cancelled sale as well would give 6.
    EXPECT_EQ(result.analysis.salesByProduct[0].quantitySold, 2);
    EXPECT_EQ(result.analysis.salesByProduct[0].salesCount, 1);
    EXPECT_EQ(result.unitsSold, 2);
    EXPECT_EQ(result.productSalesTotal, 20);
}

// The open start: from the first counted sale's day, else the first of the
// current month; an open end is today.
TEST(OperationsReportAnalysis, OpenStartBeginsAtTheFirstCountedSale)
{
    const StockData data = catalogue({{reportProduct(kSavon, 1, "SAV", "Savon", "0"), 100}});
    Json early = {{"date_facture", "2024-01-15T10:00:00"}, {"statut", "ANNULEE"}};
    const std::vector<LocalSaleRow> sales = {
        localSale("v0", early), // cancelled: does not open the period
        localSale("v1", {{"date_facture", "2024-03-01T10:00:00"},
                    {"lignes", {line({{"produit_uuid", kSavon}, {"quantite", 31}, {"prix_unitaire", 1}})}}}),
    };
    // 31 days from 1 to 31 March, so 31 units make exactly 1 a day. Had the cancelled sale of 15
    // January opened the period, it would be 77 days.
    const LocalProductAnalysisResult fromFirstSale = analyse(data, sales, std::nullopt, QDate(2024, 3, 31));
    EXPECT_EQ(fromFirstSale.analysis.periodDays, 31);
    EXPECT_EQ(fromFirstSale.analysis.salesByProduct[0].averageDailySales, 1);

    EXPECT_EQ(analyse(data, {}, std::nullopt, std::nullopt).analysis.periodDays, 10); // 1 to 10 June
    EXPECT_EQ(analyse(data, {}, QDate(2024, 5, 31), QDate(2024, 5, 31)).analysis.periodDays, 1);
    // Dates given in reverse order still count the days between them, both ends included, so the
    // divisor for daily sales stays positive.
    EXPECT_EQ(analyse(data, {}, QDate(2024, 5, 31), QDate(2024, 5, 1)).analysis.periodDays, 31);
}

// Nothing at all: empty lists, zero totals, no coverage.
TEST(OperationsReportAnalysis, EmptyAccount)
{
    const LocalProductAnalysisResult result = analyse(StockData{}, {});
    EXPECT_TRUE(result.analysis.salesByProduct.empty());
    EXPECT_TRUE(result.analysis.leastSellingProducts.empty());
    EXPECT_TRUE(result.analysis.stockAlerts.empty());
    EXPECT_EQ(result.activeProductsCount, 0);
    EXPECT_EQ(result.unitsSold, 0);
    EXPECT_EQ(result.stockPurchaseValue, 0);
    EXPECT_FALSE(result.stockCoverageDays.has_value());
}

// Ranked lists: unsold first and cheapest first among the least sold, at most
// five; alerts by stock; reorders by quantity.
TEST(OperationsReportAnalysis, RankedLists)
{
    std::vector<std::pair<Produit, double>> products;
    const char* uuids[] = {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
                           "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004",
                           "00000000-0000-4000-8000-000000000005", "00000000-0000-4000-8000-000000000006"};
    // In order P1 to P6, each with a minimum of 5. P2 and P3 are at or below it before any sale is
    // looked at.
    const double stocks[] = {50, 0, 3, 40, 10, 20};
    for (int i = 0; i < 6; ++i)
        products.push_back({reportProduct(uuids[i], i + 1, "C", ("P" + std::to_string(i + 1)).c_str(), "5"), stocks[i]});
    const StockData data = catalogue(products);
    // The index starts at 0, so `sold(0, ...)` is a sale of P1.
    const auto sold = [&](int index, double quantity, double total) {
        return line({{"produit_uuid", uuids[index]}, {"quantite", quantity}, {"total_ligne", total}});
    };
    const std::vector<LocalSaleRow> sales = {
        localSale("v1", {{"date_facture", "2024-05-03T10:00:00"},
                    {"lignes", {sold(0, 2, 50), sold(3, 2, 20), sold(4, 60, 600), sold(5, 1, 5)}}})};
    const ProductAnalysis a = analyse(data, sales).analysis;
    const auto names = [](const std::vector<ProductPerformanceItem>& items) {
        std::vector<std::string> out;
        for (const ProductPerformanceItem& item : items)
            out.push_back(item.productName);
        return out;
    };
    // Ordered by amount: 600, 50, 20, 5. Unsold P2 and P3 do not appear.
    EXPECT_EQ(names(a.salesByProduct), (std::vector<std::string>{"P5", "P1", "P4", "P6"}));
    // Ordered by quantity; P1 and P4 both sold 2 units, and the larger amount, 50 against 20, puts
    // P1 first.
    EXPECT_EQ(names(a.topSellingProducts), (std::vector<std::string>{"P5", "P1", "P4", "P6"}));
    // P2 and P3 sold nothing, P6 sold 1, then P4 comes before P1 on the smaller amount. P5 would
    // be sixth and is cut off.
    EXPECT_EQ(names(a.leastSellingProducts), (std::vector<std::string>{"P2", "P3", "P6", "P4", "P1"}));
    EXPECT_EQ(names(a.stockAlerts), (std::vector<std::string>{"P2", "P3", "P5"}));
    EXPECT_EQ(a.stockAlerts[2].stockStatus, "A_SURVEILLER"); // 2 a day, 10 left: 5 days
    // Missing quantities are 18 for P5, 10 for P2 (twice the minimum, stock 0) and 7 for P3 (10 -
    // 3).
    EXPECT_EQ(names(a.reorderSuggestions), (std::vector<std::string>{"P5", "P2", "P3"}));
    EXPECT_EQ(a.reorderSuggestions[0].reorderQuantity, 28 - 10);
}

} // namespace
