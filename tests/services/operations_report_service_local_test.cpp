/*
 * Checks the operations report that is computed from locally stored rows. The `LocalReportTest`
 * cases write raw JSON rows into the store, call `fetchLocalReport` for May 2024 and compare lists
 * and totals with figures worked out by hand, once in each of two time zones. The
 * `OperationsReportRules` cases call the service's static steps directly: range test,
 * deduplication, generated movements, row reading and final assembly. In the store tests the time
 * zone is set first, then the rows are written, then the report is fetched, because dates without
 * an offset are read as local time.
 */
#include "services/operations_report_service.h"

#include "core/cache/memory_cache_service.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/rebuild/trc_runtime_guard.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"
#include "support/time_zone_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;
using testsupport::awaitTask;

namespace {

constexpr const char* kReportSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kReportRiz = "bbbbbbbb-0000-4000-8000-000000000002";
// Half a cent: totals are sums of decimals held as doubles, so they are compared to the cent and
// not bit for bit.
constexpr double kCents = 0.005;

// Keeps the order of the lines, so comparing the result checks the sorting as well as the content.
std::vector<std::string> uuidsOf(const std::vector<OperationReportItem>& lines)
{
    std::vector<std::string> out;
    for (const OperationReportItem& line : lines)
        out.push_back(line.uuid);
    return out;
}

// A small account: two products, sales of every kind, expenses, cash and
// stock movements, read in one local time zone.
class LocalReportTest : public EntityStoreTest, public ::testing::WithParamInterface<const char*> {
public:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        // Fetched before the clock moves, so that the guard already exists when the 31 seconds go
        // by.
        TrcRuntimeGuard::instance();
        clock.advance(31s); // the user interface is idle: the stock rebuild runs
    }

    // The payload is stored as text, as the report will read it. The default creation date lies
    // before May, so a row that fell back to it would drop out of the range; a row meant to have
    // no date must pass an empty `createdAt`.
    static void put(const std::string& id, const char* resource, const Json& payload, const char* status = "synced",
                    std::optional<std::string> entityUuid = std::nullopt,
                    std::string createdAt = "2024-01-01T00:00:00.000Z")
    {
        putRow({id, resource, payload.dump(), status, std::move(entityUuid), std::nullopt, std::move(createdAt)});
    }

    // The figures in SmallAccountMatchesHandComputation and in the stock cache test rest on these
    // rows: a change to one amount, date or status here has to be carried through their expected
    // values.
    static void fillAccount()
    {
        put("p1", "products", {{"id", 1}, {"code", "SAV"}, {"nom", "Savon"}, {"produit_uuid", kReportSavon},
                               {"prix_vente", "100"}, {"prix_achat", "60"}, {"stock_minimum", "2"}, {"actif", true}},
            "synced", kReportSavon);
        put("p2", "products", {{"id", 2}, {"code", "RIZ"}, {"nom", "Riz"}, {"produit_uuid", kReportRiz},
                               {"prix_vente", "50"}, {"prix_achat", "30"}, {"stock_minimum", "5"}, {"actif", true}},
            "synced", kReportRiz);

        // A null uuid leaves the key out, so that line can be known by its designation alone. The
        // total is a Json value so that it can be text or null; with null, the amount has to come
        // from quantity and price.
        const auto line = [](const char* uuid, const char* name, double quantity, const char* price, Json total) {
            Json out = {{"designation", name}, {"quantite", quantity}, {"prix_unitaire", price}, {"total_ligne", total}};
            if (uuid != nullptr)
                out["produit_uuid"] = uuid;
            return out;
        };
        // Paid, with the product uuid in capitals.
        put("s1", "sales", {{"sale_uuid", "sale-1"}, {"numero", "FAC-001"}, {"date_facture", "2024-05-10T10:00:00"},
                            {"statut", "VALIDEE"}, {"total", "200.00"}, {"montant_paye", "200.00"},
                            {"reste_a_payer", "0"}, {"client", {{"nom", "Awa"}}},
                            {"lignes", {line("AAAAAAAA-0000-4000-8000-000000000001", "Savon", 2, "100", "200")}}});
        // Partly paid, on the last second of the range.
        put("s2", "sales", {{"sale_uuid", "sale-2"}, {"numero", "FAC-002"}, {"date_facture", "2024-05-31T23:59:59"},
                            {"statut", "VALIDEE"}, {"total", "150,50"}, {"montant_paye", 100}, {"reste_a_payer", "50.5"},
                            {"lignes", {line(kReportRiz, "Riz", 3, "50", "150.5")}}});
        // Unnumbered and pending, dated by its creation in UTC, sold outside the catalogue.
        put("abcdef123456", "sales", {{"created_at", "2024-05-20T08:00:00Z"}, {"total", "120,50"}, {"montant_paye", 0},
                                      {"lignes", {line(nullptr, "Pain", 1, "120.5", nullptr)}}},
            "pending", "e-sale-3");
        // Cancelled.
        put("s4", "sales", {{"sale_uuid", "sale-4"}, {"numero", "FAC-004"}, {"date_facture", "2024-05-12T10:00:00"},
                            {"statut", "annulee"}, {"total", 80}, {"montant_paye", 80},
                            {"lignes", {line(kReportSavon, "Savon", 1, "80", "80")}}});
        // Outside the range by one second, each side.
        put("s5", "sales", {{"sale_uuid", "sale-5"}, {"numero", "FAC-005"}, {"date_facture", "2024-06-01T00:00:00"},
                            {"statut", "VALIDEE"}, {"total", 999}, {"montant_paye", 999},
                            {"lignes", {line(kReportSavon, "Savon", 9, "111", "999")}}});
        put("s6", "sales", {{"sale_uuid", "sale-6"}, {"numero", "FAC-006"}, {"date_facture", "2024-04-30T23:59:59"},
                            {"statut", "VALIDEE"}, {"total", 999}, {"montant_paye", 999}});
        // 31 May 23:30 in UTC: 1 June past midnight in Kinshasa.
        put("s7", "sales", {{"sale_uuid", "sale-7"}, {"numero", "FAC-007"}, {"date_facture", "2024-05-31T23:30:00Z"},
                            {"statut", "VALIDEE"}, {"total", 10}, {"montant_paye", 10}});

        // A draft: its 40 stay out of the lists and the expense totals, but its pending row is one
        // of the two in `pendingLocalCount`.
        put("d1", "depenses", {{"depense_uuid", "dep-1"}, {"statut", "BROUILLON"}, {"montant", 40},
                               {"date_depense", "2024-05-05"}},
            "pending");
        // The one expense that counts. Its amount is text and its status is in mixed case, and
        // both must still be understood.
        put("d2", "depenses", {{"depense_uuid", "dep-2"}, {"statut", "Validee"}, {"montant", "30"}, {"motif", "Loyer"},
                               {"reference", "DEP-9"}, {"date_depense", "2024-05-06"}, {"categorie_nom", "Loyer"},
                               {"caisse_nom", "C1"}});

        // Written by the sale: counted in the totals, not listed.
        put("c1", "caisse_movements", {{"mouvement_uuid", "cm-1"}, {"type", "ENCAISSEMENT_VENTE"}, {"montant", 200},
                                       {"libelle", "Encaissement POS FAC-001"}, {"source_type", "facture"},
                                       {"date_mouvement", "2024-05-10T10:00:00"}});
        // Entered by hand, with no source, so it is listed in the treasury as well as counted in
        // the totals.
        put("c2", "caisse_movements", {{"mouvement_uuid", "cm-2"}, {"type", "ENTREE"}, {"montant", 50},
                                       {"libelle", "Apport"}, {"date_mouvement", "2024-05-03T08:00:00"}});
        // An expense movement without its expense.
        put("c3", "caisse_movements", {{"mouvement_uuid", "cm-3"}, {"type", "DECAISSEMENT_DEPENSE"}, {"montant", 70},
                                       {"source_type", "depense"}, {"source_id", "0"},
                                       {"date_mouvement", "2024-05-07T08:00:00"}});
        // The validated expense's movement, written by the server.
        put("c4", "caisse_movements", {{"mouvement_uuid", "cm-4"}, {"type", "DECAISSEMENT_DEPENSE"}, {"montant", 30},
                                       {"source_type", "depense"}, {"source_id", 5},
                                       {"date_mouvement", "2024-05-06T09:00:00"}});
        // Claimed out of range in the first resource: its copy in range elsewhere is not counted.
        put("c6", "caisse_movements", {{"mouvement_uuid", "cm-6"}, {"type", "ENTREE"}, {"montant", 500},
                                       {"date_mouvement", "2024-04-01T08:00:00"}});
        // Same movement uuid as c2 under another resource, with another amount. The first copy is
        // the one that counts, so cash in takes 50 from this movement and not 999.
        put("c2b", "cash_movements", {{"mouvement_uuid", "cm-2"}, {"type", "ENTREE"}, {"montant", 999},
                                      {"date_mouvement", "2024-05-03T08:00:00"}});
        put("c6b", "cash_movements", {{"mouvement_uuid", "cm-6"}, {"type", "ENTREE"}, {"montant", 500},
                                      {"date_mouvement", "2024-05-08T08:00:00"}});
        // No date at all: always in the report.
        put("c5", "caisse_mouvements", {{"mouvement_uuid", "cm-5"}, {"type", "SORTIE"}, {"montant", 15},
                                        {"libelle", "Transport"}},
            "synced", std::nullopt, "");

        put("m1", "stock_movements", {{"mouvement_uuid", "sm-1"}, {"produit_uuid", kReportSavon}, {"type", "ENTREE"},
                                      {"quantite", 20}, {"reference", "BE-1"}, {"date_mouvement", "2024-05-02T09:00:00"}});
        // Takes Savon from 20 to 18. It belongs to a sale, so it counts in the quantity going out
        // but is not listed.
        put("m2", "stock_movements", {{"mouvement_uuid", "sm-2"}, {"produit_uuid", kReportSavon}, {"type", "VENTE"},
                                      {"quantite", 2}, {"reference", "TCK-1"}, {"date_mouvement", "2024-05-10T10:00:00"}});
        // Before the range: it is absent from the May stock figures, yet the current stock of Riz
        // needs it.
        put("m4", "stock_movements", {{"mouvement_uuid", "sm-4"}, {"produit_uuid", kReportRiz}, {"type", "ENTREE"},
                                      {"quantite", 10}, {"date_mouvement", "2024-04-20T08:00:00"}});
        // The quantity of an adjustment is the new level, not the change: 8 units remain and 2
        // went out.
        put("m3", "stock_movements", {{"mouvement_uuid", "sm-3"}, {"produit_uuid", kReportRiz}, {"type", "AJUSTEMENT"},
                                      {"quantite", 8}, {"stock_avant", 10}, {"stock_apres", 8},
                                      {"date_mouvement", "2024-05-15T12:00:00"}});
    }

    // Together with the 31 seconds added in `SetUp`, this gives the generation time 09:00:31 UTC.
    FakeClock clock{QDateTime(QDate(2024, 6, 10), QTime(9, 0), Qt::UTC)};
};

// Every figure and list of the small account, computed by hand; the sale of
// 31 May 23:30 UTC is in June for Kinshasa.
TEST_P(LocalReportTest, SmallAccountMatchesHandComputation)
{
    // In place before the report is fetched, since local midnight, and with it the edges of the
    // range, depends on the zone.
    const testsupport::TimeZoneScope zone(GetParam());
    // Kinshasa is one hour ahead of UTC, so sale-7, dated 23:30 UTC on 31 May, falls at 00:30 on 1
    // June and leaves the report.
    const bool kinshasa = std::string(GetParam()) == "Africa/Kinshasa";
    fillAccount();
    const OperationsReport report =
        awaitTask(OperationsReportService().fetchLocalReport(QDate(2024, 5, 1), QDate(2024, 5, 31)));

    EXPECT_EQ(report.source, "local");
    EXPECT_EQ(report.reportVersion, 4);
    // The same instant written in local time, 10:00:31 in Kinshasa.
    EXPECT_EQ(report.generatedAt, "2024-06-10T" + std::string(kinshasa ? "10" : "09") + ":00:31.000");

    // Newest first. The unnumbered sale has no `sale_uuid` in its payload and is known by the
    // entity uuid of its row, "e-sale-3".
    std::vector<std::string> commercial{"sale-2", "sale-7", "e-sale-3", "sale-1", "dep-2"};
    // Each sale with money received gives a "payment-" line; the bread has none, as nothing was
    // paid. cm-1 and cm-4 are left out because a sale and an expense wrote them, and the undated
    // cm-5 comes last.
    std::vector<std::string> cash{"payment-sale-2", "payment-sale-7", "payment-sale-1", "cm-2", "cm-5"};
    if (kinshasa) {
        // sale-7 stands second in both lists, so the same position is removed from each.
        commercial.erase(commercial.begin() + 1);
        cash.erase(cash.begin() + 1);
    }
    EXPECT_EQ(uuidsOf(report.commercialOperations), commercial);
    EXPECT_EQ(uuidsOf(report.cashOperations), cash);
    // sm-2 was written by a sale and sm-4 is dated April, which leaves these two, newest first.
    EXPECT_EQ(uuidsOf(report.stockOperations), (std::vector<std::string>{"sm-3", "sm-1"}));

    // The bread sale moves up one place once sale-7 is gone.
    const OperationReportItem& unnumbered = report.commercialOperations[kinshasa ? 1 : 2];
    EXPECT_EQ(unnumbered.label, "Vente locale");
    // "LOCAL-" and the first eight characters of the row id "abcdef123456", since the sale has no
    // number.
    EXPECT_EQ(unnumbered.reference, "LOCAL-abcdef12");
    // The payload has no status, so the row's sync status is shown.
    EXPECT_EQ(unnumbered.status, "pending");
    EXPECT_EQ(unnumbered.clientName, "Client occasionnel");
    EXPECT_NEAR(*unnumbered.amount, 120.5, kCents);
    const OperationReportItem& payment = report.cashOperations.front();
    EXPECT_EQ(payment.label, "Encaissement FAC-002");
    EXPECT_EQ(payment.status, "ENCAISSE");
    // The amount received on sale-2, not its total of 150.50.
    EXPECT_NEAR(*payment.amount, 100, kCents);
    EXPECT_EQ(report.stockOperations.front().label, "AJUSTEMENT");

    const OperationsReportSummary& s = report.summary;
    // 200 + 150.5 + 120.5 = 471, and 10 more in UTC for sale-7.
    const double sales = kinshasa ? 471 : 481;
    const double paid = kinshasa ? 300 : 310;
    const double cost = 2 * 60 + 3 * 30; // the bread has no purchase price
    // The sales in the range plus the one validated expense, which matches the length of the
    // commercial list.
    EXPECT_EQ(s.operationsCount, kinshasa ? 4 : 5);
    EXPECT_EQ(s.salesCount, kinshasa ? 3 : 4);
    EXPECT_EQ(s.paymentsCount, kinshasa ? 2 : 3);
    EXPECT_EQ(s.expensesCount, 1);
    EXPECT_EQ(s.cancelledSalesCount, 1);
    EXPECT_EQ(s.cashMovementsCount, kinshasa ? 4 : 5);
    EXPECT_EQ(s.stockMovementsCount, 2);
    EXPECT_NEAR(s.salesTotal, sales, kCents);
    EXPECT_NEAR(s.paymentsTotal, paid, kCents);
    EXPECT_NEAR(s.collectedTotal, paid, kCents);
    // Comes from sale-2. The bread sale states no `reste_a_payer`, so its unpaid 120.5 shows in
    // the collection gap and not here.
    EXPECT_NEAR(s.receivablesTotal, 50.5, kCents);
    EXPECT_NEAR(s.expensesTotal, 30, kCents);
    EXPECT_NEAR(s.operatingExpensesTotal, 30, kCents);
    EXPECT_NEAR(s.commercialNetTotal, sales - 30, kCents);
    EXPECT_NEAR(s.purchasesInvestmentTotal, 0, kCents);
    EXPECT_NEAR(s.costOfGoodsSoldTotal, cost, kCents);
    // 471 - 210 = 261 in Kinshasa, a rate of about 55.4 percent. sale-7 has no lines and so no
    // cost: in UTC its 10 goes entirely to the margin.
    EXPECT_NEAR(s.grossMarginTotal, sales - cost, kCents);
    EXPECT_NEAR(s.grossMarginRate, (sales - cost) / sales * 100, kCents);
    // The margin less the expense: 261 - 30 = 231 in Kinshasa, about 49 percent of sales.
    EXPECT_NEAR(s.netResultTotal, sales - cost - 30, kCents);
    EXPECT_NEAR(s.netMarginRate, (sales - cost - 30) / sales * 100, kCents);
    EXPECT_NEAR(s.cashAfterInvestmentTotal, paid - 30, kCents);
    // The same in both zones because sale-7 is fully paid: 471 - 300 and 481 - 310 both leave 171,
    // which is 50.5 on sale-2 and 120.5 on the bread.
    EXPECT_NEAR(s.collectionGapTotal, 171, kCents);
    // 18 Savon at 60 and 8 Riz at 30, 1320 in all, the same figure as `stockPurchaseValue` below.
    EXPECT_NEAR(s.remainingStockValue, 18 * 60 + 8 * 30, kCents);
    EXPECT_EQ(s.resultStatus, "BENEFICE");
    EXPECT_EQ(s.resultLabel, "Benefice estime");
    EXPECT_FALSE(s.financeDataComplete);
    // 157 for three sales, 120.25 for four; the expense and the cancelled sale take no part.
    EXPECT_NEAR(s.averageTicket, sales / (kinshasa ? 3 : 4), kCents);
    // 200 from the sale's receipt, which is counted though not listed, and 50 from cm-2. Neither
    // copy of cm-6 adds its 500.
    EXPECT_NEAR(s.cashInTotal, 250, kCents);
    // 30 from cm-4 and 15 from cm-5; the 70 of the orphan cm-3 are left out.
    EXPECT_NEAR(s.cashOutTotal, 45, kCents);
    EXPECT_NEAR(s.cashNetTotal, 205, kCents);
    // Savon's entry of 2 May alone; the 10 units of Riz arrived in April.
    EXPECT_NEAR(s.stockInQuantity, 20, kCents);
    EXPECT_NEAR(s.stockOutQuantity, 2 + 2, kCents); // the sale's 2, the adjustment from 10 to 8
    // The bread sale and the draft expense, the two rows stored as pending.
    EXPECT_EQ(s.pendingLocalCount, 2);
    EXPECT_EQ(s.productsSoldCount, 3);
    // The two catalogue products and the bread, which counts because it was sold.
    EXPECT_EQ(s.activeProductsCount, 3);
    EXPECT_NEAR(s.unitsSold, 6, kCents);
    // Summed from sale lines, so it stays at 471 in both zones: sale-7 has no lines.
    EXPECT_NEAR(s.productSalesTotal, 471, kCents);
    EXPECT_NEAR(s.stockUnitsTotal, 26, kCents);
    EXPECT_NEAR(s.stockPurchaseValue, 1320, kCents);
    EXPECT_NEAR(s.stockSaleValue, 18 * 100 + 8 * 50, kCents);
    // The bread: outside the catalogue it has no stock, which counts as 0.
    EXPECT_EQ(s.outOfStockCount, 1);
    EXPECT_EQ(s.lowStockCount, 0);
    EXPECT_EQ(s.watchStockCount, 0);
    EXPECT_EQ(s.slowProductsCount, 0);
    // Riz lacks 2 to reach 10, twice its minimum. The bread lacks 1: one sale in 31 days needs
    // 0.45 units over 14 days, rounded up. Savon has 18 and needs 4.
    EXPECT_EQ(s.reorderProductsCount, 2);
    ASSERT_TRUE(s.stockCoverageDays.has_value());
    // 26 units in stock at 6 sold in 31 days last about 134 days.
    EXPECT_NEAR(*s.stockCoverageDays, 26.0 / (6.0 / 31), kCents);

    const ProductAnalysis& a = report.productAnalysis;
    EXPECT_EQ(a.periodDays, 31);
    const auto names = [](const std::vector<ProductPerformanceItem>& items) {
        std::vector<std::string> out;
        for (const ProductPerformanceItem& item : items)
            out.push_back(item.productName);
        return out;
    };
    // By amount: 200, 150.5, 120.5. The next list goes by quantity, 3, 2, 1, which is why Riz and
    // Savon change places.
    EXPECT_EQ(names(a.salesByProduct), (std::vector<std::string>{"Savon", "Riz", "Pain"}));
    EXPECT_EQ(names(a.topSellingProducts), (std::vector<std::string>{"Riz", "Savon", "Pain"}));
    EXPECT_EQ(names(a.leastSellingProducts), (std::vector<std::string>{"Pain", "Savon", "Riz"}));
    EXPECT_EQ(names(a.stockAlerts), (std::vector<std::string>{"Pain"}));
    EXPECT_EQ(names(a.reorderSuggestions), (std::vector<std::string>{"Riz", "Pain"}));
    const ProductPerformanceItem& savon = a.salesByProduct[0];
    EXPECT_EQ(savon.productUuid, kReportSavon);
    EXPECT_EQ(savon.productId, 1);
    EXPECT_NEAR(savon.currentStock, 18, kCents);
    EXPECT_EQ(savon.salesCount, 1);
    // Neither the cancelled sale of 12 May nor the one of 1 June moves this date.
    EXPECT_EQ(savon.lastSaleDate, "2024-05-10");
    const ProductPerformanceItem& pain = a.salesByProduct[2];
    EXPECT_FALSE(pain.productUuid.has_value());
    // Taken from the sale line, as no catalogue entry gives a price.
    EXPECT_NEAR(pain.salePrice, 120.5, kCents);
    EXPECT_EQ(pain.stockStatus, "RUPTURE");

    // The orphan expense movement was set aside for good.
    EXPECT_NE(storedRow("c3").at("payload").get<std::string>().find("deleted_at"), std::string::npos);
}

// A sale recorded here, with its receipt and its stock movement as the sale
// writes them: the treasury lists the sale's payment once, not its receipt too.
TEST_P(LocalReportTest, LocalSaleIsPaidOnceInTheTreasury)
{
    const testsupport::TimeZoneScope zone(GetParam());
    // Appears in the sale and, after "caisse:sale:", in the uuid of its receipt. That derived uuid
    // is the link that lets the report see both as one payment.
    const std::string saleUuid = "6f1c0d52-0000-4000-8000-0000000000aa";
    put("ls", "sales", {{"sale_uuid", saleUuid}, {"numero", "LOCAL-1715335200000"},
                        {"date_facture", "2024-05-10T10:00:00"}, {"statut", "VALIDEE"}, {"total", "300"},
                        {"montant_paye", "300"}, {"reste_a_payer", "0"},
                        {"lignes", {{{"produit_uuid", kReportSavon}, {"designation", "Savon"}, {"quantite", 3},
                                     {"prix_unitaire", "100"}, {"total_ligne", "300"}}}}},
        "pending", saleUuid);
    // Neither the reference "LOCAL-..." nor the wording of the reason marks this row as written by
    // a sale for the cash rule; its uuid does. Without that check the list would show 300 twice.
    put("lr", "caisse_movements", {{"mouvement_uuid", "caisse:sale:" + saleUuid}, {"type", "ENCAISSEMENT_VENTE"},
                                   {"montant", "300"}, {"reference", "LOCAL-1715335200000"},
                                   {"motif", "Encaissement vente offline"}, {"date_mouvement", "2024-05-10T10:00:00"},
                                   {"sale_uuid", saleUuid}, {"origin", "sale"}},
        "pending", "caisse:sale:" + saleUuid);
    const OperationsReport report =
        awaitTask(OperationsReportService().fetchLocalReport(QDate(2024, 5, 1), QDate(2024, 5, 31)));
    EXPECT_EQ(uuidsOf(report.cashOperations), (std::vector<std::string>{"payment-" + saleUuid}));
    // Counts the listed lines: the sale's payment, without the receipt.
    EXPECT_EQ(report.summary.cashMovementsCount, 1);
    // The receipt still counts in the cash totals, once.
    EXPECT_NEAR(report.summary.cashInTotal, 300, kCents);
}

// Just after start-up the memory cache holds the movements but no stock lines
// yet, and the rebuild has nothing new to do: the report still shows the
// stock the movements give, not 0 for every product.
TEST_P(LocalReportTest, StockBeforeTheCacheHasItsLinesIsCountedFromTheMovements)
{
    const testsupport::TimeZoneScope zone(GetParam());
    fillAccount();
    // Lets one rebuild finish first, so the memory cache is filled before its stock lines are
    // taken away.
    awaitTask(StockRebuildCoordinator::instance().rebuildIfNeeded(QStringList(QStringLiteral("stock")),
                                                                  QStringLiteral("test_warm"), true));
    // Empties the stock lines alone, which leaves the movements in the cache without their result.
    MemoryCacheService::instance().setStocks(std::vector<StockItem>{});
    ASSERT_TRUE(MemoryCacheService::instance().stocks()->empty());
    // A new row that changes no quantity: Riz stays at 8 and the total at 26, so the expected
    // figures still hold with it.
    put("m9", "stock_movements", {{"mouvement_uuid", "sm-9"}, {"produit_uuid", kReportRiz}, {"type", "ENTREE"},
                                  {"quantite", 0}, {"date_mouvement", "2024-04-01T10:00:00"}});
    TrcRuntimeGuard::instance().markUiActivity(QStringLiteral("rapports-operations")); // the rebuild is deferred

    const OperationsReport report =
        awaitTask(OperationsReportService().fetchLocalReport(QDate(2024, 5, 1), QDate(2024, 5, 31)));
    // 18 + 8 from the movements; reading the emptied stock lines would give 0.
    EXPECT_NEAR(report.summary.stockUnitsTotal, 26, kCents);
    EXPECT_NEAR(report.summary.remainingStockValue, 18 * 60 + 8 * 30, kCents);
    // The bread alone. With both catalogue products at 0 it would be 3.
    EXPECT_EQ(report.summary.outOfStockCount, 1);
}

// Runs each `TEST_P` above once per zone. Kinshasa keeps one hour ahead of UTC all year, so the
// expected shift does not depend on the season.
INSTANTIATE_TEST_SUITE_P(TimeZones, LocalReportTest, ::testing::Values("UTC", "Africa/Kinshasa"));

// The range runs from local midnight of the first day to 23:59:59 local time
// of the last; texts without a readable date are always in.
TEST(OperationsReportRules, InRangeTable)
{
    // One hour ahead of UTC, so the range ends at 22:59:59Z on 31 May and begins at 23:00:00Z on
    // 30 April.
    const testsupport::TimeZoneScope zone("Africa/Kinshasa");
    const std::optional<QDate> may1 = QDate(2024, 5, 1);
    const std::optional<QDate> may31 = QDate(2024, 5, 31);
    // The end is exactly 23:59:59, so half a second later is already out. A day without a time is
    // in on both edge days. Month 13 cannot be read as a date and is treated like free text, so it
    // is in.
    const struct {
        const char* text;
        bool in;
    } cases[] = {
        {"", true},
        {"hier", true},
        {"2024-13-45", true},
        {"2024-05-31T23:59:59", true},
        {"2024-05-31T23:59:59.5", false},
        {"2024-06-01T00:00:00", false},
        {"2024-04-30T23:59:59", false},
        {"2024-05-01T00:00:00", true},
        {"2024-05-01", true},
        {"2024-05-31", true},
        {"2024-05-31T22:59:59Z", true},
        {"2024-05-31T23:00:00Z", false},
        {"2024-04-30T23:00:00Z", true},
        {"2024-04-30T22:59:59+00:00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OperationsReportService::_inRange(c.text, may1, may31), c.in) << c.text;
    // A missing bound sets no limit on its side, however far away the date is.
    EXPECT_TRUE(OperationsReportService::_inRange("1990-01-01", std::nullopt, may31));
    EXPECT_TRUE(OperationsReportService::_inRange("2090-01-01", may1, std::nullopt));
}

// Sets the fields that `_deduplicate` compares and leaves the rest at their defaults.
OperationReportItem reportItem(const char* uuid, const char* type, std::optional<std::string> reference,
                         std::optional<double> amount, std::optional<double> quantity, const char* date)
{
    OperationReportItem line;
    line.uuid = uuid;
    line.type = type;
    line.reference = std::move(reference);
    line.amount = amount;
    line.quantity = quantity;
    line.date = date;
    return line;
}

// One line per uuid; lines without one are the same when type, reference,
// amount to the cent, quantity and day agree.
TEST(OperationsReportRules, Deduplicate)
{
    // Ten lines, seven kept. The second u1 goes although its reference and amount differ. 10.001
    // and 10.004 are both 10.00 on the same day, while 10.02 is not. A missing reference equals an
    // empty one. Quantities are compared more finely than amounts: 1.00001 and 1.0001 stay apart.
    std::vector<OperationReportItem> lines = {
        reportItem("u1", "VENTE", "A", 1, std::nullopt, "2024-05-02T10:00:00"),
        reportItem("u1", "VENTE", "B", 2, std::nullopt, "2024-05-03"),
        reportItem("", "MOUVEMENT_CAISSE", "R", 10.001, std::nullopt, "2024-05-02T08:00:00"),
        reportItem("", "MOUVEMENT_CAISSE", "R", 10.004, std::nullopt, "2024-05-02T18:30:00"),
        reportItem("", "MOUVEMENT_CAISSE", "R", 10.02, std::nullopt, "2024-05-02T18:30:00"),
        reportItem("", "MOUVEMENT_CAISSE", std::nullopt, std::nullopt, std::nullopt, "2024-05-02"),
        reportItem("", "MOUVEMENT_CAISSE", "", std::nullopt, std::nullopt, "2024-05-02T01:00:00"),
        reportItem("", "MOUVEMENT_STOCK", "R", std::nullopt, 1.00001, "2024-05-02"),
        reportItem("", "MOUVEMENT_STOCK", "R", std::nullopt, 1.0001, "2024-05-02"),
        reportItem("", "MOUVEMENT_CAISSE", "R", 10.001, std::nullopt, "2024-05-03T08:00:00"),
    };
    // The first line of each group survives and the order is kept, so the order of the input
    // decides which copy the report shows.
    const std::vector<OperationReportItem> kept = OperationsReportService::_deduplicate(lines);
    std::vector<std::string> summary;
    // The date is part of the text because it shows which copy was kept: 08:00 and not 18:30.
    for (const OperationReportItem& line : kept)
        summary.push_back(line.type + "|" + line.reference.value_or("-") + "|" + line.date);
    EXPECT_EQ(summary, (std::vector<std::string>{"VENTE|A|2024-05-02T10:00:00",
                                                 "MOUVEMENT_CAISSE|R|2024-05-02T08:00:00",
                                                 "MOUVEMENT_CAISSE|R|2024-05-02T18:30:00",
                                                 "MOUVEMENT_CAISSE|-|2024-05-02",
                                                 "MOUVEMENT_STOCK|R|2024-05-02",
                                                 "MOUVEMENT_STOCK|R|2024-05-02",
                                                 "MOUVEMENT_CAISSE|R|2024-05-03T08:00:00"}));
}

// The movements that sales, payments and expenses write themselves.
TEST(OperationsReportRules, GeneratedMovements)
{
    // A null argument leaves the optional unset, so a row can test label or reference with no
    // source type at all.
    const auto line = [](const char* sourceType, const char* label, const char* reference) {
        OperationReportItem out;
        if (sourceType != nullptr)
            out.sourceType = sourceType;
        out.label = label;
        if (reference != nullptr)
            out.reference = reference;
        return out;
    };
    const struct {
        OperationReportItem line;
        // Two separate rules: an invoice moves both cash and stock, an expense moves cash alone,
        // and a "LOCAL-" reference marks the stock movement but not the cash one. The source type
        // matches on a word it contains, as the accented "facture" row shows.
        bool cash, stock;
    } cases[] = {
        {line("cash_movement", "Apport", "BE-1"), false, false},
        {line("facture", "x", nullptr), true, true},
        {line("sale_paiement", "x", nullptr), true, false},
        {line("Depense", "x", nullptr), true, false},
        {line("vente_pos", "x", nullptr), false, true},
        {line(nullptr, "Encaissement pos FAC", nullptr), true, false},
        {line(nullptr, "DECAISSEMENT DEPENSE", nullptr), true, false},
        {line(nullptr, "Stock vente", nullptr), false, true},
        {line(nullptr, "x", "fac-12"), true, true},
        {line(nullptr, "x", "TCK-9"), true, true},
        {line(nullptr, "x", "DEP-3"), true, false},
        {line(nullptr, "x", "LOCAL-1"), false, true},
        // Not ASCII: upper-cased as Unicode text ("ı" is I, "ſ" is S),
        // the ASCII letters alone would miss these.
        {line("facture\u00e9", "x", nullptr), true, true},
        {line("d\u00e9pense", "x", nullptr), false, false},
        {line(nullptr, "encai\u017f\u017fement po\u017f", nullptr), true, false},
        {line(nullptr, "x", "T\u00e9CK-\u0131"), false, false},
        {line("vent\u00e9", "\u017ftock vente", nullptr), false, true},
        {line("PA\u0131EMENT", "x", nullptr), true, false},
    };
    for (const auto& c : cases) {
        const std::string label = c.line.sourceType.value_or("-") + "/" + c.line.label + "/" + c.line.reference.value_or("-");
        EXPECT_EQ(OperationsReportService::_isGeneratedCashMovement(c.line), c.cash) << label;
        EXPECT_EQ(OperationsReportService::_isGeneratedStockMovement(c.line), c.stock) << label;
    }
    // A local sale's receipt, known by its derived uuid, is the sale's payment line already.
    OperationReportItem receipt = line(nullptr, "Encaissement vente offline", "LOCAL-1765800000000");
    // Without a uuid, neither this label nor this reference is enough to mark the receipt as
    // generated.
    EXPECT_FALSE(OperationsReportService::_isGeneratedCashMovement(receipt));
    receipt.uuid = "caisse:sale:6f1c0d52-0000-4000-8000-000000000001";
    EXPECT_TRUE(OperationsReportService::_isGeneratedCashMovement(receipt));
    // Letter case does not matter, and whatever follows the second colon is accepted.
    for (const char* uuid : {"CAISSE:Sale:1", "caisse:sale:\u00e9"}) {
        receipt.uuid = uuid;
        EXPECT_TRUE(OperationsReportService::_isGeneratedCashMovement(receipt)) << uuid;
    }
    // The prefix has to stand at the very start, complete with its last colon and without an
    // accent.
    for (const char* uuid : {"caisse:sale", "x-caisse:sale:1", "caisse:sal\u00e9:1"}) {
        receipt.uuid = uuid;
        EXPECT_FALSE(OperationsReportService::_isGeneratedCashMovement(receipt)) << uuid;
    }
    // No source id at all makes an expense movement an orphan; blanks and capitals in the source
    // type are ignored.
    EXPECT_TRUE(OperationsReportService::_isLocalDepenseOrphanMovement({{"source_type", " Depense "}}));
    // The camel case keys work too, and an id of "0" means no expense, even with blanks around it.
    EXPECT_TRUE(OperationsReportService::_isLocalDepenseOrphanMovement({{"sourceType", "depense"}, {"sourceId", " 0 "}}));
    // An id other than 0 points to an expense, so the movement is kept.
    EXPECT_FALSE(OperationsReportService::_isLocalDepenseOrphanMovement({{"source_type", "depense"}, {"source_id", 4}}));
    EXPECT_FALSE(OperationsReportService::_isLocalDepenseOrphanMovement({{"source_type", "facture"}}));
}

// The estimated result: a profit above half a cent, a loss below minus half
// a cent, break-even between, both edges included.
TEST(OperationsReportRules, ResultStatusThresholds)
{
    const struct {
        double sales, expenses;
        const char* status;
        const char* label;
    } cases[] = {
        {100.004, 100, "EQUILIBRE", "Equilibre"}, {100.006, 100, "BENEFICE", "Benefice estime"},
        {100, 100.006, "PERTE", "Perte estimee"}, {100.005, 100, "EQUILIBRE", "Equilibre"},
        {100, 100.005, "EQUILIBRE", "Equilibre"}, {0, 0, "EQUILIBRE", "Equilibre"},
    };
    for (const auto& c : cases) {
        // The inputs are built by hand, without the store. The sale has no product lines and so no
        // cost, which makes the result simply sales less expenses.
        OperationsReportService::LocalReportInputs inputs;
        LocalSaleRow sale;
        sale.line.uuid = "s";
        sale.line.amount = c.sales;
        inputs.sales.push_back(sale);
        OperationReportItem expense;
        expense.uuid = "d";
        // Needed for the amount to count: an expense still in draft would leave the result equal
        // to the sales.
        expense.status = "VALIDEE";
        expense.amount = c.expenses;
        inputs.depenses.push_back(expense);
        const OperationsReport report = OperationsReportService::_assembleLocalReport(inputs);
        EXPECT_EQ(report.summary.resultStatus, c.status) << c.sales << " " << c.expenses;
        EXPECT_EQ(report.summary.resultLabel, c.label) << c.sales << " " << c.expenses;
    }
}

// Nothing stored: every count and total 0, break-even, no average ticket.
TEST(OperationsReportRules, EmptyReport)
{
    const OperationsReport report = OperationsReportService::_assembleLocalReport({});
    const OperationsReportSummary& s = report.summary;
    EXPECT_EQ(report.totalVisibleOperations(), 0u);
    EXPECT_EQ(s.salesCount + s.expensesCount + s.paymentsCount + s.cancelledSalesCount, 0);
    EXPECT_EQ(s.salesTotal, 0);
    // With no sales the rates and the average are 0 and not the outcome of a division by zero.
    EXPECT_EQ(s.grossMarginRate, 0);
    EXPECT_EQ(s.netMarginRate, 0);
    EXPECT_EQ(s.averageTicket, 0);
    EXPECT_EQ(s.resultStatus, "EQUILIBRE");
    EXPECT_FALSE(s.financeDataComplete);
    // Finding the text at position 0 means the explanation starts with it; what follows is left
    // free.
    EXPECT_EQ(s.financeExplanation.rfind("Estimation hors connexion", 0), 0u);
}

// Row rules for the lines: a sale without a row id takes its uuid for its
// reference; deleted rows and rows that did not decode are left out; an
// adjustment's stock effect is its change of level.
TEST(OperationsReportRules, RowReaders)
{
    // Has no local id, so the readers must do without one. The same row serves every payload in
    // this test.
    LeanMovementReader::RawRow row;
    row.syncStatus = "synced";
    const Json sale = {{"sale_uuid", "v-1"}, {"total", "9"}};
    const std::optional<LocalSaleRow> noId = OperationsReportService::_saleRow(row, sale, {});
    ASSERT_TRUE(noId.has_value());
    EXPECT_EQ(noId->line.reference, "LOCAL-v-1");
    // The payload has no status, so the sync status of the row takes its place.
    EXPECT_EQ(noId->line.status, "synced");
    EXPECT_EQ(noId->line.date, "");
    EXPECT_FALSE(OperationsReportService::_saleRow(row, {{"sale_uuid", "v"}, {"deletedAt", "2024"}}, {}));
    // The first present key decides: a blank `deleted_at` is not overruled by `deletedAt`.
    EXPECT_TRUE(OperationsReportService::_saleRow(row, {{"sale_uuid", "v"}, {"deleted_at", " "}, {"deletedAt", "x"}}, {})
                    .has_value());
    // A payload with nothing in it gives no sale, rather than a row of defaults.
    EXPECT_FALSE(OperationsReportService::_saleRow(row, Json::object(), {}));

    const auto stock = [&row](Json payload) {
        return OperationsReportService::_stockMovementRow(row, payload, {});
    };
    // The quantity repeats the new level, 12. The effect on stock is 12 - 4 = 8 coming in, with
    // one level given as text and the other as a number.
    const std::optional<LocalMovementRow> up = stock({{"type", "AJUSTEMENT"}, {"quantite", 12}, {"stock_avant", "4"},
                                                      {"stock_apres", 12}});
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->line.nature, "ENTREE");
    EXPECT_EQ(up->line.quantity, 12);
    EXPECT_EQ(up->adjustmentDelta, 8);
    // Without the levels before and after, the change is unknown and stays empty, not 0 and not
    // the quantity.
    EXPECT_FALSE(stock({{"type", "AJUSTEMENT"}, {"quantite", 12}})->adjustmentDelta.has_value());
    // The type decides the direction, not the sign: a sale of -3 goes out, a return of -3 comes
    // in.
    EXPECT_EQ(stock({{"type", "Vente"}, {"quantite", -3}})->line.nature, "SORTIE");
    EXPECT_EQ(stock({{"type", "RETOUR"}, {"quantite", -3}})->line.nature, "ENTREE");
    EXPECT_EQ(stock({{"type", "RETOUR"}, {"produit", {{"nom", "Savon"}}}})->line.productName, "Savon");

    OperationsReportService::LocalReportInputs inputs;
    // One change of +8, one of 1 - 5 = -4, one adjustment without levels, and a plain exit of 2.
    // The dereferences rely on each payload being accepted.
    inputs.stockMovements = {*up, *stock({{"type", "AJUSTEMENT"}, {"quantite", 1}, {"stock_avant", 5}, {"stock_apres", 1}}),
                             *stock({{"type", "AJUSTEMENT"}, {"quantite", 7}}),
                             *stock({{"type", "SORTIE"}, {"quantite", 2}})};
    const OperationsReportSummary summary = OperationsReportService::_assembleLocalReport(inputs).summary;
    // The change of level and not the quantity of 12.
    EXPECT_EQ(summary.stockInQuantity, 8);
    // 4 from the downward adjustment and 2 from the exit. The adjustment of 7 without levels adds
    // to neither side.
    EXPECT_EQ(summary.stockOutQuantity, 4 + 2);
    // The adjustment without levels still counts as a movement, although it adds no quantity.
    EXPECT_EQ(summary.stockMovementsCount, 4);
}

} // namespace
