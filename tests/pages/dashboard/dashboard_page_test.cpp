/*
 * Checks the dashboard from its number formats to the whole page in a main window. The page gets
 * scripted sources: a queue of figures that can be held back, a local account, and counters for
 * the account actions. A test usually fills the cache or the queue, opens the page, releases the
 * fetch, waits for a signal or a state, then reads the visible labels by object name. The KPI grid
 * and the sync banner are also tested alone. Preferences, the broadcast and the route registry are
 * single instances outside the fixture, so what a test puts there is not cleared with the page.
 */
#include "pages/dashboard/dashboard_page.h"

#include "core/platform/preferences_store.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/sync_status_holder.h"
#include "core/utils/async_task.h"
#include "pages/dashboard/dashboard_email_banner.h"
#include "pages/dashboard/dashboard_format.h"
#include "pages/dashboard/dashboard_kpi_grid.h"
#include "pages/dashboard/dashboard_sync_banner.h"
#include "services/dashboard_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_clock.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/eliding_label.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/app_button.h"
#include "widgets/line_icons.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/top_bar.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <deque>

using testsupport::waitUntil;

namespace {

// Wraps a map of key figures, which is the part these tests vary.
Dashboard figures(Json kpis)
{
    return Dashboard{std::move(kpis)};
}

// Sources the test scripts: each fetch takes the next result (nothing when
// none is left) and, while `hold` is set, waits for `release()`.
struct ScriptedSources {
    // A nullopt entry and an empty queue have the same effect: the fetch ends normally but brings
    // no figures.
    std::deque<std::optional<Dashboard>> results;
    bool hold = false;
    QTimer gate;
    // Raised as soon as a fetch starts, even if it is then held.
    int fetches = 0;
    // Read afresh on each call of the account source, so a change made here is seen the next time
    // the page asks.
    LocalAccountState account;
    int flushes = 0;
    int verifications = 0;

    // With a repeating timer, later held fetches would be let through without a release.
    ScriptedSources() { gate.setSingleShot(true); }

    // The timeout comes on a coming turn of the event loop, so a test must still wait afterwards.
    // Call it only once the fetch is waiting, since an earlier timeout would be missed.
    void release() { gate.start(0); }

    DashboardPage::Sources sources()
    {
        DashboardPage::Sources s;
        s.fetchDashboard = [this]() -> QCoro::Task<std::optional<Dashboard>> {
            ++fetches;
            std::optional<Dashboard> next;
            // Taken before the hold, so a test can already queue the next result while this one is
            // held.
            if (!results.empty()) {
                next = results.front();
                results.pop_front();
            }
            if (hold)
                co_await qCoro(&gate, &QTimer::timeout);
            co_return next;
        };
        // Both statuses keep their default values; no test here varies them.
        s.workspaceStatus = []() -> QCoro::Task<RealWorkspaceStatus> { co_return RealWorkspaceStatus{}; };
        s.sandboxStatus = []() -> QCoro::Task<SandboxStatus> { co_return SandboxStatus{}; };
        s.localAccount = [this]() -> QCoro::Task<LocalAccountState> { co_return account; };
        s.flushPendingProvisioning = [this]() -> QCoro::Task<> {
            ++flushes;
            co_return;
        };
        // Plays a successful check by marking the account verified, so the next read of the
        // account gives no reason for a banner.
        s.refreshVerificationStatus = [this]() -> QCoro::Task<> {
            ++verifications;
            account.isVerified = true;
            co_return;
        };
        return s;
    }
};

// The members are destroyed in reverse order, window first, so the pages are gone before the
// script that their source functions point to.
class DashboardPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 900);
        window.show();
    }

    // Returns at once, without handling events, so a test can look at the state the page has right
    // after opening.
    DashboardPage* open()
    {
        auto* page = new DashboardPage(true, script.sources());
        launchDetached(window.navigator()->push(page, QStringLiteral("dashboard")));
        return page;
    }

    // Writes raw text under the key the page reads, so broken content can be stored as well. Call
    // it before open(), as the cache is only of use while the first fetch is running.
    static void setCache(const std::string& text)
    {
        PreferencesStore::instance().setString(DashboardService::kCacheKey, QString::fromStdString(text));
    }

    // Finds widgets by type and name but leaves out those hidden within the page, so a section
    // that was built and not shown counts as absent.
    template <typename T>
    static QList<T*> shown(QWidget* page, const QString& name)
    {
        // New sections are shown by their layout on the next turn of the event loop.
        QCoreApplication::processEvents();
        QList<T*> out;
        for (T* widget : page->findChildren<T*>(name)) {
            if (widget->isVisibleTo(page) && !widget->testAttribute(Qt::WA_WState_Hidden))
                out << widget;
        }
        return out;
    }

    // An eliding label is tried first, because its uncut text is wanted and not what fits at the
    // current width. Widgets that are neither kind of label are skipped, so the list can be
    // shorter than the number of widgets found.
    static QStringList texts(QWidget* page, const QString& name)
    {
        QStringList out;
        for (QWidget* widget : shown<QWidget>(page, name)) {
            if (auto* eliding = qobject_cast<ElidingLabel*>(widget))
                out << eliding->fullText();
            else if (auto* label = qobject_cast<QLabel*>(widget))
                out << label->text();
        }
        return out;
    }

    QStringList toasts()
    {
        QStringList out;
        // The overlay can hold other things than toasts; the object name picks out those that are
        // AppFeedbackOverlay objects.
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }

    // Sets the day that the date pill shows, so its text does not depend on when the test runs.
    FakeClock clock{QDateTime(QDate(2026, 12, 13), QTime(9, 30))};
    ScriptedSources script;
    MainWindow window;
};

// Mixes the forms a figure can take: text with a point, text with a decimal comma, and plain
// numbers. The page tests that use it therefore go through the parsing too.
const Json kSample = Json::parse(R"({"chiffre_affaire_du_jour":"1234.5","chiffre_affaire_30_jours":"1500,75",
    "nombre_ventes_du_jour":3,"ventes_30_jours":12,"stock_faible_count":2,"caisse_solde_theorique":999.4})");

} // namespace

// The shared formatters.
TEST(DashboardFormatTest, NumbersDatesAndLists)
{
    const QString fc = QStringLiteral("FC");
    // Two decimals appear only when the amount is not whole: 1234.5 gives "1 234.50 FC" but 27000
    // gives "27 000 FC". The comma in "1500,75" is read as a decimal sign, and null or unreadable
    // text counts as 0.
    const std::vector<std::pair<Json, QString>> currency = {
        {"1234.5", "1 234.50 FC"}, {999.4, "999.40 FC"}, {-2500, "-2 500 FC"}, {Json(), "0 FC"},
        {"abc", "0 FC"},           {"1500,75", "1 500.75 FC"}, {-0.5, "-0.50 FC"}, {27000, "27 000 FC"}};
    for (const auto& [value, expected] : currency)
        EXPECT_EQ(DashboardFormat::formatCurrency(value, fc), expected) << value.dump();
    // A number with a fraction is not rounded: 12.5 gives "0", the same as null. Digits given as
    // text, such as "12", are accepted.
    const std::vector<std::pair<Json, QString>> integers = {
        {1234567, "1 234 567"}, {"12", "12"}, {12.5, "0"}, {-1500, "-1 500"}, {999, "999"}, {Json(), "0"}};
    for (const auto& [value, expected] : integers)
        EXPECT_EQ(DashboardFormat::formatInteger(value), expected) << value.dump();
    // The day has no leading zero and the month is the short French form, as in "1 fevr. 2027".
    EXPECT_EQ(DashboardFormat::dayLabel(QDate(2026, 12, 13)), "13 dec. 2026");
    EXPECT_EQ(DashboardFormat::dayLabel(QDate(2027, 2, 1)), "1 fevr. 2027");
    // Of the four entries only the two objects are kept; the 2 and the "x" are dropped. A value
    // that is not a list gives an empty result.
    EXPECT_EQ(DashboardFormat::listMap(Json::parse(R"([{"a":1},2,"x",{"b":2}])")).size(), 2u);
    EXPECT_TRUE(DashboardFormat::listMap(Json::parse(R"({"a":1})")).empty());
}

// No cache: the spinner until the fetch ends, then the figures.
TEST_F(DashboardPageTest, SpinnerThenFetchedFigures)
{
    // Keeps the first fetch open, so that the spinner can be seen.
    script.hold = true;
    script.results = {figures(kSample)};
    DashboardPage* page = open();
    EXPECT_EQ(page->state(), DashboardPage::State::loading);
    EXPECT_EQ(shown<QWidget>(page, "dashboardLoading").size(), 1);
    // Created while the fetch is still held, so the signal cannot have gone out before the spy
    // listens.
    QSignalSpy finished(page, &DashboardPage::loadFinished);
    script.release();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(page->state(), DashboardPage::State::showing);
    // The order is the day's revenue, the day's sales, low stock and cash balance; other tests
    // pick a card by its index in this list.
    EXPECT_EQ(texts(page, "kpiValue"), (QStringList{"1 234.50 FC", "3", "2", "999.40 FC"}));
    EXPECT_EQ(texts(page, "kpiCaption"),
              (QStringList{"30 jours : 1 500.75 FC", "12 sur 30 jours", "Produits a surveiller", "Solde theorique"}));
    EXPECT_EQ(texts(page, "datePillLabel"), QStringList{"13 dec. 2026"});
}

// A readable cache shows before the fetch ends; the fetched figures replace it.
TEST_F(DashboardPageTest, CacheFirstThenComputed)
{
    // Has both the figures and a list, which is what makes it usable; the next test shows the same
    // shape being refused without its list.
    setCache(R"({"data":{"kpis":{"stock_faible_count":7},"lowStocks":[]}})");
    script.hold = true;
    script.results = {figures({{"stock_faible_count", 1}})};
    DashboardPage* page = open();
    // Already showing while the fetch is held, so these figures can only come from the cache.
    EXPECT_EQ(page->state(), DashboardPage::State::showing);
    EXPECT_EQ(texts(page, "kpiValue").at(2), "7");
    QSignalSpy finished(page, &DashboardPage::loadFinished);
    script.release();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(texts(page, "kpiValue").at(2), "1");
}

// A cache that is "{}", not JSON or without its lists counts as none.
TEST_F(DashboardPageTest, UnreadableCacheIgnored)
{
    // The third text is valid JSON with figures, but it has no lists, and that alone makes the
    // page ignore it.
    for (const char* cache : {"{}", "pas du json", R"({"data":{"kpis":{}}})"}) {
        setCache(cache);
        script.hold = true;
        script.results = {figures({{"stock_faible_count", 4}})};
        DashboardPage* page = open();
        // The fetch is held, so a cache wrongly accepted would appear here as the showing state.
        EXPECT_EQ(page->state(), DashboardPage::State::loading) << cache;
        QSignalSpy finished(page, &DashboardPage::loadFinished);
        script.release();
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        EXPECT_EQ(texts(page, "kpiValue").at(2), "4") << cache;
        // Closes this round's page, so the next text is tried on a newly opened one.
        window.navigator()->pop();
    }
}

// A first fetch without a result keeps the cached figures; a reload without one empties the screen.
TEST_F(DashboardPageTest, NothingFetched)
{
    setCache(R"({"data":{"kpis":{"stock_faible_count":7},"lowStocks":[]}})");
    // One for the load on opening and one for the reload below.
    script.results = {std::nullopt, std::nullopt};
    DashboardPage* page = open();
    // Waits on the flag and not on the state, since the cached figures make the state "showing"
    // from the start.
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->state(), DashboardPage::State::showing);
    EXPECT_EQ(texts(page, "kpiValue").at(2), "7");

    // Runs the load to its end before going on, so the state can be read on the next line.
    testsupport::awaitTask(page->load(false));
    EXPECT_EQ(page->state(), DashboardPage::State::empty);
    EXPECT_EQ(texts(page, "emptyDashboardTitle"), QStringList{"Tableau de bord indisponible"});
}

// "Reessayer" shows the spinner until its reload ends.
TEST_F(DashboardPageTest, RetryFromEmptyState)
{
    // Nothing is queued, so the opening fetch brings no figures, and with no cache the page ends
    // up empty.
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::empty; }));
    // Set before the click, so the reload stays open long enough for the spinner to be checked.
    script.hold = true;
    script.results = {figures(kSample)};
    auto retry = shown<AppButton>(page, "retryButton");
    ASSERT_EQ(retry.size(), 1);
    QSignalSpy finished(page, &DashboardPage::loadFinished);
    QTest::mouseClick(retry.front(), Qt::LeftButton);
    // No events are handled after the click, so the change to loading must happen within it.
    EXPECT_EQ(page->state(), DashboardPage::State::loading);
    script.release();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(page->state(), DashboardPage::State::showing);
}

// Each data-changed broadcast reloads; one after the screen closed reaches nothing.
TEST_F(DashboardPageTest, DataChangedReloadsOnlyWhileOpen)
{
    script.results = {figures(kSample), figures({})};
    // A guarded pointer turns null when the page is deleted, which is how the test below can tell
    // that the page is really gone.
    QPointer<DashboardPage> page = open();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    // Taken once the first load is over, so the difference counts only the reload caused by the
    // broadcast.
    const int before = script.fetches;
    emit DataChangedBroadcast::instance().dataChanged();
    ASSERT_TRUE(waitUntil([&] { return script.fetches == before + 1; }));

    window.navigator()->pop();
    // The closed page waits for a deferred deletion, which processEvents() may leave pending.
    // Delivering it here makes sure the page is destroyed before the second broadcast.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(page.isNull());
    emit DataChangedBroadcast::instance().dataChanged();
    // Gives a reload that was wrongly queued the chance to start before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(script.fetches, before + 1);
}

// An empty map: zeros in the currency form, default insights, no recent sale, no pending card.
TEST_F(DashboardPageTest, EmptyFigures)
{
    // An empty map is still a result, so the page shows zeros; only a fetch without a result leads
    // to the empty state.
    script.results = {figures(Json::object())};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::showing; }));
    EXPECT_EQ(texts(page, "kpiValue"), (QStringList{"0 FC", "0", "0", "0 FC"}));
    // Only the first two captions contain figures; the other two are fixed texts.
    EXPECT_EQ(texts(page, "kpiCaption").mid(0, 2), (QStringList{"30 jours : 0 FC", "0 sur 30 jours"}));
    // With no messages given, three default ones fill the section.
    EXPECT_EQ(texts(page, "insightMessage"),
              (QStringList{"Les donnees locales sont affichees avant le reseau.",
                           "Les ventes peuvent continuer meme sans connexion.",
                           "Les elements en attente partiront automatiquement apres synchronisation."}));
    EXPECT_EQ(texts(page, "recentSalesEmpty"), QStringList{"Les ventes validees apparaAtront ici."});
    EXPECT_TRUE(shown<QWidget>(page, "pendingPanel").isEmpty());
    EXPECT_EQ(texts(page, "emptyChart"),
              (QStringList{"Les donnees apparaAtront apres vos ventes.", "Aucun paiement recent a repartir."}));
}

// Which key each figure reads: the second only when the first is absent.
TEST_F(DashboardPageTest, KeyFigureFallbacks)
{
    // The sales count is present but 0, so it must win over the 5 under the second key. The first
    // key for the cash balance is absent, so "solde_caisses" is used.
    script.results = {figures({{"nombre_ventes_du_jour", 0}, {"vente_du_jour", 5}, {"solde_caisses", 1500000}})};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::showing; }));
    EXPECT_EQ(texts(page, "kpiValue").at(1), "0");
    EXPECT_EQ(texts(page, "kpiValue").at(3), "1 500 000 FC");
}

// Four cards per row from 860 of width, two below.
TEST(DashboardKpiGridTest, CardsPerRowByWidth)
{
    // Four equal cards, because only their places and sizes are checked.
    const QList<DashboardKpiGrid::CardData> cards(4, {"T", "V", "C", QIcon(), Qt::red});
    for (const auto& [width, perRow] : std::vector<std::pair<int, int>>{{859, 2}, {860, 4}}) {
        // A new grid for each width, so no layout is left over from the width before.
        DashboardKpiGrid grid(cards);
        grid.resize(width, 400);
        grid.show();
        const auto placed = grid.findChildren<QWidget*>("kpiCard");
        ASSERT_EQ(placed.size(), 4);
        EXPECT_EQ(grid.cardsPerRow(), perRow) << width;
        // Gaps of 12 come off first and the rest is shared in whole pixels. At 859 with two per
        // row this gives (859 - 12) / 2 = 423; at 860 with four it gives (860 - 36) / 4 = 206. The
        // second card then starts at 435 or at 218.
        const int cardWidth = (width - (perRow - 1) * 12) / perRow;
        EXPECT_EQ(placed[1]->geometry(), QRect(cardWidth + 12, 0, cardWidth, 146)) << width;
        // Two rows of 146 with one gap of 12 make 304; a single row is 146.
        EXPECT_EQ(grid.height(), perRow == 4 ? 146 : 146 * 2 + 12) << width;
    }
}

// Insights: at most five cards, the third and later with the sync icon; blank texts give the defaults.
TEST_F(DashboardPageTest, InsightCards)
{
    // The first result has one message more than fit; the second, used by the reload below, has
    // only blank ones.
    script.results = {figures({{"insight_messages", {"a", "b", "c", "d", "e", "f"}}}),
                      figures({{"insight_messages", {" ", ""}}})};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::showing; }));
    const auto cards = shown<QWidget>(page, "insightCard");
    ASSERT_EQ(cards.size(), 5);
    // The two ends of the row are checked: the last card has the sync icon, the first still has
    // its own.
    EXPECT_EQ(cards[4]->property("iconKind").toInt(), static_cast<int>(LineIcon::sync));
    EXPECT_EQ(cards[0]->property("iconKind").toInt(), static_cast<int>(LineIcon::trendingUp));
    testsupport::awaitTask(page->load(false));
    // Blank messages are treated as missing, so the three defaults appear and not two empty cards.
    EXPECT_EQ(texts(page, "insightMessage").size(), 3);
    EXPECT_EQ(texts(page, "insightMessage").at(0), "Les donnees locales sont affichees avant le reseau.");
}

// Recent sales: the first three; a sale without payment reads "Paiement" and "Validee".
TEST_F(DashboardPageTest, RecentSalesRows)
{
    // The second sale has only a total, so each of its texts must come from a fallback. The fourth
    // is there to be left out.
    script.results = {figures(Json::parse(R"({"recent_sales":[{"label":"F-1","payment":"Carte","total":"1500"},
        {"total":2},{"label":"F-3","payment":"Especes","total":3},{"label":"F-4","total":4}]})"))};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::showing; }));
    EXPECT_EQ(shown<QWidget>(page, "recentSaleTile").size(), 3);
    EXPECT_EQ(texts(page, "recentSaleLabel"), (QStringList{"F-1", "Vente", "F-3"}));
    EXPECT_EQ(texts(page, "recentSalePayment"), (QStringList{"Carte", "Paiement", "Especes"}));
    // The badge repeats the payment when there is one; without it the badge and the payment line
    // fall back to different words.
    EXPECT_EQ(texts(page, "recentSaleBadge"), (QStringList{"Carte", "Validee", "Especes"}));
    EXPECT_EQ(texts(page, "recentSaleTotal").at(0), "1 500 FC");
}

// "Voir" opens the sales list registered under "factures".
TEST_F(DashboardPageTest, SeeAllOpensSalesList)
{
    script.results = {figures(Json::object())};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::showing; }));
    // value(0) gives null on an empty list, so a missing button fails the next check cleanly.
    auto* seeAll = shown<QPushButton>(page, "recentSalesSeeAll").value(0);
    ASSERT_NE(seeAll, nullptr);
    // Nothing is registered yet: nothing opens.
    QTest::mouseClick(seeAll, Qt::LeftButton);
    // The window's first page and the dashboard: the click added nothing.
    EXPECT_EQ(window.navigator()->depth(), 2);
    bool online = false;
    // The function writes to a local variable of this test by reference, so it must not stay
    // registered after the test ends.
    RouteKeyRegistry::instance().registerScreen(QStringLiteral("factures"), [&online](const RouteKeyRegistry::ScreenArgs& args) {
        online = args.isOnline;
        auto* screen = new QWidget;
        screen->setObjectName(QStringLiteral("salesList"));
        return screen;
    });
    // From the keyboard: Tab reaches the button, Enter runs it.
    seeAll->setFocus();
    QTest::keyClick(seeAll, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->routeNames().endsWith("factures"); }));
    // The page passed its online state on to the screen it opened.
    EXPECT_TRUE(online);
    // An empty function replaces the one above, whose captured variable is about to go out of
    // scope. The registry outlives the test, so without this a later click on "Voir" would call
    // it.
    RouteKeyRegistry::instance().registerScreen(QStringLiteral("factures"), {});
}

// Only the counters above 0 become chips.
TEST_F(DashboardPageTest, PendingChips)
{
    // The 0 for sales in the first result must give no chip beside the one for "Depenses". The
    // second result has only zeros.
    script.results = {figures({{"pending_local_depenses", 2}, {"pending_local_sales", 0}}),
                      figures({{"pending_local_sales", 0}, {"pending_local_products", 0}})};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::showing; }));
    EXPECT_EQ(texts(page, "pendingChipText"), QStringList{"Depenses : 2"});
    // Read as the last title because the pending panel closes the page.
    EXPECT_EQ(texts(page, "panelTitleText").last(), "Alements en attente");
    testsupport::awaitTask(page->load(false));
    // With no counter above 0 the whole panel goes, not only its chips.
    EXPECT_TRUE(shown<QWidget>(page, "pendingPanel").isEmpty());
}

// F5 reloads with the refresh indicator until the reload ends.
TEST_F(DashboardPageTest, F5Refreshes)
{
    script.results = {figures(Json::object())};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == DashboardPage::State::showing; }));
    // Turned on only after the first load, so it holds the F5 reload and nothing before it.
    script.hold = true;
    script.results = {figures(kSample)};
    // F5 is the page's shortcut; offscreen windows get no key focus, so it is fired directly.
    QShortcut* f5 = nullptr;
    for (QShortcut* shortcut : page->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(Qt::Key_F5))
            f5 = shortcut;
    }
    ASSERT_NE(f5, nullptr);
    // The page's handler runs inside this call, so the refresh flag can be checked on the very
    // next line.
    emit f5->activated();
    EXPECT_TRUE(page->isRefreshing());
    EXPECT_EQ(shown<QWidget>(page, "refreshIndicator").size(), 1);
    script.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isRefreshing(); }));
    EXPECT_TRUE(shown<QWidget>(page, "refreshIndicator").isEmpty());
    // The first load had no sales count, so the 3 shows that the new figures have replaced the old
    // ones.
    EXPECT_EQ(texts(page, "kpiValue").at(1), "3");
}

// The profile menu's logout signs out, also when a page lies beneath the
// dashboard: it asks first, in a box whose buttons show whole; cancelling
// leaves every page where it was.
TEST_F(DashboardPageTest, LogoutAsksToSignOutEvenOverAnotherPage)
{
    script.results = {figures(Json::object())};
    QPointer<DashboardPage> page = open();
    ASSERT_EQ(window.navigator()->depth(), 2);
    ASSERT_NE(page->frame()->topBar(), nullptr);
    // Logout is the second entry of the profile menu; adding or moving entries changes this index.
    page->frame()->topBar()->profileMenu()->actions().at(1)->trigger();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    QMessageBox* box = testsupport::openConfirmDialog();
    EXPECT_EQ(box->informativeText(), "Voulez-vous vraiment fermer cette session ?");
    for (QAbstractButton* button : box->buttons()) {
        // A button narrower than its size hint would have its text cut.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        // A button's geometry is relative to its parent, which need not be the box itself, so it
        // is moved into the box's coordinates before the comparison.
        EXPECT_TRUE(box->rect().contains(button->geometry().translated(button->parentWidget()->mapTo(box, QPoint())))) << button->text().toStdString();
    }
    ASSERT_TRUE(testsupport::answerConfirmDialog("Annuler"));
    // Two pages as before, so cancelling has neither closed the dashboard nor gone back to the
    // page beneath.
    EXPECT_EQ(window.navigator()->depth(), 2);
    EXPECT_FALSE(page.isNull());
}

// The sync banner by status word; only "syncBackground" offers "OK", which publishes idle.
TEST(DashboardSyncBannerTest, LooksMessagesAndDismiss)
{
    // Uses a holder of its own, so the test neither sees nor changes the status the rest of the
    // program shares.
    SyncStatusHolder holder;
    DashboardSyncBanner banner(holder);
    struct Case {
        const char* status;
        DashboardSyncBanner::Look look;
        QString message;
        bool ok;
    };
    using L = DashboardSyncBanner::Look;
    // A message given with the status is shown as it is; otherwise the status word chooses the
    // text. The error's own text, "boom", must not reach the user. An empty object and "idle" both
    // hide the banner.
    const std::vector<Case> cases = {
        {R"({"status":"running"})", L::inProgress, "Recuperation de vos donnees...", false},
        {R"({"status":"syncBackground","message":"Synchronisation en cours..."})", L::inProgress,
         "Synchronisation en cours...", true},
        {R"({"status":"syncNoChanges","message":"Vos donnees sont deja a jour."})", L::finished,
         "Vos donnees sont deja a jour.", false},
        {R"({"status":"error","error":"boom"})", L::failure, "Certaines donnees n'ont pas pu etre recuperees.", false},
        {R"({"status":"partial"})", L::inProgress, "Synchronisation en cours...", false},
        {R"({"status":"loginLoading"})", L::inProgress, "Connexion en cours...", false},
        {R"({"status":"pull_success"})", L::finished, "Donnees actualisees.", false},
        {R"({})", L::hidden, "", false},
        {R"({"status":"idle"})", L::hidden, "", false},
    };
    for (const Case& c : cases) {
        // The banner follows the holder directly: its look is read on the next line without any
        // event handling.
        holder.setValue(Json::parse(c.status));
        EXPECT_EQ(banner.look(), c.look) << c.status;
        // The previous box is gone once its deferred deletion runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto messages = banner.findChildren<ElidingLabel*>("syncBannerMessage");
        // A hidden banner must also have dropped its old box, so no message label may be left from
        // the case before.
        if (c.look == L::hidden) {
            EXPECT_TRUE(banner.isHidden()) << c.status;
            EXPECT_TRUE(messages.isEmpty()) << c.status;
            continue;
        }
        ASSERT_EQ(messages.size(), 1) << c.status;
        EXPECT_EQ(messages.front()->fullText(), c.message) << c.status;
        QPushButton* ok = banner.findChild<QPushButton*>("syncBannerOk");
        EXPECT_EQ(ok != nullptr, c.ok) << c.status;
        if (ok != nullptr) {
            ok->click();
            // The button changes the shared status and not just the banner, so anything else
            // reading the holder sees idle as well. The banner then hides because of that new
            // value.
            EXPECT_EQ(holder.value(), (Json{{"status", "idle"}}));
            EXPECT_EQ(banner.look(), L::hidden);
        }
    }
}

// The e-mail banner: only for an unverified account; its texts; "Renvoyer" and "J'ai verifie".
TEST_F(DashboardPageTest, EmailBanner)
{
    // Three reasons for no banner: no account at all, an account already verified, and the default
    // state. The default is also what the fixture starts with, so the other page tests run without
    // this banner.
    EXPECT_FALSE(DashboardEmailBanner::isWanted(std::nullopt));
    EXPECT_FALSE(DashboardEmailBanner::isWanted(LocalAccountState{true, {}, {}, {}, {}, true}));
    EXPECT_FALSE(DashboardEmailBanner::isWanted(LocalAccountState{}));
    EXPECT_EQ(DashboardEmailBanner::bodyText(QString()),
              "Votre compte local est actif. Confirmez  pour securiser vos donnees et activer la synchronisation "
              "Valdrino.");

    // The first flag is set and the last, the verified one, is not; this is the combination that
    // brings up the banner.
    script.account = LocalAccountState{true, "Ana", "", "Boutique", "", false};
    script.results = {figures(Json::object())};
    DashboardPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return !shown<QWidget>(page, "emailBanner").isEmpty(); }));
    EXPECT_EQ(texts(page, "emailStatusText"), QStringList{"E-mail a verifier"});

    // Stored after the page has opened, so the status text can change only if the page reads the
    // preference again when "Renvoyer" is used.
    PreferencesStore::instance().setString(DashboardPage::kProvisioningStatusKey, "PROVISIONING_QUEUED");
    QSignalSpy refreshed(page, &DashboardPage::accountRefreshed);
    auto* resend = shown<QPushButton>(page, "resendButton").value(0);
    ASSERT_NE(resend, nullptr);
    resend->setFocus();
    // Space presses a focused button, so this covers the keyboard while the second button below is
    // clicked with the mouse.
    QTest::keyClick(resend, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(DashboardPage::kResendMessage); }));
    // One press must send the pending account request exactly once.
    EXPECT_EQ(script.flushes, 1);
    EXPECT_EQ(texts(page, "emailStatusText"), QStringList{"Compte en attente d'envoi au serveur"});

    auto* verified = shown<QPushButton>(page, "verifiedButton").value(0);
    ASSERT_NE(verified, nullptr);
    QTest::mouseClick(verified, Qt::LeftButton);
    // The fake check marked the account verified, and the banner goes only if the page then reads
    // the account again.
    ASSERT_TRUE(waitUntil([&] { return shown<QWidget>(page, "emailBanner").isEmpty(); }));
    EXPECT_EQ(script.verifications, 1);
}
