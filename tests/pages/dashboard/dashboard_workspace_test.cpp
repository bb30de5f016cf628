/*
 * Exercises the dashboard page and its panels, module grid and sector sheet against sources the
 * tests script, in a real window with a stack of pages. The fixture's fields stand for the
 * backend: a test sets them, opens the page, and each load reads them again through the lambdas of
 * sources(). Tests then click buttons or trigger menu actions and read the outcome from the
 * navigator, the toasts, the preferences and the fetch counter. Because screens are pushed and
 * loads run asynchronously, checks wait for a condition or flush events first, and fields must be
 * set before the load that should see them.
 */
#include "pages/dashboard/dashboard_page.h"

#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "pages/assistant/assistant_ia_tiravend_page.h"
#include "pages/dashboard/dashboard_module_grid.h"
#include "pages/dashboard/dashboard_navigation.h"
#include "pages/dashboard/dashboard_sector_sheet.h"
#include "pages/dashboard/dashboard_workspace_panel.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/screen_shot.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"
#include "support/open_dialog.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/eliding_label.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/pos/bottom_sheet.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QCoro/QCoroSignal>

#include <stdexcept>

using testsupport::waitUntil;

namespace {

// Movements default to 0, so counts(0, 0) is an empty workspace while counts(0, 0, 4) has stock
// history but no products or clients.
RealWorkspaceStatus counts(qint64 products, qint64 clients, qint64 movements = 0)
{
    RealWorkspaceStatus status;
    status.products = products;
    status.clients = clients;
    status.stockMovements = movements;
    return status;
}

// The dashboard over sources the test sets: figures, real counts, demo flag,
// and demo actions that may fail.
class DashboardWorkspaceTest : public ::testing::Test {
protected:
    // Runs before each fixture test and registers the stubs anew, which puts back a key that an
    // earlier test replaced in the shared registry, as ShortcutsOpenTheirScreens does with
    // "stocks".
    void SetUp() override
    {
        // The service is shared by the whole process, so it is told where to show messages before
        // a test reads them back through toasts().
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 900);
        window.show();
        for (const QString key : {"pos", "factures", "stocks", "produits", "guides", "go-real", "account-status",
                                  "caisses", "produit-create", "demo-sector-selection"})
            registerStub(key);
    }

    static void registerStub(const QString& key)
    {
        // The lambda captures the key by value because it runs later, when a screen is opened. The
        // object name it sets, such as "stub:pos", is what topName() is compared with.
        RouteKeyRegistry::instance().registerScreen(key, [key](const RouteKeyRegistry::ScreenArgs&) {
            auto* stub = new QWidget;
            stub->setObjectName("stub:" + key);
            return stub;
        });
    }

    // The lambdas hold this pointer and read the fields when called, not when built, so a test can
    // change a figure or flag between two loads of the same page.
    DashboardPage::Sources sources()
    {
        DashboardPage::Sources s;
        s.fetchDashboard = [this]() -> QCoro::Task<std::optional<Dashboard>> {
            // Counted before the wait, so a held fetch already shows in the counter, and a count
            // of 2 means the second load has begun, not that it has finished.
            ++fetches;
            // The figures are copied before the coroutine can suspend. A test may change the field
            // while the fetch is held without altering what this fetch returns.
            const std::optional<Dashboard> result = figures;
            if (hold)
                co_await qCoro(&gate, &QTimer::timeout);
            co_return result;
        };
        s.workspaceStatus = [this]() -> QCoro::Task<RealWorkspaceStatus> { co_return real; };
        s.sandboxStatus = [this]() -> QCoro::Task<SandboxStatus> { co_return SandboxStatus{demo, {}, {}}; };
        s.localAccount = []() -> QCoro::Task<LocalAccountState> { co_return LocalAccountState{}; };
        s.flushPendingProvisioning = []() -> QCoro::Task<> { co_return; };
        s.refreshVerificationStatus = []() -> QCoro::Task<> { co_return; };
        // An exception thrown inside a coroutine is kept in its task and raised again where the
        // page awaits it, so the failure reaches the page as one from an asynchronous call.
        s.resetSandbox = [this]() -> QCoro::Task<> {
            if (demoActionsFail)
                throw std::runtime_error("SANDBOX_RESET_FAILED");
            co_return;
        };
        s.exitSandbox = [this]() -> QCoro::Task<> {
            if (demoActionsFail)
                throw std::runtime_error("SANDBOX_EXIT_FAILED");
            // Reached only when the exit succeeds, so the next load reports no demo. After a
            // failure the flag stays set and the demo panel must remain.
            demo = false;
            co_return;
        };
        return s;
    }

    // Hands back a page whose first load is over, so fetches is 1 after the first call in a test
    // that has loaded nothing else.
    DashboardPage* open()
    {
        // The scripted sources answer at once: the first load ends within the constructor.
        auto* page = new DashboardPage(true, sources());
        // The push is not awaited, so that this helper can go on to wait for the load while the
        // page stays open.
        launchDetached(window.navigator()->push(page, QStringLiteral("dashboard")));
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        testsupport::flushEvents();
        return page;
    }

    // Visibility is judged relative to the page, so a child counts even when the page itself is
    // covered by another screen. Events are processed first so that pending show, hide and delete
    // requests that the loop delivers have taken effect.
    static QList<QWidget*> shown(QWidget* page, const QString& name)
    {
        QCoreApplication::processEvents();
        QList<QWidget*> out;
        for (QWidget* widget : page->findChildren<QWidget*>(name)) {
            if (!widget->testAttribute(Qt::WA_WState_Hidden) && widget->isVisibleTo(page))
                out << widget;
        }
        return out;
    }

    // Which panel shows: its object name, or "" for none.
    static QString panel(QWidget* page)
    {
        // Tries the names in this order and returns the first one that is shown.
        for (const char* name : {"sandboxDashboardPanel", "workspaceChoiceCard", "realWorkspaceRow"}) {
            if (!shown(page, name).isEmpty())
                return name;
        }
        return {};
    }

    // Reads the messages still present in the overlay, so an earlier toast can appear beside a new
    // one. The cast relies on the object name, which must belong to an AppFeedbackOverlay.
    QStringList toasts()
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }

    // Gives the stub's name only for a screen pushed as a plain page. For a screen inside an
    // OrdamontexLayout the top page is the frame, so those tests look at selectedRoute() or body()
    // instead.
    QString topName() const { return window.navigator()->currentPage()->objectName(); }

    // Expects exactly one shown widget of that name. It returns null when there is none or when
    // its type is not T. EXPECT is used because the ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    template <typename T>
    static T* only(QWidget* page, const QString& name)
    {
        const QList<QWidget*> found = shown(page, name);
        EXPECT_EQ(found.size(), 1) << name.toStdString();
        return found.isEmpty() ? nullptr : qobject_cast<T*>(found.front());
    }

    FakeClock clock{QDateTime(QDate(2026, 12, 13), QTime(9, 30))};
    // Without a value the page ends in its empty state. A Dashboard around an empty Json object
    // still counts as figures, a difference the floating button test depends on.
    std::optional<Dashboard> figures = Dashboard{Json{{"produits", 12}, {"solde_caisses", "1500.5"}}};
    RealWorkspaceStatus real;
    bool demo = false;
    bool demoActionsFail = false;
    // Tells a reload from no reload: it stays at 1 after opening when an action must not load
    // again, and goes to 2 when it must.
    int fetches = 0;
    // While set, fetches wait for the gate.
    bool hold = false;
    QTimer gate;
    // Declared last so that it is destroyed first: members go in reverse order, and the flags,
    // figures and gate that the sources point to still exist while the window is torn down.
    MainWindow window;
};

// First match wins: demo over real data, an empty workspace once loaded, nothing while loading, else the row.
TEST(DashboardWorkspacePanelTest, PanelChoice)
{
    using Kind = DashboardWorkspacePanel::Kind;
    struct Case {
        bool demo;
        std::optional<RealWorkspaceStatus> real;
        bool loading;
        Kind expected;
    };
    // The demo flag wins even while loading. Four stock movements alone make the workspace
    // non-empty, so the row shows, and an unknown status is not taken for an empty one: without
    // counts the row shows too.
    const std::vector<Case> cases = {
        {true, counts(3, 1), false, Kind::demo},
        {true, counts(0, 0), true, Kind::demo},
        {false, counts(0, 0), false, Kind::choice},
        {false, counts(0, 0), true, Kind::none},
        {false, counts(2, 0), true, Kind::none},
        {false, counts(2, 0), false, Kind::realRow},
        {false, counts(0, 0, 4), false, Kind::realRow},
        {false, std::nullopt, false, Kind::realRow},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(DashboardWorkspacePanel::choose(cases[i].demo, cases[i].real, cases[i].loading), cases[i].expected)
            << "case " << i;
}

// The row's text: the summary parts two blanks apart, else "Espace reel".
TEST(DashboardWorkspacePanelTest, RealSummary)
{
    EXPECT_EQ(DashboardWorkspacePanel::realSummary(counts(12, 3)), "12 produit(s)  3 client(s)");
    // Five movements count as real data when the panel is chosen, yet they add no part to the
    // summary, so the fallback text is used.
    EXPECT_EQ(DashboardWorkspacePanel::realSummary(counts(0, 0, 5)), "Espace reel");
    EXPECT_EQ(DashboardWorkspacePanel::realSummary(std::nullopt), "Espace reel");
}

// 3 cards per row from 900, 2 from 620, else 1, each sharing the width 12 apart.
TEST(DashboardModuleGridTest, ColumnsFollowTheWidth)
{
    DashboardModuleGrid grid(Json::object(), "FC", true);
    grid.show();
    // The widths sit on both sides of each limit. With a gap of 12, 620 gives (620 - 12) / 2 = 304
    // per card and 900 gives (900 - 24) / 3 = 292. At 899 the division leaves a half pixel, hence
    // the tolerance of 1.
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{619, 1}, {620, 2}, {899, 2}, {900, 3}}) {
        grid.resize(width, 400);
        testsupport::flushEvents();
        EXPECT_EQ(grid.columns(), columns) << width;
        const QWidget* card = grid.findChildren<QWidget*>("moduleCard").front();
        EXPECT_NEAR(card->width(), (width - (columns - 1) * DashboardModuleGrid::kGap) / columns, 1) << width;
    }
}

// The badges come from the figures; an absent count reads 0.
TEST(DashboardModuleGridTest, BadgesFromTheFigures)
{
    const DashboardModuleGrid withCounts(
        Json{{"produits", 1234}, {"pending_local_stock_movements", "7"}, {"solde_caisses", "2500.5"}}, "FC", true);
    // Counts and amounts may arrive as numbers or as text. Thousands are grouped, and a fractional
    // amount gets two decimals, so "2500.5" reads "2 500.50 FC", while a zero balance reads "0 FC"
    // without decimals.
    EXPECT_EQ(withCounts.badges(), (QStringList{"POS", "IA", "1 234 produits", "7 attente", "2 500.50 FC"}));
    const DashboardModuleGrid empty(Json::object(), "FC", true);
    EXPECT_EQ(empty.badges(), (QStringList{"POS", "IA", "0 produits", "0 attente", "0 FC"}));
}

// Sector codes map to their icons; an unknown code gets the storefront.
TEST(DashboardSectorSheetTest, SectorIcons)
{
    EXPECT_EQ(DashboardSectorSheet::sectorIcon("pharmacie"), LineIcon::plus);
    EXPECT_EQ(DashboardSectorSheet::sectorIcon("depot_entrepot"), LineIcon::warehouse);
    // The match is case-sensitive: "Pharmacie" is the label of the sector, not its code, so it
    // falls back to the storefront.
    EXPECT_EQ(DashboardSectorSheet::sectorIcon("Pharmacie"), LineIcon::storefront);
    EXPECT_EQ(DashboardSectorSheet::sectorIcon("boutique"), LineIcon::storefront);
}

// The demo panel shows even with real records, and only it.
TEST_F(DashboardWorkspaceTest, DemoPanelOverRealData)
{
    demo = true;
    real = counts(12, 3);
    DashboardPage* page = open();
    EXPECT_EQ(panel(page), "sandboxDashboardPanel");
    EXPECT_EQ(only<QToolButton>(page, "demoActionsButton")->toolTip(), "Actions demo");
    QStringList entries;
    for (QAction* action : page->findChild<QToolButton*>("demoActionsButton")->menu()->actions())
        entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Passer au reel", "Reinitialiser", "Quitter la demo"}));
}

// The row reads the summary; its buttons open the demo choice, the guide and
// the account screen in a new frame.
TEST_F(DashboardWorkspaceTest, RealRowAndItsActions)
{
    real = counts(12, 3);
    DashboardPage* page = open();
    // Screens opened from here are counted from this depth, since the window may hold other pages
    // below the dashboard.
    const int base = window.navigator()->depth();
    ASSERT_EQ(panel(page), "realWorkspaceRow");
    EXPECT_EQ(only<ElidingLabel>(page, "realWorkspaceSummary")->fullText(), "12 produit(s)  3 client(s)");

    only<QToolButton>(page, "realAccountButton")->click();
    // Waits on the depth because the new top page is a frame, whose name does not tell which
    // screen it holds.
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == base + 1; }));
    auto* frame = qobject_cast<OrdamontexLayout*>(window.navigator()->currentPage());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->selectedRoute(), "account-status");
    EXPECT_EQ(frame->body()->objectName(), "stub:account-status");
    EXPECT_NE(frame->topBar(), nullptr);
    window.navigator()->pop();

    only<QToolButton>(page, "realGuideButton")->click();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == base + 1; }));
    frame = qobject_cast<OrdamontexLayout*>(window.navigator()->currentPage());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->selectedRoute(), "guides");
    window.navigator()->pop();
    testsupport::flushEvents();
    EXPECT_EQ(fetches, 1); // closing the page reloads nothing

    // The demo choice reloads only when it started a demo.
    only<QToolButton>(page, "realDemoButton")->click();
    ASSERT_TRUE(waitUntil([&] { return topName() == "stub:demo-sector-selection"; }));
    // The value given to pop is the answer of the demo choice: false means no demo was started, so
    // the counter must stay at 1.
    window.navigator()->pop(false);
    testsupport::flushEvents();
    EXPECT_EQ(fetches, 1);
    // Changing the flag does not touch the page on screen, so the real row and its button are
    // still there to click. The flag must be set before the pop, since the reload that follows
    // reads it.
    demo = true;
    only<QToolButton>(page, "realDemoButton")->click();
    ASSERT_TRUE(waitUntil([&] { return topName() == "stub:demo-sector-selection"; }));
    window.navigator()->pop(true);
    // Both conditions are needed: the counter rises at the start of the fetch, and the panel
    // changes only once the load has ended.
    ASSERT_TRUE(waitUntil([&] { return fetches == 2 && panel(page) == "sandboxDashboardPanel"; }));
}

// An empty real workspace once loaded shows the choice card; "Vraies donnees" opens the product list.
TEST_F(DashboardWorkspaceTest, ChoiceCardForAnEmptyWorkspace)
{
    // The real counts keep their defaults, which the page treats as an empty workspace.
    figures.reset();
    DashboardPage* page = open();
    ASSERT_EQ(page->state(), DashboardPage::State::empty);
    EXPECT_EQ(panel(page), "workspaceChoiceCard");
    QStringList labels;
    for (QWidget* button : shown(page, "workspaceChoiceCard").front()->findChildren<QPushButton*>())
        labels << static_cast<QPushButton*>(button)->text();
    EXPECT_EQ(labels, (QStringList{"Tester", "Vraies donnees", "Secteur", "Guide"}));
    only<QPushButton>(page, "choiceRealDataButton")->click();
    ASSERT_TRUE(waitUntil([&] { return topName() == "stub:produits"; }));
    EXPECT_EQ(window.navigator()->routeNames().last(), "produits");
}

// Choosing a sector stores code then label and tells so, without reloading;
// dismissing the sheet writes nothing.
TEST_F(DashboardWorkspaceTest, SectorChoice)
{
    DashboardPage* page = open();
    PreferencesStore& preferences = PreferencesStore::instance();

    // Started without awaiting, because the chooser stays pending until the sheet is answered, and
    // it is this test that answers it.
    launchDetached(page->_chooseRealSector());
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() != nullptr; }));
    BottomSheet* sheet = testsupport::openDialogOf<BottomSheet>();
    EXPECT_EQ(sheet->findChildren<QPushButton*>("sectorRow").size(), 16);
    sheet->reject();
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() == nullptr; }));
    testsupport::flushEvents();
    // Holds only if neither key was stored before this test, as the store is shared by the
    // process.
    EXPECT_FALSE(preferences.getString(DashboardSectorSheet::kCodeKey).has_value());
    EXPECT_FALSE(preferences.getString(DashboardSectorSheet::kLabelKey).has_value());
    EXPECT_TRUE(toasts().isEmpty());

    launchDetached(page->_chooseRealSector());
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() != nullptr; }));
    for (QPushButton* row : testsupport::openDialogOf<BottomSheet>()->findChildren<QPushButton*>("sectorRow")) {
        // Rows are picked by the code they carry as a property, so the test does not depend on
        // their order or label.
        if (row->property("code").toString() == "pharmacie")
            row->click();
    }
    // The message comes after both writes, so once it shows the two preferences can be read.
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(preferences.getString(DashboardSectorSheet::kCodeKey), "pharmacie");
    EXPECT_EQ(preferences.getString(DashboardSectorSheet::kLabelKey), "Pharmacie");
    ASSERT_EQ(toasts().size(), 1);
    EXPECT_TRUE(toasts().front().startsWith("Secteur : Pharmacie"));
    EXPECT_EQ(fetches, 1);

    // A preference file that cannot be written: no snack.
    QFile::remove(preferences.filePath());
    // A directory now stands at the file's path, so opening it for writing fails whatever the
    // user's permissions are.
    ASSERT_TRUE(QDir().mkpath(preferences.filePath()));
    launchDetached(page->_chooseRealSector());
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() != nullptr; }));
    testsupport::openDialogOf<BottomSheet>()->findChildren<QPushButton*>("sectorRow").front()->click();
    // The failure shows nothing on screen, so the log entry is the sign that the write was tried.
    // Events are then flushed to give a wrong toast time to appear; the one counted below is from
    // the earlier choice.
    ASSERT_TRUE(waitUntil([] { return !testsupport::loggedEventsNamed("DASHBOARD_SECTOR_WRITE_FAILED").empty(); }));
    testsupport::flushEvents();
    EXPECT_EQ(toasts().size(), 1);
}

// Reset and exit tell so and reload; leaving brings back the panel of the real data.
TEST_F(DashboardWorkspaceTest, DemoResetAndExit)
{
    demo = true;
    DashboardPage* page = open();
    const int base = window.navigator()->depth();
    page->findChild<QAction*>("demoAction_reset")->trigger();
    ASSERT_TRUE(waitUntil([&] { return fetches == 2; }));
    EXPECT_EQ(toasts(), QStringList{"Demo reinitialisee."});
    EXPECT_EQ(panel(page), "sandboxDashboardPanel");

    // Set before the exit so that the reload it causes finds two products and picks the row. With
    // zero counts the choice card would show instead.
    real = counts(2, 0);
    only<QToolButton>(page, "demoActionsButton")->menu()->findChild<QAction*>("demoAction_exit")->trigger();
    ASSERT_TRUE(waitUntil([&] { return fetches == 3; }));
    // Uses contains because the message of the reset may still be in the overlay.
    EXPECT_TRUE(toasts().contains("Demo quittee."));
    EXPECT_EQ(panel(page), "realWorkspaceRow");

    // "Passer au reel" opens the leave-demo screen in a frame.
    demo = true;
    // The exit cleared the flag and removed the demo panel. This load, awaited to its end, brings
    // the panel and its menu back before the next action is looked up.
    testsupport::awaitTask(page->load(false));
    page->findChild<QAction*>("demoAction_real")->trigger();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == base + 1; }));
    auto* frame = qobject_cast<OrdamontexLayout*>(window.navigator()->currentPage());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->selectedRoute(), "go-real");
}

// A failing demo action shows no snack and reloads nothing.
TEST_F(DashboardWorkspaceTest, FailingDemoExit)
{
    demo = true;
    // Makes both actions throw before they change anything, so the demo flag remains true.
    demoActionsFail = true;
    DashboardPage* page = open();
    page->findChild<QAction*>("demoAction_exit")->trigger();
    page->findChild<QAction*>("demoAction_reset")->trigger();
    // Nothing is expected to happen, so there is no condition to wait for; flushing gives a toast
    // or a reload the chance to show up before the checks.
    testsupport::flushEvents();
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(panel(page), "sandboxDashboardPanel");
}

// The shortcuts push their screens as plain pages; a screen not registered opens nothing and is logged.
TEST_F(DashboardWorkspaceTest, ShortcutsOpenTheirScreens)
{
    DashboardPage* page = open();
    const int base = window.navigator()->depth();
    const std::vector<std::pair<QString, QString>> tiles = {
        {"quickAction_pos", "pos"}, {"quickAction_factures", "factures"},
        {"quickAction_produit-create", "produit-create"}, {"quickAction_stocks", "stocks"}};
    // Each tile is opened from the dashboard and popped again, so the next one is looked up on the
    // page and not under another screen.
    for (const auto& [tile, key] : tiles) {
        static_cast<QAbstractButton*>(only<QWidget>(page, tile))->click();
        ASSERT_TRUE(waitUntil([&] { return topName() == "stub:" + key; })) << key.toStdString();
        EXPECT_EQ(window.navigator()->routeNames().last(), key);
        window.navigator()->pop();
    }
    const QList<QWidget*> cards = shown(page, "moduleCard");
    ASSERT_EQ(cards.size(), 5);
    // The fifth card is the cash one, in line with the badges, where the balance comes last.
    static_cast<QAbstractButton*>(cards[4])->click();
    ASSERT_TRUE(waitUntil([&] { return topName() == "stub:caisses"; }));
    window.navigator()->pop();

    // An empty factory replaces the stub and makes the key count as not registered. The depth must
    // stay at base, and the logged event names the key in its "error" field.
    RouteKeyRegistry::instance().registerScreen("stocks", {});
    static_cast<QAbstractButton*>(only<QWidget>(page, "quickAction_stocks"))->click();
    testsupport::flushEvents();
    EXPECT_EQ(window.navigator()->depth(), base);
    EXPECT_EQ(testsupport::lastLoggedEvent(DashboardNavigation::kMissingScreenEvent).value("error", ""), "stocks");
}

// The assistant button shows only with the figures and opens the chat.
TEST_F(DashboardWorkspaceTest, FloatingAssistantButton)
{
    // Set before the page is built, as its constructor starts the load. open() cannot serve here
    // because it waits for that load to end.
    hold = true;
    gate.setSingleShot(true);
    auto* loading = new DashboardPage(true, sources());
    launchDetached(window.navigator()->push(loading, QStringLiteral("dashboard")));
    testsupport::flushEvents();
    ASSERT_EQ(loading->state(), DashboardPage::State::loading);
    EXPECT_TRUE(shown(loading, "floatingAssistantButton").isEmpty());
    EXPECT_EQ(panel(loading), "");
    // The pending fetch has already passed this check and still needs the gate; clearing the flag
    // only keeps later loads from waiting.
    hold = false;
    // A zero delay fires on the next pass of the event loop, which resumes the fetch inside
    // waitUntil.
    gate.start(0);
    ASSERT_TRUE(waitUntil([&] { return !loading->isLoading(); }));
    window.navigator()->pop();

    figures.reset();
    DashboardPage* empty = open();
    EXPECT_TRUE(shown(empty, "floatingAssistantButton").isEmpty());
    window.navigator()->pop();

    figures = Dashboard{Json::object()};
    DashboardPage* page = open();
    auto* button = only<QAbstractButton>(page, "floatingAssistantButton");
    ASSERT_NE(button, nullptr);
    const QWidget* body = button->parentWidget();
    // The button is 64 by 64, 18 from the right edge and 22 from the bottom. In a body of 1000 by
    // 800 its corner would be at 918, 714.
    EXPECT_EQ(button->geometry(), QRect(body->width() - 18 - 64, body->height() - 22 - 64, 64, 64));
    button->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AssistantIaTiravendPage*>(window.navigator()->currentPage()); }));
}

// Adds nothing to the fixture but gives the pictures a suite name of their own, so a test filter
// can run or skip them apart.
class DashboardWorkspaceShots : public DashboardWorkspaceTest {};

// The dashboard with the demo panel, with the choice card and scrolled to its
// modules: each paints and cuts no text (pictures into $TIRAVEND_SHOTS_DIR when set).
TEST_F(DashboardWorkspaceShots, GrabPanels)
{
    figures = Dashboard{Json{{"produits", 12}, {"solde_caisses", "1500.5"}, {"pending_local_stock_movements", 3},
                             {"chiffre_affaire_du_jour", "125000"}, {"nombre_ventes_du_jour", 7}}};
    demo = true;
    real = counts(12, 3);
    open();
    // The condition is never true, so this just runs the event loop for 400 ms, letting layout and
    // painting settle before the picture. The false result is expected and ignored.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
    testsupport::checkShot(window, "dashboard_demo_panel");
    window.navigator()->pop();

    demo = false;
    real = counts(0, 0);
    open();
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
    testsupport::checkShot(window, "dashboard_choice_card");
    window.navigator()->pop();

    real = counts(12, 3);
    DashboardPage* page = open();
    auto* scroll = page->findChild<QScrollArea*>("dashboardScroll");
    // The maximum is known only once the content is laid out, which open() has let happen by
    // flushing events. Scrolling to it brings the lower part of the page into the picture.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
    testsupport::checkShot(window, "dashboard_modules");
}

} // namespace
