/*
 * Drives the sales list page in a real main window, along with the text, column and filter helpers
 * it uses. The page runs on the real services against a scripted server, but its list fetch passes
 * through a gate, so a test can look at the page while the server's answer is held back. The fetch
 * counter lets tests tell a new load from the settled state of the last one, and prove that none
 * was started. A test that closes the gate does so before the load it wants to hold, and releases
 * it before waiting for the page to settle.
 */
#include "pages/invoices/factures_page.h"

#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "pages/invoices/facture_card_delegate.h"
#include "pages/invoices/facture_detail_page.h"
#include "pages/invoices/facture_screen_text.h"
#include "services/business_service_fixture.h"
#include "services/facture_service.h"
#include "services/facture_text_format.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/pdf_reader.h"
#include "support/recording_share_service.h"
#include "support/task_gate.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "ui/navigation_stack.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/empty_state_card.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_header.h"
#include "widgets/responsive_row.h"
#include "widgets/search_field.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

using testsupport::flushEvents;
using testsupport::waitUntil;
namespace fr = fakereplies;

namespace {

// The total stays text, so a test can send "250,5" with its comma as the server might write it.
Json sale(qint64 id, const std::string& numero, const std::string& statut, const std::string& total,
          const std::string& client = "Awa")
{
    Json invoice = fr::facture(id, numero, statut);
    invoice["total"] = total;
    invoice["client"] = Json{{"nom", client}};
    return invoice;
}

// Waits at the gate, then runs the real fetch. As a coroutine with fetchAll taken by value, it
// keeps its own copy in its frame and can resume after the page and its sources are gone. The gate
// is only pointed to, so it must outlive the task.
QCoro::Task<FacturePageData> gated(testsupport::TaskGate* gate, std::function<QCoro::Task<FacturePageData>(bool)> fetchAll,
                                   bool force)
{
    co_await gate->pass();
    co_return co_await fetchAll(force);
}

class FacturesPageTest : public BusinessServiceTest {
public:
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        // The home page lies under the list, so a test can pop the list and still have a page on
        // the stack.
        window.navigator()->setHome(new QWidget);
    }

    // What the device shows at once, as the last server page kept in preferences.
    static void putCachedPage(const Json& invoices)
    {
        // Has the shape of a server reply: the sales sit in data.data, and page 1 of 1 means there
        // is no further page to ask for.
        const Json page = {{"status", true}, {"data", Json{{"data", invoices}, {"current_page", 1}, {"last_page", 1}}}};
        PreferencesStore::instance().setString(QString::fromLatin1(FactureService::kListCacheKey),
                                               QString::fromStdString(page.dump()));
    }
    // Answers later requests with one page holding these sales. Calling it after another reply was
    // scripted for the same path replaces that reply, which FirstLoadFailures relies on.
    void serveList(const Json& invoices) { server.script("GET", fr::kFacturesPath, fr::facturePage(invoices, 1, 1, int(invoices.size()))); }

    // The real services, with the server's list held at the gate.
    FacturesPage::Sources gatedSources()
    {
        FacturesPage::Sources s = FacturesPage::Sources::defaults();
        // Copied before s.fetchAll is overwritten, so the wrapper calls the real fetch and not
        // itself.
        auto fetchAll = s.fetchAll;
        // Not a coroutine itself: the screen may go (and its copy of this function) while the fetch waits.
        s.fetchAll = [this, fetchAll](bool force) {
            // Counted at the call and ahead of the gate, so the count already reads 1 while the
            // answer is still held.
            ++fetches;
            return gated(&gate, fetchAll, force);
        };
        return s;
    }

    // Returns while the load may still be under way, which is what the tests with a closed gate
    // need.
    FacturesPage* open()
    {
        auto* page = new FacturesPage(gatedSources());
        launchDetached(window.navigator()->push(page, QStringLiteral("factures")));
        flushEvents();
        return page;
    }
    // Needs an open gate, or the wait cannot succeed. The check on fetches is there because a page
    // that has not begun to load could look settled too.
    FacturesPage* openLoaded()
    {
        FacturesPage* page = open();
        EXPECT_TRUE(waitUntil([&] { return fetches > 0 && settled(page); }));
        return page;
    }
    // Both flags count: during a reload behind visible cards isLoading() is already false and only
    // isSyncing() tells that work is going on.
    static bool settled(FacturesPage* page) { return !page->isLoading() && !page->isSyncing(); }
    // isVisibleTo asks about the badge relative to the page, so the answer does not depend on the
    // window being on screen.
    static bool badgeShown(FacturesPage* page) { return page->findChild<SyncBadge*>()->isVisibleTo(page); }
    static EmptyStateCard* card(FacturesPage* page) { return page->body()->messageCard(); }
    // Public and static, as the filter test uses it without being built on this fixture.
    static QStringList numeros(const std::vector<Facture>& factures)
    {
        QStringList out;
        for (const Facture& f : factures)
            out << QString::fromStdString(f.numero);
        return out;
    }
    QStringList toasts()
    {
        QStringList out;
        // The name is checked before the static_cast, which would be wrong for any other kind of
        // overlay entry.
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            // Toasts and the success or error card alike.
            if (entry->objectName() == QLatin1String("feedbackToast") || entry->objectName() == QLatin1String("feedbackCard"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }

    // Declared before the window and so destroyed after it: a fetch started by a page of that
    // window holds a pointer to this gate.
    testsupport::TaskGate gate;
    int fetches = 0;
    MainWindow window;
};

} // namespace

TEST(FactureScreenTextTest, AmountsDatesStatusesAndColours)
{
    // Comma and point are both read as the decimal mark. Decimals are shown, always as two digits,
    // only when they are not zero: "99.5" gives "99.50 FC" but "1500.00" gives "1 500 FC". Text
    // that is no number counts as 0.
    const std::pair<const char*, const char*> amounts[] = {
        {"1500", "1 500 FC"}, {"1500,5", "1 500.50 FC"}, {"99.5", "99.50 FC"}, {"1500.00", "1 500 FC"}, {"abc", "0 FC"},
        {"1234567", "1 234 567 FC"}};
    for (const auto& [text, shown] : amounts)
        EXPECT_EQ(FactureTextFormat::amount(QString::fromLatin1(text)), QLatin1String(shown)) << text;
    EXPECT_EQ(FactureScreenText::money(0.5), "0.50 FC");

    // The calendar date as written: an offset or a UTC designator never moves it.
    const std::pair<const char*, const char*> dates[] = {
        {"2024-03-05T10:00:00", "05/03/2024"}, {"2024-03-05", "05/03/2024"},
        {"2024-03-05T00:30:00+01:00", "05/03/2024"}, {"2024-03-05T23:30:00Z", "05/03/2024"},
        {"-", "-"}, {"hier", "hier"}, {"2024-13-05", "2024-13-05"}, {"2024-03-05Tabc", "2024-03-05Tabc"}};
    // Text that is not a valid date comes back as it was: month 13 and the broken time "Tabc" are
    // neither corrected nor cut.
    for (const auto& [text, shown] : dates)
        EXPECT_EQ(FactureScreenText::date(QString::fromLatin1(text)), QLatin1String(shown)) << text;

    // Unlike the three fixed colours below, so a status that falls back to the caller's colour can
    // be told from one with its own.
    const QColor primary(0x12, 0x34, 0x56);
    const QColor green(0x1E, 0x8E, 0x3E), amber(0xF5, 0x9E, 0x0B), red(0xDC, 0x26, 0x26);
    struct Status {
        const char* statut;
        const char* label;
        QColor colour;
    };
    // Label and colour are decided separately. "failed" and "synced" have a colour of their own
    // but are shown as written; "VALIDEE" has neither, so it keeps its text and takes the primary
    // colour. Case does not matter for "en_attente", "pending" or "LOCAL", which share one label.
    const Status statuses[] = {
        {"PAYEE", "Payee", green},           {"LOCAL", "A envoyer", amber},     {"en_attente", "A envoyer", amber},
        {"ANNULEE", "Annulee", red},         {"failed", "failed", red},         {"synced", "synced", green},
        {"VALIDEE", "VALIDEE", primary},     {"", "Enregistree", primary},      {"-", "Enregistree", primary},
        {"pending", "A envoyer", amber}};
    for (const Status& s : statuses) {
        EXPECT_EQ(FactureTextFormat::status(QString::fromLatin1(s.statut), true), QLatin1String(s.label)) << s.statut;
        EXPECT_EQ(FactureScreenText::statusColor(QString::fromLatin1(s.statut), primary), s.colour) << s.statut;
    }

    // Raw socket and network texts and the service's own kListNeedsConnection all become this
    // sentence, while kListFailed gets a different one.
    const QString connection = "Connexion instable. Vos ventes locales restent disponibles et lapplication reessaiera.";
    EXPECT_EQ(FactureScreenText::humanError("SocketException: refused"), connection);
    EXPECT_EQ(FactureScreenText::humanError(FactureService::kListNeedsConnection), connection);
    EXPECT_EQ(FactureScreenText::humanError("Network unreachable"), connection);
    EXPECT_EQ(FactureScreenText::humanError(FactureService::kListFailed), "Impossible de charger les ventes pour le moment.");
}

TEST(FacturesGridTest, ColumnsFollowTheWidth)
{
    // The widths stand on both sides of each step: 719 and 720 around two columns, 1119 and 1120
    // around three.
    const std::pair<int, int> cases[] = {{719, 1}, {720, 2}, {1119, 2}, {1120, 3}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(CardGridView::columnsFor(width, FacturesPage::gridBreakpoints()), columns) << width;
}

// The raw status is searched, not its label; the pills count every loaded sale.
TEST(FacturesFilterTest, SearchesNumberClientAndRawStatus)
{
    auto make = [](std::string numero, std::string client, std::string statut) {
        Facture f;
        f.numero = std::move(numero);
        f.clientNom = std::move(client);
        f.statut = std::move(statut);
        return f;
    };
    // F-2 is LOCAL, a status shown as "A envoyer", while the third sale has those words as its
    // number. A search for them must find only the third. "payee" finds both PAYEE and
    // payee_partielle, so case is ignored and part of the status is enough.
    const std::vector<Facture> all = {make("F-1", "Awa", "PAYEE"), make("F-2", "Binta", "LOCAL"),
                                      make("A envoyer", "", "VALIDEE"), make("F-4", "Chantal", "payee_partielle")};
    EXPECT_EQ(FacturesPageTest::numeros(FacturesPage::filter(all, "payee")), (QStringList{"F-1", "F-4"}));
    EXPECT_EQ(FacturesPageTest::numeros(FacturesPage::filter(all, "a envoyer")), QStringList{"A envoyer"});
    EXPECT_EQ(FacturesPageTest::numeros(FacturesPage::filter(all, "binta")), QStringList{"F-2"});
    EXPECT_EQ(FacturesPage::filter(all, "").size(), 4u);
}

// The cached page shows at once with the badge; the server's list replaces it and clears the badge.
TEST_F(FacturesPageTest, CachedPageThenServerList)
{
    putCachedPage(Json::array({sale(1, "F-1", "PAYEE", "1500")}));
    serveList(Json::array({sale(2, "F-2", "VALIDEE", "250,5"), sale(1, "F-1", "PAYEE", "1500")}));
    // Closed before the page opens, so the server's list cannot arrive before the checks on the
    // cached one.
    gate.close();
    FacturesPage* page = open();
    // The fetch has been called and stands at the gate, so the card now on screen can only come
    // from the cache.
    ASSERT_TRUE(waitUntil([&] { return fetches == 1; }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_EQ(numeros(page->filtered()), QStringList{"F-1"});
    EXPECT_TRUE(badgeShown(page));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    EXPECT_FALSE(badgeShown(page));
    EXPECT_EQ(numeros(page->filtered()), (QStringList{"F-2", "F-1"}));
    EXPECT_EQ(page->header()->statusPill()->label(), "Connecte");
    EXPECT_EQ(page->ticketsPill()->label(), "Tickets 2");
    // 1500 plus "250,5" gives 1750.50: the comma amount is counted with its decimals.
    EXPECT_EQ(page->totalPill()->label(), "Total 1 750.50 FC");
    EXPECT_EQ(page->grid()->cards()->rowCount(), 2);
    // The header highlights this screen, not the one it was opened from.
    ASSERT_NE(page->findChild<OrdamontexLayout*>(), nullptr);
    EXPECT_EQ(page->findChild<OrdamontexLayout*>()->selectedRoute(), std::optional<QString>("factures"));

    // The pills count every loaded sale, whatever the search.
    page->findChild<SearchField*>()->setText("F-2");
    EXPECT_EQ(numeros(page->filtered()), QStringList{"F-2"});
    EXPECT_EQ(page->ticketsPill()->label(), "Tickets 2");
    EXPECT_EQ(page->totalPill()->label(), "Total 1 750.50 FC");
    // A search without a match has its own message; a list that is really empty says something
    // else, as FirstLoadFailures checks.
    page->findChild<SearchField*>()->setText("zzz");
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(card(page)->message(), "Aucune vente ne correspond a votre recherche.");

    // The pills stand right of the texts from 640 wide, below them narrower.
    page->header()->row()->arrangeFor(639);
    EXPECT_FALSE(page->header()->row()->isSideBySide());
    // The width is handed over directly, so the step at 640 is tested without resizing the window.
    page->header()->row()->arrangeFor(640);
    EXPECT_TRUE(page->header()->row()->isSideBySide());
}

// A device's sale shows "Envoyee" only once its row is synced with the
// server's id; a sale listed by the server is held there.
TEST_F(FacturesPageTest, CardsTellSentSalesFromSalesToSend)
{
    // No server list is scripted here: the three sales come from the rows put on the device.
    setGuest();
    putRow({"pending-row", "sales", R"({"numero":"V-1","total":"10.00","statut":"PAYEE"})", "pending", std::nullopt,
            std::nullopt, "2024-01-01T00:00:00.000Z"});
    putRow({"synced-row", "sales", R"({"numero":"V-2","total":"20.00","statut":"PAYEE"})", "synced", std::nullopt,
            std::string("12"), "2024-01-02T00:00:00.000Z"});
    // Marked synced but without the server's id: not counted as sent.
    putRow({"no-id-row", "sales", R"({"numero":"V-3","total":"30.00","statut":"PAYEE"})", "synced", std::nullopt,
            std::nullopt, "2024-01-03T00:00:00.000Z"});
    FacturesPage* page = openLoaded();
    ASSERT_EQ(numeros(page->filtered()), (QStringList{"V-1", "V-2", "V-3"}));
    const struct {
        int row;
        const char* marker;
    } cases[] = {{0, "A envoyer"}, {1, "Envoyee"}, {2, "A envoyer"}};
    for (const auto& c : cases) {
        const FactureCardText* text = page->cardText(c.row);
        ASSERT_NE(text, nullptr) << c.row;
        EXPECT_EQ(text->sendState, c.marker) << c.row;
        // The payment status is independent of the send state: all three read "Payee" whether sent
        // or not.
        EXPECT_EQ(text->status, "Payee") << c.row;
    }
    // A row past the last card gives null.
    EXPECT_EQ(page->cardText(3), nullptr);

    // This sale is parsed straight from a server reply, with no device row behind it, and counts
    // as sent.
    FactureCardText server = FactureCardText::of(Facture::fromJson(sale(8, "F-8", "VALIDEE", "1500")));
    EXPECT_EQ(server.sendState, "Envoyee");
    // The stable snapshot keeps a sale to send as one.
    Facture toSend;
    // Only this flag is set before the trip to JSON and back, so nothing else in the sale can
    // bring it back.
    toSend.awaitingSend = true;
    EXPECT_TRUE(Facture::fromJson(FactureService::_factureSnapshotJson(toSend)).awaitingSend);
}

// A screen closed while the server's list is on its way touches nothing when it comes.
TEST_F(FacturesPageTest, ClosedMidLoad)
{
    serveList(Json::array({sale(1, "F-1", "PAYEE", "1500")}));
    gate.close();
    // The QPointer shows whether popping really deleted the page, which the rest of the test
    // depends on.
    QPointer<FacturesPage> page = open();
    ASSERT_TRUE(waitUntil([&] { return fetches == 1; }));
    window.navigator()->pop();
    flushEvents();
    ASSERT_TRUE(page.isNull());
    // Resumes the fetch after its page is gone. The events are flushed twice so that work posted
    // during the first round runs as well before the test ends.
    gate.release();
    flushEvents();
    flushEvents();
    EXPECT_TRUE(page.isNull());
}

// F5 stands for the pull-down: the cached read is skipped and a failing server keeps the grid.
TEST_F(FacturesPageTest, ForcedReloadKeepsTheGridWhenTheServerFails)
{
    serveList(Json::array({sale(1, "F-1", "PAYEE", "1500")}));
    FacturesPage* page = openLoaded();
    ASSERT_EQ(numeros(page->filtered()), QStringList{"F-1"});
    // Replaces the good reply only after the first load, so there are cards on screen when the
    // server starts to fail.
    server.script("GET", fr::kFacturesPath, Reply::json(500, Json{{"message", "panne"}}));
    gate.close();
    // The key goes to the search field, so the reload has to work while the user is typing there.
    QTest::keyClick(page->findChild<SearchField*>(), Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return fetches == 2; }));
    // A reload behind visible cards shows the badge and not the loading state.
    EXPECT_FALSE(page->isLoading());
    EXPECT_TRUE(badgeShown(page));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    EXPECT_FALSE(badgeShown(page));
    // The same reply gives the error card in FirstLoadFailures; here the page has cards to keep,
    // so no error is stored.
    EXPECT_FALSE(page->error().has_value());
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_EQ(numeros(page->filtered()), QStringList{"F-1"});
}

// With nothing shown, a failed first load gives the error card; its button reloads.
TEST_F(FacturesPageTest, FirstLoadFailures)
{
    server.script("GET", fr::kFacturesPath, Reply::json(500, Json{{"message", "panne"}}));
    FacturesPage* page = openLoaded();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::error);
    EXPECT_EQ(card(page)->title(), "Factures non disponibles");
    EXPECT_EQ(card(page)->message(), "Impossible de charger les ventes pour le moment.");

    setOffline();
    card(page)->actionButton()->click();
    // The count is needed because the page was already settled after the first failure, and
    // settled() alone could end the wait too early.
    ASSERT_TRUE(waitUntil([&] { return fetches == 2 && settled(page); }));
    EXPECT_EQ(card(page)->message(),
              "Connexion instable. Vos ventes locales restent disponibles et lapplication reessaiera.");
    EXPECT_EQ(page->header()->statusPill()->label(), "Hors ligne");

    // The connection returns and a new list is scripted before the click, as the reply with status
    // 500 would otherwise still be served.
    connectivity->change(true);
    serveList(Json::array());
    card(page)->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fetches == 3 && settled(page); }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(card(page)->title(), "Aucune vente trouvee");
    EXPECT_EQ(card(page)->message(), "Les ventes enregistrees apparaitront ici.");
    EXPECT_EQ(card(page)->actionButton()->text(), "Rafraichir");
}

// A local sale is not shared and nothing is asked of the server; a server sale gives its invoice PDF.
TEST_F(FacturesPageTest, ShareLocalAndServerSales)
{
    RecordingShareService& share = RecordingShareService::install();
    serveList(Json::array({sale(8, "F-8", "PAYEE", "1500")}));
    FacturesPage* page = openLoaded();
    // Drops the requests made by the opening load, so the emptiness check below speaks of the
    // share alone.
    server.clearRequests();

    Facture local;
    // The negative id marks a sale the server does not have yet, so there is no invoice to fetch.
    local.id = -3;
    testsupport::awaitTask(page->shareFacturePdf(local));
    EXPECT_EQ(toasts(), QStringList{"La facture doit etre enregistree avant le partage PDF."});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(share.shares.isEmpty());

    Json detail = sale(8, "F-8", "PAYEE", "1500");
    detail["sous_total"] = "1500.00";
    // This test names "Savon vert" only in the detail reply, so finding it in the PDF shows that
    // the detail was fetched and not just the list entry used.
    detail["lignes"] = Json::array({Json{{"designation", "Savon vert"}, {"quantite", "3"}, {"prix_unitaire", "500"},
                                         {"total_ligne", "1500"}}});
    server.script("GET", std::string(fr::kFacturesPath) + "/8", fr::factureDetail(detail));
    testsupport::awaitTask(page->shareFacturePdf(page->filtered().front()));
    ASSERT_EQ(share.shares.size(), 1);
    EXPECT_EQ(share.shares[0].fileName, "facture_vente_F-8.pdf");
    const QString text = testsupport::pdfText(share.shares[0].bytes);
    EXPECT_TRUE(text.contains("Savon vert")) << text.toStdString();
    EXPECT_TRUE(text.contains("1 500 FC")) << text.toStdString();
    EXPECT_TRUE(toasts().contains("PDF facture pret pour WhatsApp ou partage."));

    // Fails the share step only: the same sale has just been fetched and shared, so the message
    // comes from the sharing itself.
    share.failure = QStringLiteral("SHARE_FAILED");
    testsupport::awaitTask(page->shareFacturePdf(page->filtered().front()));
    EXPECT_TRUE(toasts().contains("Impossible de preparer le PDF facture."));
}

// The share button of a card shares; it does not open the sale.
TEST_F(FacturesPageTest, ShareButtonOfACard)
{
    RecordingShareService& share = RecordingShareService::install();
    serveList(Json::array({sale(8, "F-8", "PAYEE", "1500")}));
    // Sharing needs the detail as well, so the list reply alone would not be enough.
    server.script("GET", std::string(fr::kFacturesPath) + "/8", fr::factureDetail(sale(8, "F-8", "PAYEE", "1500")));
    FacturesPage* page = openLoaded();
    CardGridView* grid = page->grid();
    // The share button has no widget to click. The delegate gives its rectangle inside the cell,
    // and the click goes to the viewport, where an item view receives its mouse events.
    const QRect cell = grid->visualRect(grid->cards()->index(0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, page->cardDelegate()->shareRect(cell).center());
    ASSERT_TRUE(waitUntil([&] { return share.shares.size() == 1; }));
    // Gives a detail page opened by mistake the chance to appear before the current page is
    // checked.
    flushEvents();
    EXPECT_EQ(window.navigator()->currentPage(), page);
}

// Enter opens the selected sale; closing its detail reloads nothing.
TEST_F(FacturesPageTest, EnterOpensTheDetailAndClosingDoesNotReload)
{
    serveList(Json::array({sale(8, "F-8", "PAYEE", "1500")}));
    server.script("GET", std::string(fr::kFacturesPath) + "/8", fr::factureDetail(sale(8, "F-8", "PAYEE", "1500")));
    FacturesPage* page = openLoaded();
    // The key acts on the current card, so one has to be chosen first.
    page->grid()->setCurrentIndex(page->grid()->cards()->index(0));
    QTest::keyClick(page->grid(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FactureDetailPage*>(window.navigator()->currentPage()) != nullptr; }));
    window.navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == page; }));
    // A reload caused by the return would start here and raise the count above the 1 left by
    // openLoaded().
    flushEvents();
    EXPECT_EQ(fetches, 1);
}
