#include "services/facture_service.h"

#include "business_service_fixture.h"
#include "core/cache/trc_stable_snapshot_store.h"
#include "core/platform/preferences_store.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include <set>

using namespace std::chrono_literals;
using testsupport::awaitTask;
namespace fr = fakereplies;

namespace {

class FactureServiceTest : public BusinessServiceTest {
public:
    static PreferencesStore& prefs() { return PreferencesStore::instance(); }

    // Page n holds the invoices `pages[n]`; pages in `failing` answer 500.
    void servePages(std::map<int, Json> pages, int lastPage, int total, std::set<int> failing = {})
    {
        server.scriptHandler("GET", fr::kFacturesPath, [=](const FakeBackOffice::Request& request) {
            const int page = QUrlQuery(toQt(request.query)).queryItemValue("page").toInt();
            if (failing.count(page))
                return Reply::json(500, Json{{"message", "panne"}});
            const auto found = pages.find(page);
            return fr::facturePage(found == pages.end() ? Json::array() : found->second, page, lastPage, total);
        });
    }
    std::vector<int> pagesAsked() const
    {
        std::vector<int> out;
        for (const auto& request : server.requestsTo("GET", fr::kFacturesPath))
            out.push_back(QUrlQuery(toQt(request.query)).queryItemValue("page").toInt());
        return out;
    }
    static std::vector<std::string> numeros(const FacturePageData& page)
    {
        std::vector<std::string> out;
        for (const Facture& facture : page.items)
            out.push_back(facture.numero);
        return out;
    }
    template <typename T>
    static std::string failureOf(QCoro::Task<T> task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }
    static FacturePageData all(bool force = false) { return awaitTask(FactureService().fetchAllFactures(force)); }

    FakeClock clock;
};

std::string cancelPath(int id)
{
    return std::string(fr::kFacturesPath) + "/" + std::to_string(id) + "/cancel";
}

} // namespace

// At most 30 pages; the result keeps the cut last page and the larger total.
TEST_F(FactureServiceTest, GathersAtMostThirtyPages)
{
    std::map<int, Json> pages;
    for (int n = 1; n <= 45; ++n)
        pages[n] = Json::array({fr::facture(n, "F-" + std::to_string(n))});
    servePages(pages, 45, 12);
    const FacturePageData result = all();
    EXPECT_EQ(result.items.size(), 30u);
    EXPECT_EQ(result.lastPage, 30);
    EXPECT_EQ(result.currentPage, 1);
    EXPECT_EQ(result.total, 30);
    EXPECT_EQ(pagesAsked().size(), 30u);
    EXPECT_EQ(server.requestsTo("GET", fr::kFacturesPath).at(0).query, "page=1&per_page=100");
}

// A failing page ends the gathering; the pages before it stand and the
// reported last page stays the server's.
TEST_F(FactureServiceTest, FailingPageKeepsWhatWasGathered)
{
    std::map<int, Json> pages;
    for (int n = 1; n <= 12; ++n)
        pages[n] = Json::array({fr::facture(n, "F-" + std::to_string(n))});
    servePages(pages, 12, 1200, {7});
    const FacturePageData result = all();
    EXPECT_EQ(numeros(result), (std::vector<std::string>{"F-1", "F-2", "F-3", "F-4", "F-5", "F-6"}));
    EXPECT_EQ(result.lastPage, 12);
    EXPECT_EQ(result.total, 1200);
    EXPECT_EQ(pagesAsked(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// Duplicates across pages are dropped by server id, else by number; those
// inside page 1 all stay. A page 1 without a last page is the only page.
TEST_F(FactureServiceTest, DeduplicatesAcrossPages)
{
    const Json twin = fr::facture(9, "F-9");
    servePages({{1, Json::array({twin, twin})},
                {2, Json::array({fr::facture(42, "A"), fr::facture(0, "LOC-1")})},
                {3, Json::array({fr::facture(42, "B"), fr::facture(0, "LOC-1"), fr::facture(9, "F-9b")})}},
               3, 0);
    EXPECT_EQ(numeros(all()), (std::vector<std::string>{"F-9", "F-9", "A", "LOC-1"}));

    server.script("GET", fr::kFacturesPath,
                  Reply::json(200, Json{{"status", true}, {"data", {{"data", Json::array({twin})}}}}));
    server.clearRequests();
    const FacturePageData single = all(true);
    EXPECT_EQ(single.lastPage, 1);
    EXPECT_EQ(single.total, 1);
    EXPECT_EQ(pagesAsked(), std::vector<int>{1});
}

// The gathered list is trusted for 300 s while local sales are unchanged; a
// forced call, a new local sale or the delay sends it back to the server.
TEST_F(FactureServiceTest, StableSnapshotOfTheGatheredList)
{
    servePages({{1, Json::array({fr::facture(1, "F-1")})}}, 1, 1);
    all();
    FactureService service;
    const std::optional<FacturePageData> stable = awaitTask(service.readStableFactures());
    ASSERT_TRUE(stable);
    EXPECT_EQ(numeros(*stable), std::vector<std::string>{"F-1"});
    EXPECT_EQ(stable->items.at(0).clientNom, "Awa");
    all();
    EXPECT_EQ(pagesAsked().size(), 1u);
    all(true);
    EXPECT_EQ(pagesAsked().size(), 2u);
    clock.advance(300s);
    all();
    EXPECT_EQ(pagesAsked().size(), 3u);
    putRow({"sale-1", "sales"});
    EXPECT_FALSE(awaitTask(service.readStableFactures()));
    all();
    EXPECT_EQ(pagesAsked().size(), 4u);
}

// Offline, the last page fetched answers any page; without it a signed-in
// user is told to connect.
TEST_F(FactureServiceTest, OfflineUsesTheLastPageFetched)
{
    setOffline();
    EXPECT_EQ(failureOf(FactureService().fetchFactures(1)), "Connexion requise pour charger les factures.");
    EXPECT_EQ(failureOf(FactureService().fetchAllFactures(true)), "Connexion requise pour charger les factures.");

    connectivity->change(true);
    servePages({{5, Json::array({fr::facture(5, "F-5")})}}, 5, 5);
    awaitTask(FactureService().fetchFactures(5));
    server.script("GET", fr::kFacturesPath, Reply::json(500, Json::object()));
    EXPECT_EQ(failureOf(FactureService().fetchFactures(1)), "Impossible de charger les factures.");

    setOffline();
    const FacturePageData page = awaitTask(FactureService().fetchFactures(2));
    EXPECT_EQ(page.currentPage, 5);
    EXPECT_EQ(numeros(page), std::vector<std::string>{"F-5"});
}

// A guest sees the device's sales: negative ids, "LOCAL-" and the first eight
// characters of the row id, and the detail from the same row.
TEST_F(FactureServiceTest, GuestSeesLocalSales)
{
    setGuest();
    EXPECT_TRUE(awaitTask(FactureService().fetchFactures(1)).items.empty());
    EXPECT_FALSE(awaitTask(FactureService().readCachedFactures()));

    putRow({"abcdef0123456789", "sales",
            R"({"total":"30.00","client":{"nom":"Awa"},"lignes":[]})", "pending", std::nullopt, std::nullopt,
            "2024-01-01T00:00:00.000Z"});
    putRow({"xyz", "sales", R"({"numero":"V-2","montant_total":"8.00","client_name":"Ben"})", "pending", std::nullopt,
            std::nullopt, "2024-01-02T00:00:00.000Z"});
    const FacturePageData page = awaitTask(FactureService().fetchFactures(3));
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.currentPage, 1);
    EXPECT_EQ(page.lastPage, 1);
    const Facture& first = page.items[0];
    EXPECT_EQ(first.numero, "LOCAL-abcdef01");
    EXPECT_EQ(first.id, FactureService::localInvoiceId("abcdef0123456789"));
    EXPECT_LT(first.id, 0);
    EXPECT_EQ(first.statut, "LOCAL");
    EXPECT_EQ(first.clientNom, "Awa");
    EXPECT_EQ(page.items[1].total, "0.00");
    EXPECT_EQ(page.items[1].clientNom, "Client occasionnel");

    // The quick read maps the same rows with its wider fallbacks.
    const std::optional<FacturePageData> quick = awaitTask(FactureService().readCachedFactures());
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->items[1].total, "8.00");
    EXPECT_EQ(quick->items[1].clientNom, "Ben");

    const FactureDetail detail = awaitTask(FactureService().fetchFactureDetail(first.id));
    EXPECT_EQ(detail.total, "30.00");
    const FactureDetail placeholder = awaitTask(FactureService().fetchFactureDetail(77));
    EXPECT_EQ(placeholder.numero, "LOCAL");
    EXPECT_EQ(placeholder.clientNom, "Client occasionnel");
    EXPECT_TRUE(server.requests().empty());
}

// A negative id is never asked of the server; offline the stored detail
// answers, else the user is told to connect.
TEST_F(FactureServiceTest, DetailOnlineAndOffline)
{
    EXPECT_EQ(failureOf(FactureService().fetchFactureDetail(-3)), "Impossible de charger la facture.");
    EXPECT_TRUE(server.requests().empty());

    server.script("GET", std::string(fr::kFacturesPath) + "/8", fr::factureDetail(fr::facture(8, "F-8")));
    EXPECT_EQ(awaitTask(FactureService().fetchFactureDetail(8)).numero, "F-8");
    setOffline();
    EXPECT_EQ(awaitTask(FactureService().fetchFactureDetail(8)).numero, "F-8");
    EXPECT_EQ(failureOf(FactureService().fetchFactureDetail(9)), "Connexion requise pour charger la facture.");
}

// A sale this device recorded opens from its own row for a signed-in account,
// with the server up or down: by its local id (never sent), or by the server id
// its row carries once synced when the server does not answer.
TEST_F(FactureServiceTest, DeviceSaleOpensFromTheLocalDatabase)
{
    putRow({"abcdef0123456789", "sales", R"({"total":"30.00","client":{"nom":"Awa"},"lignes":[]})"});
    putRow({"synced-row", "sales", R"({"total":"12.00","numero":"V-12","lignes":[]})", "synced", std::nullopt,
            std::string("12")});
    const qint64 localId = FactureService::localInvoiceId("abcdef0123456789");
    struct Case {
        const char* state;
        std::function<void()> apply;
    };
    const std::vector<Case> cases = {
        {"server up, route missing", [] {}},
        {"server down", [this] { server.script("GET", std::string(fr::kFacturesPath) + "/12", Reply::closeWithoutAnswer()); }},
        {"no network", [this] { setOffline(); }},
    };
    for (const Case& c : cases) {
        c.apply();
        EXPECT_EQ(awaitTask(FactureService().fetchFactureDetail(localId)).total, "30.00") << c.state;
        const FactureDetail synced = awaitTask(FactureService().fetchFactureDetail(12));
        EXPECT_EQ(synced.total, "12.00") << c.state;
        EXPECT_EQ(synced.id, 12) << c.state;
        for (const FakeBackOffice::Request& request : server.requests())
            EXPECT_EQ(request.path.find("/-"), std::string::npos) << c.state << " " << request.target;
    }
}

// The checks come in a fixed order; the code must be exactly four ASCII digits.
TEST_F(FactureServiceTest, CancellationChecks)
{
    struct Case {
        qint64 id;
        bool online;
        const char* code;
        const char* reason;
        const char* message;
    };
    const Case cases[] = {
        {0, false, "x", "", "La vente doit etre synchronisee avant annulation."},
        {5, false, "x", "", "Une connexion est requise pour annuler une vente."},
        {5, true, "12a4", "erreur", "Le code administrateur doit contenir exactement 4 chiffres."},
        {5, true, "123", "erreur", "Le code administrateur doit contenir exactement 4 chiffres."},
        {5, true, " 1234", "erreur", "Le code administrateur doit contenir exactement 4 chiffres."},
        {5, true, "1234\n", "erreur", "Le code administrateur doit contenir exactement 4 chiffres."},
        {5, true, "\u0661\u0662\u0663\u0664", "erreur", "Le code administrateur doit contenir exactement 4 chiffres."},
        {5, true, "1234", " ab  ", "Indiquez une raison dannulation."},
    };
    for (const Case& c : cases) {
        connectivity->change(c.online);
        EXPECT_EQ(failureOf(FactureService().cancelFacture(QString::fromUtf8(c.code), c.id, c.reason)), c.message)
            << c.code;
    }
    EXPECT_TRUE(server.requests().empty());

    server.script("POST", cancelPath(5), Reply::json(403, Json{{"message", "Code administrateur invalide"}}));
    EXPECT_EQ(failureOf(FactureService().cancelFacture("1234", 5, " abc ")), "Code administrateur invalide");
    EXPECT_EQ(server.requestsTo("POST", cancelPath(5)).at(0).json(), (Json{{"reason", "abc"}, {"admin_code", "1234"}}));
    server.script("POST", cancelPath(5), Reply::text(500, "oops"));
    EXPECT_EQ(failureOf(FactureService().cancelFacture("1234", 5, "abc")), "Annulation refusee par le serveur.");
}

// An acknowledgement for another sale, or a 2xx without data, changes nothing.
TEST_F(FactureServiceTest, CancellationAnswerMustBeAcknowledged)
{
    prefs().setString("factures_cache", "{}");
    server.script("POST", cancelPath(5), fr::factureCancelled(6, fr::facture(5, "F-5", "ANNULEE")));
    EXPECT_EQ(failureOf(FactureService().cancelFacture("1234", 5, "erreur")),
              "La confirmation serveur ne correspond pas a lelement traite.");
    server.script("POST", cancelPath(5), fr::factureCancelled(5, nullptr));
    EXPECT_EQ(failureOf(FactureService().cancelFacture("1234", 5, "erreur")),
              "Reponse serveur invalide apres annulation.");
    EXPECT_TRUE(prefs().contains("factures_cache"));
    EXPECT_FALSE(prefs().contains("facture_detail_5"));
    EXPECT_TRUE(server.requestsTo("GET", fr::kCaissesPath).empty());
}

// A cancelled sale: caches and snapshots that would show it as valid are
// dropped, the new detail is kept, registers and movements reload; the code
// leaves no trace.
TEST_F(FactureServiceTest, CancellationSucceeds)
{
    prefs().setString("factures_cache", "{}");
    TrcStableSnapshotStore& snapshots = TrcStableSnapshotStore::instance();
    for (const char* key : {"operations_report_v5_all_all_all", "factures_all_v3_page_1", "dashboard_v3"})
        awaitTask(snapshots.writeJson("fp", key, Json::object(), true, "remote"));
    const Json cancelled = fr::facture(5, "F-5", "ANNULEE");
    server.script("POST", cancelPath(5), fr::factureCancelled(5, cancelled));
    server.script("GET", fr::kCaissesPath, fr::caisseList(Json::array()));
    server.script("GET", fr::kMouvementsPath, fr::mouvementList(Json::array()));

    const FactureDetail detail = awaitTask(FactureService().cancelFacture("0420", 5, "erreur de saisie"));
    EXPECT_EQ(detail.statut, "ANNULEE");
    EXPECT_FALSE(prefs().contains("factures_cache"));
    EXPECT_EQ(Json::parse(toStd(*prefs().getString("facture_detail_5"))), (Json{{"status", true}, {"data", cancelled}}));
    EXPECT_EQ(snapshotCount("operations_report_v5_all_all_all"), 0);
    EXPECT_EQ(snapshotCount("factures_all_v3_page_1"), 0);
    EXPECT_EQ(snapshotCount("dashboard_v3"), 1);
    EXPECT_EQ(server.requestsTo("GET", fr::kCaissesPath).size(), 1u);
    EXPECT_EQ(server.requestsTo("GET", fr::kMouvementsPath).size(), 1u);
    for (const Json& event : testsupport::loggedEvents())
        EXPECT_EQ(event.dump().find("0420"), std::string::npos) << event.dump();
    for (const QString& key : prefs().keys())
        EXPECT_FALSE(prefs().rawValue(key)->dump().find("0420") != std::string::npos) << toStd(key);
}
