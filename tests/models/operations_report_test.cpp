/*
 * Pins down how an operations report is read from JSON, completed with computed figures and
 * written back. The value readers at the bottom decide which numbers and texts are acceptable;
 * items, summary and product records build on such readings, and OperationsReport combines those
 * records with its lists and a source given by the caller. The later tests share two builders,
 * reportBody for a raw server map and sampleReport for a filled record, each returning a fresh
 * value per call. Together they hold the reading rules, the computed defaults and the round trip
 * through both written forms in place.
 */
#include "models/operations_report.h"

#include "models/operation_report.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using report_values::toDoubleNullable;
using report_values::toInt;
using report_values::toIntNullable;

// Builds the value from JSON text, so tests can state a body as it would arrive. Json::parse
// throws on malformed text, so a typo in a test body fails the test rather than yielding an empty
// map.
Json parsed(const char* text)
{
    return Json::parse(text);
}

// Integers: whole numbers as they are, other numbers truncated, texts only
// when they are a plain whole number.
TEST(OperationReportValues, IntegerReadingTable)
{
    // A number and a text with the same digits are treated differently: the number 12.5 gives 12,
    // but the text "12.5" gives nothing. Truncation goes toward zero, so -12.9 becomes -12 and not
    // -13. Values outside the 64-bit range, such as 1e30 or a text of twenty nines, give no value
    // instead of wrapping around, and a boolean is not taken for 0 or 1.
    const struct {
        Json value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {nullptr, std::nullopt},     {12, 12},           {parsed("12.5"), 12},     {parsed("-12.9"), -12},
        {"12", 12},                  {" 12 ", 12},       {"+7", 7},                {"-3", -3},
        {"12.5", std::nullopt},      {"12a", std::nullopt}, {"", std::nullopt},    {"0x1A", std::nullopt},
        {"nan", std::nullopt},       {"inf", std::nullopt}, {true, std::nullopt},  {parsed("1e30"), std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toIntNullable(c.value), c.expected) << c.value.dump();
        // toInt must agree with the nullable reader everywhere and differ only in turning "no
        // value" into 0, so both are checked against the same table.
        EXPECT_EQ(toInt(c.value), c.expected.value_or(0)) << c.value.dump();
    }
}

// Decimals: numbers as they are; texts with "," as the decimal mark and
// blanks around; words, hexadecimal and thousands separators are unreadable.
TEST(OperationReportValues, DecimalReadingTable)
{
    // A comma is accepted only as the single decimal mark: "12,5" is 12.5, but "1,234.5" mixes
    // both signs and is refused rather than guessed at. "1e3" is a valid decimal, yet "1e999"
    // exceeds the range of a double and gives no value instead of infinity.
    const struct {
        Json value;
        std::optional<double> expected;
    } cases[] = {
        {nullptr, std::nullopt},       {4, 4.0},                  {parsed("2.25"), 2.25},  {"12,5", 12.5},
        {" 7 ", 7.0},                  {"-0,75", -0.75},          {".5", 0.5},             {"1e3", 1000.0},
        {"1 234,5", std::nullopt},     {"1,234.5", std::nullopt}, {"", std::nullopt},      {"   ", std::nullopt},
        {"nan", std::nullopt},         {"NaN", std::nullopt},     {"inf", std::nullopt},   {"-Infinity", std::nullopt},
        {"0x10", std::nullopt},        {"0x1p3", std::nullopt},   {"1e999", std::nullopt}, {"abc", std::nullopt},
        {false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toDoubleNullable(c.value), c.expected) << c.value.dump();
}

// Key alternatives in order; a null value counts as absent; defaults.
TEST(OperationReportItem, ReadsAlternativesAndDefaults)
{
    // An empty map still gives a usable item: texts that must exist get defaults, while amount and
    // reference stay without a value.
    const OperationReportItem empty = OperationReportItem::fromJson(Json::object());
    EXPECT_EQ(empty.uuid, "");
    EXPECT_EQ(empty.type, "OPERATION");
    EXPECT_EQ(empty.group, "operation");
    EXPECT_EQ(empty.label, "Operation");
    EXPECT_FALSE(empty.amount.has_value());
    EXPECT_FALSE(empty.reference.has_value());
    // nature and date are written as empty texts because they are plain texts, whereas the
    // optional fields leave no key behind. A new optional field written as null would break this
    // comparison.
    EXPECT_EQ(empty.toJson(), parsed(R"({"uuid":"","type":"OPERATION","group":"operation","nature":"",
                                         "date":"","label":"Operation"})"));

    // The body mixes naming styles on purpose. The null uuid is passed over and entity_uuid is
    // chosen before the numeric id 9; the null label gives way to libelle even though a reference
    // is present. Amounts arrive as a number, a text with a point and a text with a comma, and all
    // end up as doubles.
    const OperationReportItem item = OperationReportItem::fromJson(parsed(R"({
        "uuid": null, "entity_uuid": "e-1", "id": 9, "created_at": "2024-05-01",
        "reference": "R-1", "label": null, "libelle": "Vente X", "observation": "obs",
        "montant": "12,5", "montant_paye": 10, "reste_a_payer": "2.5", "quantite": "3",
        "statut": "VALIDEE", "clientNom": "Awa", "caisse_nom": "C1", "categorieNom": "Loyer",
        "produit_nom": "Savon", "beneficiaire": "Ben", "syncStatus": "pending",
        "sourceType": "sale", "sourceId": "14"})"));
    EXPECT_EQ(item.uuid, "e-1");
    EXPECT_EQ(item.date, "2024-05-01");
    EXPECT_EQ(item.label, "Vente X");
    EXPECT_EQ(item.description, "obs");
    EXPECT_EQ(item.amount, 12.5);
    EXPECT_EQ(item.paidAmount, 10.0);
    EXPECT_EQ(item.dueAmount, 2.5);
    EXPECT_EQ(item.quantity, 3.0);
    EXPECT_EQ(item.status, "VALIDEE");
    EXPECT_EQ(item.clientName, "Awa");
    EXPECT_EQ(item.caisseName, "C1");
    EXPECT_EQ(item.categoryName, "Loyer");
    EXPECT_EQ(item.productName, "Savon");
    EXPECT_EQ(item.beneficiary, "Ben");
    EXPECT_EQ(item.syncStatus, "pending");
    EXPECT_EQ(item.sourceType, "sale");
    EXPECT_EQ(item.sourceId, 14);

    // A number in a text field becomes its text; the label falls back on the reference.
    const OperationReportItem byReference = OperationReportItem::fromJson(parsed(R"({"id": 7, "reference": "DEP-1"})"));
    EXPECT_EQ(byReference.uuid, "7");
    EXPECT_EQ(byReference.label, "DEP-1");
    // With neither label nor libelle, motif can also supply the label, before the default
    // "Operation" applies.
    EXPECT_EQ(OperationReportItem::fromJson(parsed(R"({"motif": "Loyer"})")).label, "Loyer");
}

// The type and nature tests ignore letter case.
TEST(OperationReportItem, KindGettersIgnoreCase)
{
    EXPECT_TRUE(OperationReportItem::fromJson(parsed(R"({"type":"vente"})")).isSale());
    EXPECT_TRUE(OperationReportItem::fromJson(parsed(R"({"type":"Paiement"})")).isPayment());
    EXPECT_TRUE(OperationReportItem::fromJson(parsed(R"({"type":"DEPENSE"})")).isExpense());
    EXPECT_TRUE(OperationReportItem::fromJson(parsed(R"({"nature":"Sortie"})")).isSortie());
    // The match is on the whole word, so "VENTES" is not a sale although it starts with "VENTE".
    // isSortie follows the nature, which is ENTREE here.
    EXPECT_FALSE(OperationReportItem::fromJson(parsed(R"({"nature":"ENTREE","type":"VENTES"})")).isSortie());
    EXPECT_FALSE(OperationReportItem::fromJson(parsed(R"({"type":"VENTES"})")).isSale());
}

// Counts, decimals with their alternatives and the computed defaults.
TEST(OperationsReportSummary, ReadsFiguresAndComputedDefaults)
{
    // Counts and totals follow different readers. The text "12.5" is no whole number, so the
    // payments count falls to 0, while the number 12.5 is truncated to 12. "12,5" is fine as a
    // total, but "1 234,5" has a blank inside and becomes 0.0.
    const OperationsReportSummary counts = OperationsReportSummary::fromJson(
        parsed(R"({"sales_count": "12", "payments_count": "12.5", "expenses_count": 12.5,
                   "sales_total": "12,5", "expenses_total": " 7 ", "receivables_total": "1 234,5"})"));
    EXPECT_EQ(counts.salesCount, 12);
    EXPECT_EQ(counts.paymentsCount, 0);
    EXPECT_EQ(counts.expensesCount, 12);
    EXPECT_EQ(counts.salesTotal, 12.5);
    EXPECT_EQ(counts.expensesTotal, 7.0);
    EXPECT_EQ(counts.receivablesTotal, 0.0);

    // The body gives only base figures, under alternative names, so the rest must be computed.
    const OperationsReportSummary derived = OperationsReportSummary::fromJson(parsed(
        R"({"total_ventes": 100, "sales_count": 4, "total_paiements": 60, "total_depenses": 30,
            "cash_in": 80, "cash_out_total": 20})"));
    // 100 of sales over 4 sales gives an average of 25. With no collected total, the payments of
    // 60 stand in for it, which leaves a gap of 100 - 60 = 40.
    EXPECT_EQ(derived.averageTicket, 25.0);
    EXPECT_EQ(derived.collectedTotal, 60.0);
    EXPECT_EQ(derived.collectionGapTotal, 40.0);
    // Sales of 100 less expenses of 30 give 70, and the net result takes the same figure. No cost
    // of goods is given, so the gross margin stays at the full 100, and operating expenses repeat
    // the 30.
    EXPECT_EQ(derived.commercialNetTotal, 70.0);
    EXPECT_EQ(derived.netResultTotal, 70.0);
    EXPECT_EQ(derived.grossMarginTotal, 100.0);
    EXPECT_EQ(derived.operatingExpensesTotal, 30.0);
    EXPECT_EQ(derived.cashInTotal, 80.0);
    EXPECT_EQ(derived.cashOutTotal, 20.0);
    // Although 80 came in and 20 went out, the net stays 0 and not 60, since it is read only from
    // its own key.
    EXPECT_EQ(derived.cashNetTotal, 0.0); // no computed default
    EXPECT_EQ(derived.resultStatus, "EQUILIBRE");
    EXPECT_EQ(derived.resultLabel, "Equilibre");
    EXPECT_FALSE(derived.stockCoverageDays.has_value());
    // A missing coverage is left out of the written map rather than written as 0, which would read
    // as stock that has already run out.
    EXPECT_FALSE(derived.toJson().contains("stock_coverage_days"));

    // A present collected total feeds the gap; a null one counts as absent.
    EXPECT_EQ(OperationsReportSummary::fromJson(parsed(R"({"sales_total":100,"collected_total":90})")).collectionGapTotal,
              10.0);
    // The null is replaced by the payments total of 60, not by 0, so a null key and a missing key
    // give the same report.
    EXPECT_EQ(OperationsReportSummary::fromJson(parsed(R"({"sales_total":100,"payments_total":60,
                                                            "collected_total":null})")).collectedTotal,
              60.0);
    // A count of 0 must not lead to a division: the average is 0.0 and not infinity.
    EXPECT_EQ(OperationsReportSummary::fromJson(parsed(R"({"sales_total":100,"sales_count":0})")).averageTicket, 0.0);
    // The remaining stock value takes the purchase value when it has no figure of its own.
    EXPECT_EQ(OperationsReportSummary::fromJson(parsed(R"({"stock_purchase_value":5})")).remainingStockValue, 5.0);
}

// Only the boolean true, the number 1 and the text "1" say the finance data is complete.
TEST(OperationsReportSummary, FinanceFlagTable)
{
    const struct {
        Json value;
        bool expected;
    } cases[] = {{true, true}, {1, true}, {"1", true}, {"true", false}, {0, false}, {false, false},
                 {nullptr, false}, {"yes", false}};
    for (const auto& c : cases)
        EXPECT_EQ(OperationsReportSummary::fromJson({{"finance_data_complete", c.value}}).financeDataComplete, c.expected)
            << c.value.dump();
    // A missing flag means incomplete, so a report that does not mention it never claims full
    // finance data.
    EXPECT_FALSE(OperationsReportSummary::fromJson(Json::object()).financeDataComplete);
}

TEST(ProductPerformanceItem, ReadsAlternativesAndDropsNulls)
{
    // Uses the alternative French keys, with numbers sent as texts. "3,5" sold is read with the
    // comma as decimal mark, and product_id "5" becomes a whole number.
    const ProductPerformanceItem item = ProductPerformanceItem::fromJson(parsed(
        R"({"product_id": "5", "produit_uuid": "u-1", "designation": "Savon", "categorie_nom": "Hygiene",
            "quantite_vendue": "3,5", "chiffre_affaires": 70, "stock_actuel": 2, "prix_achat": "10",
            "prix_vente": "20", "stock_coverage_days": null})"));
    EXPECT_EQ(item.productId, 5);
    EXPECT_EQ(item.productUuid, "u-1");
    EXPECT_EQ(item.productName, "Savon");
    EXPECT_EQ(item.categoryName, "Hygiene");
    EXPECT_EQ(item.quantitySold, 3.5);
    EXPECT_EQ(item.salesAmount, 70.0);
    EXPECT_EQ(item.currentStock, 2.0);
    EXPECT_EQ(item.purchasePrice, 10.0);
    EXPECT_EQ(item.salePrice, 20.0);
    EXPECT_FALSE(item.stockCoverageDays.has_value());
    // Status and recommendation are not in the input, so these are the fixed defaults. They are
    // not worked out from the stock of 2 or from the quantity sold.
    EXPECT_EQ(item.stockStatus, "NORMAL");
    EXPECT_EQ(item.recommendation, "Stock suffisant");
    const Json written = item.toJson();
    // Neither the null coverage nor the code that was never given leaves a key in the written map.
    EXPECT_FALSE(written.contains("stock_coverage_days"));
    EXPECT_FALSE(written.contains("code"));
    EXPECT_EQ(ProductPerformanceItem::fromJson(Json::object()).productName, "Produit");
}

// Returns a server body with deliberate irregularities: a version sent as text, list entries that
// are no maps, a map where stock_operations should be a list, product lists at the top level
// instead of inside product_analysis, and a source that differs from the one the tests pass. Tests
// that change the result work on their own copy.
Json reportBody()
{
    return parsed(R"({
        "report_version": "4",
        "summary": {"sales_total": 100, "sales_count": 2},
        "operations": [{"uuid": "o-1", "type": "VENTE"}, "not a map", 3],
        "cash_operations": [{"uuid": "c-1"}],
        "stock_operations": {"uuid": "not a list"},
        "sales_by_product": [{"product_name": "A"}],
        "stock_alerts": [{"product_name": "B"}, {"product_name": "C"}],
        "period_days": 30,
        "generated_at": "2024-05-31T10:00:00",
        "source": "remote"})");
}

// The server's envelope, the lists under either name, the analysis from the
// top-level lists; the source comes from the caller, never the map.
TEST(OperationsReport, ReadsEnvelopeListsAndTopLevelAnalysis)
{
    const OperationsReport bare = OperationsReport::fromJson(reportBody(), "local");
    const OperationsReport wrapped = OperationsReport::fromJson({{"status", true}, {"data", reportBody()}}, "local");
    // Comparing whole records shows that the envelope leaves no trace: status and data are
    // stripped before anything is read.
    EXPECT_EQ(bare, wrapped);
    EXPECT_EQ(bare.source, "local");
    EXPECT_EQ(bare.reportVersion, 4);
    EXPECT_EQ(bare.summary.averageTicket, 50.0);
    // Of the three entries under operations, the text and the number 3 are dropped without an
    // error and only the map remains. The size is asserted first because indexing an empty list
    // would be undefined.
    ASSERT_EQ(bare.commercialOperations.size(), 1u);
    EXPECT_EQ(bare.commercialOperations[0].uuid, "o-1");
    EXPECT_EQ(bare.cashOperations.size(), 1u);
    // A map in place of the list gives an empty list; it is not wrapped as a single entry.
    EXPECT_TRUE(bare.stockOperations.empty());
    // The top-level lists are picked up for the analysis, but the top-level period_days of 30 is
    // not, so the period stays 0.
    EXPECT_EQ(bare.productAnalysis.periodDays, 0);
    EXPECT_EQ(bare.productAnalysis.salesByProduct.size(), 1u);
    EXPECT_EQ(bare.productAnalysis.stockAlerts.size(), 2u);
    // The total follows the operation lists: 1 commercial, 1 cash and 0 stock make 2. The three
    // product entries do not count.
    EXPECT_EQ(bare.totalVisibleOperations(), 2u);
    EXPECT_EQ(bare.generatedAt, "2024-05-31T10:00:00");

    Json both = reportBody();
    // With both names present, commercial_operations is used and operations is ignored; the lists
    // are not merged, so the size is 2 and not 3.
    both["commercial_operations"] = Json::array({{{"uuid", "c-op"}}, {{"uuid", "c-op-2"}}});
    const OperationsReport preferred = OperationsReport::fromJson(both, "remote");
    ASSERT_EQ(preferred.commercialOperations.size(), 2u);
    EXPECT_EQ(preferred.commercialOperations[0].uuid, "c-op");

    // A data value that is not a map leaves the outer map as the report.
    Json notWrapped = reportBody();
    notWrapped["data"] = "x";
    EXPECT_EQ(OperationsReport::fromJson(notWrapped, "local").reportVersion, 4);
}

TEST(OperationsReport, ReportVersionTable)
{
    // A version below 1 makes no sense here, so 0 is replaced by 1 just like a null or unreadable
    // value. The number 4.9 is truncated to 4, not rounded up.
    const struct {
        Json value;
        std::int64_t expected;
    } cases[] = {{nullptr, 1}, {0, 1}, {"abc", 1}, {"4", 4}, {parsed("4.9"), 4}, {7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(OperationsReport::fromJson({{"report_version", c.value}}, "local").reportVersion, c.expected)
            << c.value.dump();
}

// Builds a report with something in each list, mixing filled and absent optional fields, so that a
// round trip covers both. The least selling list holds two items where the others hold one, which
// would reveal lists swapped on the way. A field added to the report should get a value other than
// its default here, or losing it would go unnoticed.
OperationsReport sampleReport()
{
    OperationsReport report;
    report.reportVersion = 4;
    report.summary = OperationsReportSummary::fromJson(parsed(
        R"({"sales_total": 120.5, "sales_count": 1, "payments_total": 100, "stock_coverage_days": 12.5,
            "finance_data_complete": true, "finance_explanation": "x", "cash_net_total": -3})"));
    report.commercialOperations.push_back(OperationReportItem::fromJson(
        parsed(R"({"uuid":"s-1","type":"VENTE","amount":120.5,"paid_amount":100,"source_id":3})")));
    report.cashOperations.push_back(OperationReportItem::fromJson(parsed(R"({"uuid":"c-1","amount":5})")));
    report.stockOperations.push_back(OperationReportItem::fromJson(parsed(R"({"uuid":"m-1","quantity":2})")));
    ProductPerformanceItem item = ProductPerformanceItem::fromJson(
        parsed(R"({"product_id": 3, "product_name": "Savon", "stock_coverage_days": 4.5, "sales_count": 2})"));
    report.productAnalysis.periodDays = 31;
    report.productAnalysis.salesByProduct = {item};
    report.productAnalysis.topSellingProducts = {item};
    report.productAnalysis.leastSellingProducts = {item, item};
    report.productAnalysis.stockAlerts = {item};
    report.productAnalysis.reorderSuggestions = {item};
    report.generatedAt = "2024-05-31T10:00:00";
    report.source = "local";
    return report;
}

// Writing then reading gives the same report, from the full form as from the
// snapshot form; the lists appear twice only in the full form.
TEST(OperationsReport, WriteThenReadGivesEqualRecords)
{
    const OperationsReport report = sampleReport();
    const Json full = report.toJson();
    // The first key shows that the written map keeps insertion order; sorted keys would put
    // cash_operations before it.
    EXPECT_EQ(full.begin().key(), "report_version");
    // The full form repeats the commercial operations and the product lists under a second name,
    // and the copies must stay equal because the reader may take either one.
    EXPECT_EQ(full.at("operations"), full.at("commercial_operations"));
    EXPECT_EQ(full.at("sales_by_product"), full.at("product_analysis").at("sales_by_product"));
    EXPECT_EQ(full.at("source"), "local");
    // The equality also covers source, so the caller has to pass the "local" that the sample
    // holds.
    EXPECT_EQ(OperationsReport::fromJson(full, "local"), report);

    const Json compact = report.toSnapshotJson();
    // The snapshot form drops the second copies. The next read must therefore rebuild the whole
    // record from commercial_operations and product_analysis alone.
    EXPECT_FALSE(compact.contains("operations"));
    EXPECT_FALSE(compact.contains("sales_by_product"));
    EXPECT_EQ(OperationsReport::fromJson(compact, "local"), report);

    // The written map says "local", yet the argument wins, so a stored report can be labelled by
    // where it was loaded from.
    const OperationsReport asSnapshot = OperationsReport::fromJson(full, "stable_sqlite");
    EXPECT_EQ(asSnapshot.source, "stable_sqlite");

    // Null entries leave the written maps, except in the analysis map itself.
    OperationsReport bare;
    const Json written = bare.toJson();
    EXPECT_FALSE(written.contains("generated_at"));
    // The analysis map keeps its six entries for a report in which nothing was set, so readers can
    // rely on its keys.
    EXPECT_EQ(written.at("product_analysis").size(), 6u);
}

} // namespace
