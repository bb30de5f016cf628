#include "services/dashboard_service.h"

#include "core/cache/trc_stable_snapshot_store.h"
#include "services/dashboard_stock_ledger.h"
#include "core/platform/preferences_store.h"
#include "repositories/repository_fixture.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ctime>

using testsupport::awaitTask;

namespace {

// The process's local zone (a POSIX TZ value) for the object's lifetime.
class LocalZone {
public:
    explicit LocalZone(const char* zone)
        : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_previous.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_previous);
        tzset();
    }

private:
    QByteArray m_previous;
};

// Local time one hour ahead of UTC for the test's lifetime.
class LocalZonePlusOne : public LocalZone {
public:
    LocalZonePlusOne()
        : LocalZone("UTC-1")
    {
    }
};

class DashboardServiceTest : public RepositoryTest {
public:
    // 2026-12-13, mid-morning, local time.
    FakeClock clock{QDateTime(QDate(2026, 12, 13), QTime(10, 0))};

    static Json fetch()
    {
        const std::optional<Dashboard> dashboard = awaitTask(DashboardService().fetchDashboard());
        return dashboard ? dashboard->kpis : Json();
    }
    static Json cache()
    {
        const std::optional<QString> text = PreferencesStore::instance().getString(DashboardService::kCacheKey);
        return text ? Json::parse(text->toStdString()) : Json();
    }
    static void setCache(const std::string& text)
    {
        PreferencesStore::instance().setString(DashboardService::kCacheKey, QString::fromStdString(text));
    }
    static void putSale(const std::string& id, const Json& payload, const std::string& status = "pending",
                        const std::string& createdAt = "2026-01-01T00:00:00.000Z")
    {
        putRow({id, "sales", payload.dump(), status, id, std::nullopt, createdAt});
    }
    static void putProduct(const std::string& uuid, const Json& payload, const std::string& createdAt)
    {
        putRow({uuid, "products", payload.dump(), "synced", uuid, std::nullopt, createdAt});
    }
    static void putMovement(const std::string& id, const Json& payload, const std::string& createdAt)
    {
        putRow({id, "stock_movements", payload.dump(), "synced", id, std::nullopt, createdAt});
    }
    // The figures through the day index and the stock ledger, and read from every row.
    static Json windowed() { return awaitTask(DashboardService::_localFigures()); }
    static Json fromEveryRow() { return awaitTask(DashboardService::_localFiguresFromEveryRow()); }
    static DashboardStockLedger::LastRefresh lastRefresh() { return DashboardStockLedger::instance().lastRefresh(); }

    static std::string iso(const QDate& day, int hour, const char* zone = "")
    {
        return day.toString(Qt::ISODate).toStdString() + "T" + QTime(hour, 15).toString(Qt::ISODate).toStdString() + zone;
    }

    // Two and a half months of a shop around `today`, three days ahead
    // included, in every shape the figures read: local, UTC and offset dates,
    // sales dated by "date" alone (stored long before), by their creation
    // time alone or by a wordy text, cancelled and demo sales, an unreadable
    // row; products and movements of every kind with fractional quantities.
    static void putMultiDayAccount(const QDate& today)
    {
        std::uint32_t seed = 12345;
        const auto next = [&seed](std::uint32_t bound) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % bound;
        };
        const std::vector<std::string> payments = {"especes", "carte", "orange money", "credit client"};
        for (int i = 0; i < 420; ++i) {
            const QDate day = today.addDays(3 - static_cast<int>(next(75)));
            const int hour = static_cast<int>(next(24));
            const std::string id = "gen-s" + std::to_string(i);
            Json sale = {{"numero", "G-" + std::to_string(i)},
                         {"payment_method", payments[next(4)]},
                         {"total", i % 3 == 0 ? Json(std::to_string(next(900)) + ",5") : Json(next(500) + 0.25)}};
            std::string createdAt = iso(day, hour, ".000Z");
            std::string status = i % 10 == 0 ? "pending" : "synced";
            switch (i % 9) {
            case 0: sale["date_facture"] = iso(day, hour); break;
            case 1: sale["date_facture"] = iso(day, hour, "Z"); break;
            case 2: sale["date_facture"] = iso(day, hour, i % 2 == 0 ? "+13:00" : "-11:00"); break;
            case 3:
                sale["date"] = iso(day, hour);
                createdAt = "2020-01-01T00:00:00.000Z";
                break;
            case 4: sale["created_at"] = iso(day, hour, "Z"); break;
            case 5: break;
            case 6: sale["date_facture"] = "vendu le " + day.toString(Qt::ISODate).toStdString(); break;
            case 7:
                sale["date_facture"] = iso(day, hour);
                sale["statut"] = "ANNULEE";
                break;
            default:
                sale["date_facture"] = iso(day, hour);
                status = "sandbox_only";
                break;
            }
            putSale(id, sale, status, createdAt);
        }
        putRow({"gen-bad", "sales", "{broken", "pending", std::nullopt, std::nullopt, iso(today, 9, ".000Z")});

        for (int p = 0; p < 12; ++p)
            putProduct("gen-p" + std::to_string(p),
                       {{"code", "P" + std::to_string(p)}, {"nom", "Article"}, {"stock", next(40) + 0.1},
                        {"stock_minimum", next(30)}},
                       iso(today.addDays(-200), p % 24, ".000Z"));
        const std::vector<std::string> kinds = {"ENTREE", "SORTIE", "VENTE", "AJUSTEMENT", "entree"};
        const std::vector<std::string> keys = {"produit_uuid", "product_uuid", "produit_client_uuid"};
        for (int m = 0; m < 300; ++m)
            putMovement("gen-m" + std::to_string(m),
                        {{keys[next(3)], "gen-p" + std::to_string(next(13))},
                         {"type", kinds[next(5)]},
                         {next(4) == 0 ? "nouvelle_quantite" : "quantite", next(20) + 0.1}},
                        iso(today.addDays(-static_cast<int>(next(90))), static_cast<int>(next(24)), ".000Z"));
    }

    static std::vector<std::string> labels(const Json& list)
    {
        std::vector<std::string> out;
        for (const Json& row : list)
            out.push_back(row.at("label").get<std::string>());
        return out;
    }
};

} // namespace

// A new account: zeros, 30 empty days ending today, the three default-case messages.
TEST_F(DashboardServiceTest, EmptyStoreGivesZerosAndThirtyDays)
{
    const Json kpis = fetch();
    ASSERT_TRUE(kpis.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : kpis.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "vente_du_jour", "nombre_ventes_du_jour", "ventes_30_jours", "chiffre_affaire_du_jour",
                        "chiffre_affaire_30_jours", "stock_inventaire", "stock_quantite_totale", "stock_faible_count",
                        "ca_evolution_30j", "payment_split", "recent_sales", "insight_messages", "pending_local_sales",
                        "pending_local_products", "pending_local_stock_movements", "pending_local_caisse_movements",
                        "pending_local_depenses", "pending_local_depense_categories", "solde_caisses",
                        "caisse_solde_theorique"}));
    EXPECT_EQ(kpis.at("vente_du_jour"), 0);
    EXPECT_EQ(kpis.at("chiffre_affaire_30_jours"), 0.0);
    const Json& chart = kpis.at("ca_evolution_30j");
    ASSERT_EQ(chart.size(), 30u);
    EXPECT_EQ(chart.front().at("label"), "14/11");
    EXPECT_EQ(chart.back().at("label"), "13/12");
    for (const Json& point : chart)
        EXPECT_EQ(point.at("value"), 0.0);
    EXPECT_TRUE(kpis.at("payment_split").empty());
    EXPECT_TRUE(kpis.at("recent_sales").empty());
    EXPECT_EQ(kpis.at("insight_messages"),
              (Json{"Aucune vente enregistree aujourdhui. Nouvelle vente reste disponible hors ligne.",
                    "Aucune alerte stock critique detectee localement.",
                    "La tendance 30 jours apparaitra apres vos premieres ventes locales."}));
    // The result is what the cache now holds.
    EXPECT_EQ(cache().at("data").at("kpis"), kpis);
    EXPECT_EQ(cache().at("data").at("lowStocks"), Json::array());
}

// Today, the window, the chart, the split and the recent rows; cancelled sales
// count nowhere but stay listed; unreadable rows are skipped.
TEST_F(DashboardServiceTest, SalesFigures)
{
    putSale("s1", {{"numero", "F-1"}, {"date_facture", "2026-12-13T09:00:00"}, {"total", "100,5"},
                   {"payment_method", "ORANGE money"}});
    putSale("s2", {{"reference", "R-2"}, {"date", "2026-12-12T08:00:00"}, {"montant", 50}, {"mode_paiement", "carte"}});
    putSale("s3", {{"code", 7}, {"created_at", "vendu le 2026-11-14 a midi"}, {"amount", "20"}});
    putSale("s4", {{"numero", "OLD"}, {"date_facture", "2026-11-13T23:00:00"}, {"total", 999}});
    putSale("s5", {{"numero", "NODATE"}, {"total", 5}}, "pending", "");
    putSale("s6", {{"numero", "X-1"}, {"date_facture", "2026-12-13T11:00:00"}, {"total", 70}, {"statut", "Annulee"}});
    putSale("s7", {{"numero", "X-2"}, {"date_facture", "2026-12-13T10:30:00"}, {"total", 80}, {"deleted_at", "2026-12-13"}});
    putSale("s8", {{"date_facture", "2026-12-13T08:00:00"}, {"total_ttc", 10}, {"paiement", "credit client"}});
    putRow({"bad", "sales", "{not json", "pending", std::nullopt, std::nullopt, "2026-01-01T00:00:00.000Z"});

    const Json kpis = fetch();
    EXPECT_EQ(kpis.at("vente_du_jour"), 2);
    EXPECT_EQ(kpis.at("nombre_ventes_du_jour"), 2);
    EXPECT_EQ(kpis.at("chiffre_affaire_du_jour"), 110.5);
    EXPECT_EQ(kpis.at("ventes_30_jours"), 4);
    EXPECT_EQ(kpis.at("chiffre_affaire_30_jours"), 180.5);
    const Json& chart = kpis.at("ca_evolution_30j");
    EXPECT_EQ(chart.at(0), (Json{{"label", "14/11"}, {"value", 20.0}}));
    EXPECT_EQ(chart.at(28), (Json{{"label", "12/12"}, {"value", 50.0}}));
    EXPECT_EQ(chart.at(29), (Json{{"label", "13/12"}, {"value", 110.5}}));
    EXPECT_EQ(kpis.at("payment_split"), (Json{{{"label", "Mobile Money"}, {"value", 100.5}},
                                              {{"label", "Carte"}, {"value", 50.0}},
                                              {{"label", "Especes"}, {"value", 20.0}},
                                              {{"label", "Credit"}, {"value", 10.0}}}));
    const Json& recent = kpis.at("recent_sales");
    // Plain text order: the wordy date comes first; cancelled sales stay listed.
    EXPECT_EQ(labels(recent), (std::vector<std::string>{"7", "X-1", "X-2", "F-1", "Vente"}));
    EXPECT_EQ(recent.at(1).at("date"), "2026-12-13T11:00:00");
    EXPECT_EQ(recent.at(1).at("total"), 70);
    EXPECT_EQ(recent.at(1).at("payment"), "Especes");
    EXPECT_EQ(kpis.at("insight_messages").at(0), "Vous avez deja 2 vente(s) aujourdhui.");
    EXPECT_EQ(kpis.at("insight_messages").at(2), "CA 30 jours : 181. Suivez la tendance avant de commander.");
    EXPECT_EQ(kpis.at("pending_local_sales"), 9);
}

// An undated sale sorts after every dated one; with few sales it is listed.
TEST_F(DashboardServiceTest, UndatedSaleListedLast)
{
    putSale("s1", {{"numero", "NODATE"}, {"total", 5}}, "pending", "");
    putSale("s2", {{"numero", "A"}, {"date_facture", "2020-01-01"}, {"total", 1}});
    const Json kpis = fetch();
    EXPECT_EQ(labels(kpis.at("recent_sales")), (std::vector<std::string>{"A", "NODATE"}));
    EXPECT_EQ(kpis.at("recent_sales").at(1).at("date"), "");
    EXPECT_EQ(kpis.at("recent_sales").at(1).at("payment"), "Especes");
    EXPECT_EQ(kpis.at("ventes_30_jours"), 0);
}

// A time with "Z" is taken in local time before its day: 23:30 UTC is already tomorrow at UTC+1.
TEST_F(DashboardServiceTest, DaysAreLocalCalendarDays)
{
    LocalZonePlusOne zone;
    clock.setNow(QDateTime(QDate(2026, 12, 13), QTime(10, 0)));
    putSale("s1", {{"date_facture", "2026-12-12T23:30:00.000Z"}, {"total", 40}});
    putSale("s2", {{"date_facture", "2026-11-13T23:30:00+00:00"}, {"total", 5}});
    putSale("s3", {{"date_facture", "2026-11-13T22:30:00Z"}, {"total", 7}});
    const Json kpis = fetch();
    EXPECT_EQ(kpis.at("vente_du_jour"), 1);
    EXPECT_EQ(kpis.at("chiffre_affaire_du_jour"), 40.0);
    // 00:30 local on 14/11 opens the window; 23:30 local on 13/11 is outside it.
    EXPECT_EQ(kpis.at("ventes_30_jours"), 2);
    EXPECT_EQ(kpis.at("ca_evolution_30j").at(0).at("value"), 5.0);
}

// Stock per product key from products then movements; low rows as texts.
TEST_F(DashboardServiceTest, StockFigures)
{
    putProduct("p1", {{"code", 101}, {"nom", "Riz"}, {"stock", 10}, {"stock_minimum", 5}}, "2026-01-01T00:00:01.000Z");
    putProduct("p2", {{"name", "Sel"}, {"quantite", "3"}, {"stock_minimum", 0}}, "2026-01-01T00:00:02.000Z");
    putProduct("p3", {{"stock_quantity", 2}, {"stockMinimum", "4"}}, "2026-01-01T00:00:03.000Z");
    putMovement("m1", {{"produit_uuid", "p1"}, {"type", "VENTE"}, {"quantite", 3}}, "2026-01-02T00:00:01.000Z");
    putMovement("m2", {{"produit_client_uuid", "p1"}, {"type", "SORTIE"}, {"quantite", "2"}}, "2026-01-02T00:00:02.000Z");
    putMovement("m3", {{"product_uuid", "p2"}, {"type", "entree"}, {"quantite", 4}}, "2026-01-02T00:00:03.000Z");
    putMovement("m4", {{"produit_uuid", "p3"}, {"type", "AJUSTEMENT"}, {"nouvelle_quantite", 4}}, "2026-01-02T00:00:04.000Z");
    putMovement("m5", {{"produit_uuid", "ghost"}, {"type", "ENTREE"}, {"quantite", 1.5}}, "2026-01-02T00:00:05.000Z");

    const Json kpis = fetch();
    EXPECT_EQ(kpis.at("stock_inventaire"), 4);
    EXPECT_EQ(kpis.at("stock_quantite_totale"), 17.5);
    // p1 at 5 with minimum 5 is low; p2 (minimum 0) never; p3 at 4 with minimum 4 is.
    EXPECT_EQ(kpis.at("stock_faible_count"), 2);
    const Json lows = cache().at("data").at("lowStocks");
    EXPECT_EQ(lows, (Json{{{"code", "101"}, {"nom", "Riz"}, {"quantite", 5.0}, {"stock_minimum", 5.0}},
                          {{"code", "p3"}, {"nom", "Produit"}, {"quantite", 4.0}, {"stock_minimum", 4.0}}}));
    EXPECT_EQ(kpis.at("insight_messages").at(1), "2 produit(s) necessitent une attention stock.");
}

// Six low products: all counted, five rows kept.
TEST_F(DashboardServiceTest, SixLowProductsKeepFiveRows)
{
    for (int i = 1; i <= 6; ++i)
        putProduct("p" + std::to_string(i), {{"code", "C" + std::to_string(i)}, {"nom", "N"}, {"stock", 1}, {"stock_minimum", 2}},
                   "2026-01-01T00:00:0" + std::to_string(i) + ".000Z");
    const Json kpis = fetch();
    EXPECT_EQ(kpis.at("stock_faible_count"), 6);
    EXPECT_EQ(cache().at("data").at("lowStocks").size(), 5u);
}

// The balance is the registers' own, recomputed each time, under both keys.
TEST_F(DashboardServiceTest, CashBalanceFromRegisters)
{
    putRow({"r1", "caisses", Json{{"caisse_uuid", "c-1"}, {"code", "A"}, {"nom", "Une"}, {"solde_initial", "100"}}.dump(),
            "synced", "c-1", std::nullopt, "2024-01-01T00:00:01.000Z"});
    const auto movement = [](const char* id, const char* type, Json amount) {
        putRow({id, "caisse_movements", Json{{"caisse_uuid", "c-1"}, {"type", type}, {"montant", amount}}.dump(),
                "pending", id, std::nullopt, "2024-01-02T00:00:00.000Z"});
    };
    movement("m1", "ENTREE", "50");
    movement("m2", "SORTIE", "20,5");
    movement("m3", "DECAISSEMENT_DEPENSE", 10);
    // A cached figure is never added to.
    setCache(R"({"data":{"kpis":{"solde_caisses":1000,"caisse_solde_theorique":1000},"lowStocks":[]}})");

    Json kpis = fetch();
    EXPECT_EQ(kpis.at("solde_caisses"), 119.5);
    EXPECT_EQ(kpis.at("caisse_solde_theorique"), 119.5);
    EXPECT_EQ(kpis.at("pending_local_caisse_movements"), 3);
    // An unreadable movement payload neither voids the figures nor changes the balance.
    putRow({"m4", "caisse_movements", "[broken", "pending", "m4", std::nullopt, "2024-01-03T00:00:00.000Z"});
    kpis = fetch();
    EXPECT_EQ(kpis.at("solde_caisses"), 119.5);
    EXPECT_EQ(kpis.at("pending_local_caisse_movements"), 4);
}

// Cached figures come first, keys normalised; local and pending figures replace theirs.
TEST_F(DashboardServiceTest, CacheFoldedUnderLocalFigures)
{
    setCache(R"({"data":{"kpis":{"produits":12,"Low Stock":3,"CA-30":"9","Autre Cle":"x","vente_du_jour":40}},"lowStocks":[]})");
    const Json kpis = fetch();
    std::vector<std::string> firstKeys;
    for (const auto& [key, value] : kpis.items())
        firstKeys.push_back(key);
    firstKeys.resize(5);
    EXPECT_EQ(firstKeys, (std::vector<std::string>{"produits", "stock_faible_count", "chiffre_affaire_30_jours",
                                                   "Autre Cle", "vente_du_jour"}));
    EXPECT_EQ(kpis.at("produits"), 12);
    EXPECT_EQ(kpis.at("Autre Cle"), "x");
    EXPECT_EQ(kpis.at("stock_faible_count"), 0);
    EXPECT_EQ(kpis.at("vente_du_jour"), 0);
}

// A cache that is "{}", not JSON or not an object counts as none.
TEST_F(DashboardServiceTest, UnusableCacheIgnored)
{
    awaitTask(TrcStableSnapshotStore::instance().ensureReady());
    for (const char* text : {"{}", "not json", "[1,2]", "\"text\""}) {
        setCache(text);
        exec("DELETE FROM trc_page_snapshots");
        const Json kpis = fetch();
        ASSERT_TRUE(kpis.is_object()) << text;
        EXPECT_EQ(kpis.size(), 20u) << text;
    }
}

// While the records and the day are unchanged the snapshot answers and nothing is written.
TEST_F(DashboardServiceTest, SnapshotHitWritesNothing)
{
    putSale("s1", {{"date_facture", "2026-12-13T09:00:00"}, {"total", 10}});
    const Json first = fetch();
    PreferencesStore::instance().remove(DashboardService::kCacheKey);
    EXPECT_EQ(fetch(), first);
    EXPECT_FALSE(PreferencesStore::instance().contains(DashboardService::kCacheKey));

    // A new sale changes the fingerprint.
    putSale("s2", {{"date_facture", "2026-12-13T09:30:00"}, {"total", 5}});
    EXPECT_EQ(fetch().at("vente_du_jour"), 2);
}

// The snapshot is filed under the figures the file keeps per resource: a sale
// synchronised, or one deleted, is a new fingerprint, so the pending count moves.
TEST_F(DashboardServiceTest, SnapshotFollowsSyncAndDeletion)
{
    putSale("s1", {{"date_facture", "2026-12-13T09:00:00"}, {"total", 10}});
    putSale("s2", {{"date_facture", "2026-12-13T09:30:00"}, {"total", 5}});
    EXPECT_EQ(fetch().at("pending_local_sales"), 2);
    exec("UPDATE local_entities SET sync_status = 'synced', synced_at = '2026-12-13T10:00:00.000Z' WHERE id = 's1'");
    EXPECT_EQ(fetch().at("pending_local_sales"), 1);
    exec("DELETE FROM local_entities WHERE id = 's2'");
    const Json kpis = fetch();
    EXPECT_EQ(kpis.at("pending_local_sales"), 0);
    EXPECT_EQ(kpis.at("vente_du_jour"), 1);
}

// Yesterday's snapshot is not today's: the next day recomputes "today".
TEST_F(DashboardServiceTest, YesterdaysSnapshotRecomputedToday)
{
    putSale("s1", {{"date_facture", "2026-12-13T09:00:00"}, {"total", 10}});
    EXPECT_EQ(fetch().at("vente_du_jour"), 1);
    clock.advance(std::chrono::hours(24));
    const Json kpis = fetch();
    EXPECT_EQ(kpis.at("vente_du_jour"), 0);
    EXPECT_EQ(kpis.at("ca_evolution_30j").back().at("label"), "14/12");
}

// A stored snapshot the record refuses makes the fetch give nothing, and says why.
TEST_F(DashboardServiceTest, RejectedSnapshotGivesNothing)
{
    const QString fingerprint = awaitTask(DashboardService::_fingerprint());
    awaitTask(TrcStableSnapshotStore::instance().writeJson(fingerprint, DashboardService::kSnapshotKey,
                                                           Json{{"data", {{"kpis", Json::array()}}}}, false,
                                                           QStringLiteral("local")));
    EXPECT_FALSE(awaitTask(DashboardService().fetchDashboard()).has_value());
    EXPECT_EQ(testsupport::loggedEventsNamed("DASHBOARD_FETCH_FAILED").size(), 1u);
}

// Key normalisation: the first matching test wins.
TEST(DashboardServiceKeys, Normalisation)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"low stock", "stock_faible_count"},
        {"ca-30", "chiffre_affaire_30_jours"},
        {"Revenue 30 days", "chiffre_affaire_30_jours"},
        {"nombre_ventes_du_jour", "vente_du_jour"},
        {"ventes_30_jours", "vente_du_jour"},
        {"ca_evolution_30j", "chiffre_affaire_30_jours"},
        {"pending_local_stock_movements", "stock_inventaire"},
        {"pending_local_caisse_movements", "pending_local_stock_movements"},
        {"caisse_solde_theorique", "solde_caisses"},
        {"articles_en_stock", "stock_inventaire"},
        {"chiffre_affaire_du_jour", "chiffre_affaire_du_jour"},
        {"stock quantite", "stock_quantite_totale"},
        {"pending_local_sales", "pending_local_sales"},
        {"pending_local_products", "pending_local_products"},
        {"pending_local_depense_categories", "pending_local_depense_categories"},
        {"pending_local_depenses", "pending_local_depenses"},
        {"Produits", "Produits"},
        {"Factures", "Factures"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(DashboardService::_normalizeKpiKey(key), expected) << key;
}

// Extraction from the three cache shapes; a non-map `kpis` gives nothing.
TEST(DashboardServiceKeys, Extraction)
{
    EXPECT_EQ(DashboardService::_extractKpisFromParsed(Json::parse(R"({"data":{"kpis":{"a":1}}})")), (Json{{"a", 1}}));
    EXPECT_EQ(DashboardService::_extractKpisFromParsed(Json::parse(R"({"data":{"b":2}})")), (Json{{"b", 2}}));
    EXPECT_EQ(DashboardService::_extractKpisFromParsed(Json::parse(R"({"kpis":{"c":3}})")), (Json{{"c", 3}}));
    EXPECT_EQ(DashboardService::_extractKpisFromParsed(Json::parse(R"({"dashboard":{"kpis":{"d":4}}})")), (Json{{"d", 4}}));
    EXPECT_EQ(DashboardService::_extractKpisFromParsed(Json::parse(R"({"data":{"kpis":[1]}})")), Json::object());
    EXPECT_EQ(DashboardService::_extractKpisFromParsed(Json::parse(R"({"data":5,"kpis":{"c":3}})")), Json::object());
    // A later key that normalises to one already present replaces it in place.
    EXPECT_EQ(DashboardService::_extractKpisFromParsed(Json::parse(R"({"kpis":{"ventes_30_jours":1,"x":0,"vente_du_jour":2}})")).dump(),
              R"({"vente_du_jour":2,"x":0})");
}

// Counts become whole numbers (a decimal count reads as 0), amounts two decimals, the rest unchanged.
TEST(DashboardServiceKeys, Sanitising)
{
    const Json sane = DashboardService::_sanitizeKpiTypes(
        Json::parse(R"({"vente_du_jour":3.0,"stock_inventaire":"12","pending_local_x":"bad","solde_caisses":"10,456",)"
                    R"("stock_quantite_totale":2.005,"recent_sales":[1],"other":"1.5"})"));
    EXPECT_EQ(sane.dump(), R"({"vente_du_jour":0,"stock_inventaire":12,"pending_local_x":0,"solde_caisses":10.46,)"
                           R"("stock_quantite_totale":2.0,"recent_sales":[1],"other":"1.5"})");
}

// The figures through the day index and the stock ledger equal those read from
// every row, on a generated account, in a zone far behind UTC and one far ahead.
TEST_F(DashboardServiceTest, WindowedFiguresEqualEveryRowInTwoZones)
{
    putMultiDayAccount(QDate(2026, 12, 13));
    for (const char* zone : {"UTC+10", "UTC-13"}) {
        LocalZone local(zone);
        clock.setNow(QDateTime(QDate(2026, 12, 13), QTime(10, 0)));
        DashboardStockLedger::instance().forget();
        const Json expected = fromEveryRow();
        // Not a trivial equality: the window, the recent rows and the stock all hold something.
        ASSERT_GT(expected.at("kpis").at("ventes_30_jours").get<int>(), 20) << zone;
        ASSERT_EQ(expected.at("kpis").at("recent_sales").size(), 5u) << zone;
        ASSERT_GT(expected.at("kpis").at("stock_faible_count").get<int>(), 0) << zone;
        EXPECT_EQ(windowed(), expected) << zone;
        EXPECT_EQ(lastRefresh(), DashboardStockLedger::LastRefresh::whole) << zone;
        // A day later the window moves; the ledger is kept.
        clock.setNow(QDateTime(QDate(2026, 12, 14), QTime(23, 30)));
        EXPECT_EQ(windowed(), fromEveryRow()) << zone;
        EXPECT_EQ(lastRefresh(), DashboardStockLedger::LastRefresh::unchanged) << zone;
    }
}

// The ledger reads only what was appended in reading order, and every row again
// after anything else; either way the figures equal a pass over every row.
TEST_F(DashboardServiceTest, StockLedgerAppendsOrRereads)
{
    using Refresh = DashboardStockLedger::LastRefresh;
    const QDate today(2026, 12, 13);
    for (int i = 0; i < 5; ++i)
        putSale("today-" + std::to_string(i), {{"date_facture", iso(today, 8 + i)}, {"total", 10}});
    putProduct("p1", {{"code", "A"}, {"stock", 10.1}, {"stock_minimum", 4}}, "2026-01-01T00:00:00.000Z");
    putProduct("p2", {{"code", "B"}, {"stock", 3}, {"stock_minimum", 5}}, "2026-01-01T00:00:01.000Z");
    putMovement("m1", {{"produit_uuid", "p1"}, {"type", "VENTE"}, {"quantite", 0.7}}, "2026-12-01T00:00:00.000Z");
    putMovement("m2", {{"produit_uuid", "p2"}, {"type", "AJUSTEMENT"}, {"nouvelle_quantite", 9}}, "2026-12-02T00:00:00.000Z");
    putMovement("m3", {{"produit_uuid", "p2"}, {"type", "SORTIE"}, {"quantite", 0.3}}, "2026-12-03T00:00:00.000Z");
    putMovement("m3b", {{"produit_uuid", "p4"}, {"type", "ENTREE"}, {"quantite", 0.7}}, "2026-12-05T00:00:00.000Z");

    struct Step {
        const char* what;
        std::function<void()> change;
        Refresh expected;
    };
    const std::vector<Step> steps = {
        {"first read", [] {}, Refresh::whole},
        {"nothing written", [] {}, Refresh::unchanged},
        {"a sale's movement",
         [] {
             putRow({"m4", "stock_movements", Json{{"produit_uuid", "p1"}, {"type", "VENTE"}, {"quantite", 6.2}}.dump(),
                     "pending", "m4", std::nullopt, "2026-12-13T09:00:00.000Z"});
         },
         Refresh::added},
        {"an adjustment after it",
         [] { putMovement("m5", {{"product_uuid", "p2"}, {"type", "AJUSTEMENT"}, {"quantite", 2}}, "2026-12-13T09:01:00.000Z"); },
         Refresh::added},
        {"a movement synchronised",
         [] { exec("UPDATE local_entities SET sync_status = 'synced', synced_at = '2026-12-13T09:02:00Z' WHERE id = 'm4'"); },
         Refresh::unchanged},
        {"an unreadable movement", [] { putRow({"m6", "stock_movements", "[oops", "pending", "m6", std::nullopt, "2026-12-13T09:03:00.000Z"}); },
         Refresh::added},
        {"a movement dated between kept ones",
         [] { putMovement("m7", {{"produit_uuid", "p1"}, {"type", "ENTREE"}, {"quantite", 1.1}}, "2026-12-02T12:00:00.000Z"); },
         Refresh::added},
        {"an adjustment dated before the last one",
         [] { putMovement("m8", {{"produit_uuid", "p2"}, {"type", "AJUSTEMENT"}, {"quantite", 50}}, "2026-12-02T13:00:00.000Z"); },
         Refresh::added},
        {"a new product's movement dated before every other",
         [] { putMovement("m9", {{"produit_uuid", "p3"}, {"type", "ENTREE"}, {"quantite", 0.2}}, "2025-01-01T00:00:00.000Z"); },
         Refresh::added},
        {"a movement's payload changed",
         [] { exec("UPDATE local_entities SET payload = json_set(payload, '$.quantite', 4) WHERE id = 'm1'"); },
         Refresh::whole},
        {"a movement moved into the demo",
         [] { exec("UPDATE local_entities SET sync_status = 'sandbox_only' WHERE id = 'm3'"); }, Refresh::whole},
        {"a movement deleted", [] { exec("DELETE FROM local_entities WHERE id = 'm5'"); }, Refresh::whole},
    };
    for (const Step& step : steps) {
        step.change();
        const Json kept = windowed();
        EXPECT_EQ(lastRefresh(), step.expected) << step.what;
        EXPECT_EQ(kept, fromEveryRow()) << step.what;
    }
    // p1: 10.1 - 4 + 1.1 - 6.2 is low; p2 stays at the 50 its last adjustment set.
    const Json lows = awaitTask(DashboardService::_localFigures()).at("lowStocks");
    ASSERT_EQ(lows.size(), 1u);
    EXPECT_EQ(lows.at(0).at("code"), "A");
    EXPECT_NEAR(lows.at(0).at("quantite").get<double>(), 1.0, 1e-9);
}

// With fewer recent sales in the window than the list keeps, older sales are
// read too: the list is the same as a pass over every sale gives.
TEST_F(DashboardServiceTest, RecentRowsBeforeTheWindowStillListed)
{
    putSale("old1", {{"numero", "OLD-1"}, {"date_facture", "2026-06-01T10:00:00"}, {"total", 3}});
    putSale("old2", {{"numero", "OLD-2"}, {"date_facture", "2026-10-30T10:00:00"}, {"total", 4}});
    for (int i = 0; i < 3; ++i)
        putSale("new" + std::to_string(i), {{"numero", "NEW-" + std::to_string(i)}, {"date_facture", iso(QDate(2026, 12, 10), 9 + i)}, {"total", 5}});
    const Json kpis = windowed().at("kpis");
    EXPECT_EQ(labels(kpis.at("recent_sales")), (std::vector<std::string>{"NEW-2", "NEW-1", "NEW-0", "OLD-2", "OLD-1"}));
    EXPECT_EQ(kpis.at("ventes_30_jours"), 3);
    EXPECT_EQ(windowed(), fromEveryRow());
}
