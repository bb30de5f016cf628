/*
 * Runs a list screen inside a real window and follows it through its first load, buttons, keys,
 * message cards and pushed forms. A small subclass counts the calls that reach its overrides, so
 * the tests compare counts and need no records. The fixture supplies the window and pushes the
 * page; events must be flushed after a push before the first load appears in the counts. The last
 * test checks sorting by name without a window.
 */
#include "widgets/list_screen.h"

#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/empty_state_card.h"
#include "widgets/search_field.h"
#include "widgets/sorted_by_name.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

// The smallest list screen: it counts what the base asks of it.
class CountingList final : public ListScreen {
public:
    explicit CountingList(bool withSearch)
        : ListScreen(QStringLiteral("countingList"), nullptr)
    {
        makeHeader(QStringLiteral("Liste"), QStringLiteral("Ligne"), 700);
        addHeaderActions({}, QStringLiteral("Nouveau"));
        // A null placeholder means no search field: with withSearch false, looking one up on the
        // page returns null.
        installGrid({.contentName = QStringLiteral("countingContent"),
                     .title = QStringLiteral("Liste"),
                     .route = QStringLiteral("liste"),
                     .searchPlaceholder = withSearch ? QStringLiteral("Chercher...") : QString()},
                    QStringLiteral("Chargement..."), new CardGridView({}, 100),
                    {.emptyIcon = LineIcon::tag,
                     .emptyTitle = QStringLiteral("Vide"),
                     .emptyText = QStringLiteral("Rien pour le moment"),
                     .searchText = QStringLiteral("Aucun resultat"),
                     .createText = QStringLiteral("Nouveau")});
    }

    using ListScreen::pushForm;
    using ListScreen::query;
    using ListScreen::showState;
    // Stores the message without changing the state; the card can show it once showState resolves
    // to the error state.
    void fail(const QString& error) { m_error = error; }

    // These start at 0 before the constructor's body runs, so calls caused by the set-up there are
    // counted too.
    int reloads = 0;
    int creates = 0;
    int refreshes = 0;

protected:
    // Counts the call and delivers no result, so a test passes the facts to showState itself.
    void reload() override { ++reloads; }
    void create() override { ++creates; }
    void refresh() override { ++refreshes; }
};

// The test framework builds a new fixture for each test, so pages and counts do not carry over
// between tests.
class ListScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1000, 700);
        window.show();
        // The blank home page lies under what a test pushes, so the list can be popped.
        window.navigator()->setHome(new QWidget);
    }

    // Returns with the first load already counted, so reloads is 1 at that point. The push is
    // launched detached, which gives control back while the page is still open.
    CountingList* open(bool withSearch = true)
    {
        auto* page = new CountingList(withSearch);
        launchDetached(window.navigator()->push(page));
        flushEvents();
        return page;
    }

    MainWindow window;
};

// The parameters are copied into the coroutine, so the shared result stays alive while the form is
// open, even if the test stops early. An empty optional means that pushForm has not finished yet;
// a held false means that it finished without a write.
QCoro::Task<> awaitPush(CountingList* page, QWidget* form, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await page->pushForm(form, QStringLiteral("form"));
}

} // namespace

// The first load starts once the event loop runs; "Actualiser" and F5 reload,
// the create button creates, Ctrl+F goes to the search, typing re-filters.
TEST_F(ListScreenTest, KeysAndButtons)
{
    // Built here and not through open(), so that the count can be read before the push:
    // constructing the page must not load anything.
    auto* page = new CountingList(true);
    EXPECT_EQ(page->reloads, 0);
    launchDetached(window.navigator()->push(page));
    flushEvents();
    EXPECT_EQ(page->reloads, 1);

    page->findChild<AppButton*>(QStringLiteral("refreshButton"))->click();
    // The key goes to the search field, which shows that F5 also reloads while the user is typing.
    QTest::keyClick(page->findChild<SearchField*>(), Qt::Key_F5);
    page->findChild<AppButton*>(QStringLiteral("createButton"))->click();
    flushEvents();
    // One first load, one button click and one F5 make 3.
    EXPECT_EQ(page->reloads, 3);
    EXPECT_EQ(page->creates, 1);

    QTest::keySequence(page, QKeySequence::Find);
    EXPECT_TRUE(page->findChild<SearchField*>()->hasFocus());
    // Read just before typing, because earlier steps may have refreshed already. The check asks
    // for a rise and not an exact number, so one edit may refresh more than once.
    const int before = page->refreshes;
    page->findChild<SearchField*>()->setText(QStringLiteral(" Awa "));
    flushEvents();
    EXPECT_GT(page->refreshes, before);
    EXPECT_EQ(page->query(), QStringLiteral("awa"));
}

// A screen without a search field has no Ctrl+F, and F5 still reloads.
TEST_F(ListScreenTest, NoSearchField)
{
    CountingList* page = open(false);
    EXPECT_EQ(page->findChild<SearchField*>(), nullptr);
    QTest::keyClick(page->findChild<AppButton*>(QStringLiteral("refreshButton")), Qt::Key_F5);
    // The first load in open() plus F5 make 2.
    EXPECT_EQ(page->reloads, 2);
}

// The message card for each state: the error with "Reessayer" (which
// reloads), the empty list with the create button (which creates), and the
// empty search; the body takes the state.
TEST_F(ListScreenTest, MessageCardFollowsState)
{
    using S = ListScreenBody::State;
    // The last two numbers are the calls caused by clicking the card's button, not totals since
    // the page opened.
    struct Case {
        ListScreenBody::Facts facts;
        QString query;
        S state;
        QString title;
        QString message;
        QString action;
        int reloads;
        int creates;
    };
    // The last two cases share the empty state, title and button; the message alone tells an empty
    // list from a search without result.
    const std::vector<Case> cases = {
        {{.hasError = true}, {}, S::error, "Chargement impossible", "Echec du chargement", "Reessayer", 1, 0},
        {{}, {}, S::empty, "Vide", "Rien pour le moment", "Nouveau", 0, 1},
        {{.hasRecords = true}, "zz", S::empty, "Vide", "Aucun resultat", "Nouveau", 0, 1},
    };
    for (const Case& c : cases) {
        CountingList* page = open();
        page->findChild<SearchField*>()->setText(c.query);
        flushEvents();
        // Taken after the query has settled. In the error case the count is 1 here and 2 after the
        // click, a difference of 1.
        const int reloads = page->reloads;
        const int creates = page->creates;
        // The error text is set in the empty cases as well, where the card must not show it.
        page->fail(QStringLiteral("Echec du chargement"));
        // The card is filled by this call, so it has to come before the card is read.
        EXPECT_EQ(page->showState(c.facts), c.state);
        EXPECT_EQ(page->body()->state(), c.state);
        EmptyStateCard* card = page->body()->messageCard();
        EXPECT_EQ(card->title(), c.title);
        EXPECT_EQ(card->message(), c.message);
        EXPECT_EQ(card->actionButton()->text(), c.action);
        card->actionButton()->click();
        EXPECT_EQ(page->reloads - reloads, c.reloads) << c.message.toStdString();
        EXPECT_EQ(page->creates - creates, c.creates) << c.message.toStdString();
        // Removes this page so that the next case starts again from the home page.
        window.navigator()->pop();
        flushEvents();
    }
}

// A pushed form counts as a write only when it closes with true.
TEST_F(ListScreenTest, PushedFormReportsOnlyTrue)
{
    CountingList* page = open();
    // The text "true" would convert to true as a boolean, so its case shows that the stored type
    // counts too. The empty value stands for a form closed without a result.
    const std::vector<std::pair<QVariant, bool>> cases = {
        {QVariant(true), true}, {QVariant(false), false}, {QVariant(), false}, {QVariant(QStringLiteral("true")), false}};
    for (const auto& [closedWith, reported] : cases) {
        auto out = std::make_shared<std::optional<bool>>();
        auto* form = new QWidget;
        launchDetached(awaitPush(page, form, out));
        // Popping before the form is on top would close the list instead.
        ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == form; }));
        window.navigator()->pop(closedWith);
        // The result comes back through the coroutine and may arrive after pop returns. Stopping
        // here also keeps an empty optional from being read below.
        ASSERT_TRUE(waitUntil([&] { return out->has_value(); }));
        EXPECT_EQ(**out, reported) << closedWith.toString().toStdString();
    }
}

// Names sort by character codes after lower-casing; equal names keep their order.
TEST(SortedByNameTest, LowerCasedCodeOrderStable)
{
    // The number identifies an entry after sorting, which the name alone cannot do for "Alpha" and
    // "alpha".
    struct Named {
        std::string nom;
        int order;
    };
    const std::vector<Named> sorted =
        sortedByName(std::vector<Named>{{"beta", 1}, {"Alpha", 2}, {"alpha", 3}, {"Élan", 4}, {"zeta", 5}, {"", 6}});
    std::vector<int> orders;
    for (const Named& n : sorted)
        orders.push_back(n.order);
    // The empty name comes first. "Alpha" and "alpha" become equal and stay as 2, 3, then come
    // "beta" and "zeta". The accented name is last because its first character has a higher code
    // than "z", where a dictionary would put it before "zeta".
    EXPECT_EQ(orders, (std::vector<int>{6, 2, 3, 1, 5, 4}));
}
