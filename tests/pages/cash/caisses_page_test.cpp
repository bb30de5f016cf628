/*
 * Checks how the register list is loaded, merged, searched and refreshed. Plain tests run the
 * static dedupe and filter on literal lists; the fixture's tests open the page in a window, with
 * ScriptedFetch in place of the network. A test queues an answer before the load that should take
 * it, and sets `hold` when it wants to look at the page in mid-load, then calls release() and
 * waits for the loading flags to drop. What the user would see is read from the card model,
 * message card, badge, pill and chips.
 */
#include "pages/cash/caisses_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/utils/async_task.h"
#include "pages/cash/caisse_create_page.h"
#include "pages/cash/caisse_detail_page.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/empty_state_card.h"
#include "widgets/list_screen_body.h"
#include "widgets/metric_chip.h"
#include "widgets/responsive_row.h"
#include "widgets/search_field.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <deque>
#include <stdexcept>

using testsupport::waitUntil;

namespace {

// Only the current balance is set; the initial one keeps its default, which the cards show as "0
// FC".
Caisse caisse(std::int64_t id, std::string nom, std::string code, std::string solde = "0.00",
              std::optional<std::string> uuid = std::nullopt)
{
    Caisse c;
    c.id = id;
    c.nom = std::move(nom);
    c.code = std::move(code);
    c.soldeActuel = std::move(solde);
    c.caisseUuid = std::move(uuid);
    c.active = true;
    return c;
}

std::vector<std::string> names(const std::vector<Caisse>& caisses)
{
    std::vector<std::string> out;
    for (const Caisse& c : caisses)
        out.push_back(c.nom);
    return out;
}

// Each fetch takes the next scripted answer (a list, or a failure when none);
// while `hold` is set it waits for `release()`.
struct ScriptedFetch {
    // A nullopt entry fails just like an empty queue, whereas an empty vector is a successful load
    // with no registers.
    std::deque<std::optional<std::vector<Caisse>>> answers;
    bool hold = false;
    bool online = true;
    int fetches = 0;
    QTimer gate;

    ScriptedFetch() { gate.setSingleShot(true); }
    // Fires from the event loop, not inside this call. The fetch must already be waiting on the
    // gate, or the timeout passes unheard. `hold` stays set, so a later fetch waits too.
    void release() { gate.start(0); }

    CaissesPage::Sources sources()
    {
        CaissesPage::Sources s;
        s.isOnline = [this]() -> QCoro::Task<bool> { co_return online; };
        s.fetchCaisses = [this]() -> QCoro::Task<std::vector<Caisse>> {
            // Counted on entry, so the number tells how many fetches have started, not how many
            // have finished.
            ++fetches;
            std::optional<std::vector<Caisse>> next;
            // The answer is taken before the wait, so changing `answers` while a fetch is held
            // affects the next fetch and not this one.
            if (!answers.empty()) {
                next = answers.front();
                answers.pop_front();
            }
            // After this wait only the local `next` is read. The coroutine can therefore resume
            // without the callback object, which may have gone with its page.
            if (hold)
                co_await qCoro(&gate, &QTimer::timeout);
            if (!next)
                throw std::runtime_error("NETWORK_DOWN");
            co_return *next;
        };
        return s;
    }
};

class CaissesPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
    }

    CaissesPage* open()
    {
        auto* page = new CaissesPage(script.sources());
        launchDetached(window.navigator()->push(page, QStringLiteral("caisses")));
        testsupport::flushEvents();
        return page;
    }

    // Opens and waits for the first load.
    CaissesPage* openLoaded()
    {
        CaissesPage* page = open();
        // The loading flags can also be down before the load begins, so a started fetch is
        // required as well. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_TRUE(waitUntil([&] { return script.fetches > 0 && !page->isLoading() && !page->isRefreshing(); }));
        return page;
    }

    // Titles come in model order, so comparing the list also checks the sorting.
    static QStringList cardTitles(CaissesPage* page)
    {
        QStringList out;
        CardListModel* model = page->body()->grid()->cards();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->card(row).title;
        return out;
    }

    // The same message card serves the error and empty states; tests tell them apart by the body's
    // state and the card's texts.
    static EmptyStateCard* card(CaissesPage* page) { return page->body()->messageCard(); }
    static bool badgeShown(CaissesPage* page) { return page->findChild<SyncBadge*>()->isVisibleTo(page); }

    // Declared before the window so that it is destroyed after it; the page's callbacks point into
    // it.
    ScriptedFetch script;
    MainWindow window;
};

} // namespace

// Keys: uuid (case and blanks ignored), else code (trimmed, lower), else name (lower, not trimmed).
TEST(CaissesDedupeTest, KeysAndServerCopies)
{
    struct Case {
        const char* rule;
        std::vector<Caisse> input;
        std::vector<std::string> expected;
    };
    // The first entry of a key stays unless it is local (id below 1) and a later one comes from
    // the server. So 0 then 4 keeps "Serveur", while 4 then 5 keeps the first. " abc-1 " and
    // "ABC-1" both become "abc-1" and count as one register.
    const std::vector<Case> cases = {
        {"same uuid, other case", {caisse(1, "A", "", "0", "ABC-1"), caisse(2, "B", "", "0", " abc-1 ")}, {"A"}},
        {"same code, blanks and case", {caisse(1, "Un", "CP"), caisse(2, "Deux", " cp ")}, {"Un"}},
        {"same name, other case", {caisse(1, "Caisse", ""), caisse(2, "caisse", "")}, {"Caisse"}},
        {"name not trimmed", {caisse(1, "Caisse", ""), caisse(2, "Caisse ", "")}, {"Caisse", "Caisse "}},
        {"nothing at all shares one key", {caisse(1, "", ""), caisse(2, "", "")}, {""}},
        {"local gives way to server copy", {caisse(0, "Locale", "CP"), caisse(4, "Serveur", "CP")}, {"Serveur"}},
        {"negative id too", {caisse(-3, "Locale", "CP"), caisse(4, "Serveur", "CP")}, {"Serveur"}},
        {"server copy keeps its place", {caisse(4, "Serveur", "CP"), caisse(5, "Autre", "CP")}, {"Serveur"}},
        {"sorted by lower-cased name", {caisse(1, "b", "1"), caisse(2, "A", "2"), caisse(3, "c", "3")}, {"A", "b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(CaissesPage::dedupe(c.input)), c.expected) << c.rule;
}

// The query is matched in the lower-cased name or code.
TEST(CaissesDedupeTest, SearchNameOrCode)
{
    const std::vector<Caisse> all = {caisse(1, "Caisse principale", "X-9"), caisse(2, "Depot", "CP-01"),
                                     caisse(3, "Caisse CP", "Z")};
    // "Depot" matches by its code "CP-01" and "Caisse CP" by its name. "Caisse principale" has no
    // "cp" in a row, so it drops out. The order of the input is kept.
    EXPECT_EQ(names(CaissesPage::filter(all, QStringLiteral("cp"))), (std::vector<std::string>{"Depot", "Caisse CP"}));
    EXPECT_EQ(CaissesPage::filter(all, QString()).size(), 3u);
}

// A filled cache shows its cards at once, with the sync badge during the load and the pill after it.
TEST_F(CaissesPageTest, CacheFirstThenMergedFetch)
{
    // The cache is a shared instance and must be filled before the page opens, since the page
    // reads it for its first cards.
    MemoryCacheService::instance().setCaisses({caisse(1, "Principale", "CP", "100")});
    // Holding the fetch keeps the page between the cached and the fetched list, where the badge
    // and first cards can be checked.
    script.hold = true;
    script.answers = {std::vector<Caisse>{caisse(1, "Principale", "CP", "250"), caisse(2, "Annexe", "AN", "5")}};
    CaissesPage* page = open();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_EQ(cardTitles(page), QStringList{"Principale"});
    EXPECT_TRUE(badgeShown(page));
    EXPECT_EQ(page->findChild<StatusPill*>()->label(), "Mode hors ligne");
    script.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isRefreshing(); }));
    EXPECT_FALSE(badgeShown(page));
    EXPECT_EQ(page->findChild<StatusPill*>()->label(), "Connecte");
    // The fetch gave "Principale" first, but the merged list is sorted by name. That puts
    // "Principale" at index 1 for the next check.
    EXPECT_EQ(cardTitles(page), (QStringList{"Annexe", "Principale"}));
    // The fetched balance wins over the one first shown.
    EXPECT_EQ(page->body()->grid()->cards()->card(1).value, "250 FC");
    // 250 + 5 = 255: the cached 100 for the same register is replaced, not added.
    EXPECT_EQ(page->findChild<MetricChip*>(QStringLiteral("totalChip"))->text(), "Total : 255 FC");
}

// An empty cache and a failing load show the error card; "Reessayer" shows the loader again.
TEST_F(CaissesPageTest, ErrorCardAndRetry)
{
    script.answers = {std::nullopt};
    CaissesPage* page = openLoaded();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::error);
    EXPECT_EQ(card(page)->title(), "Chargement impossible");
    EXPECT_EQ(card(page)->message(), CaissesPage::kLoadError);
    EXPECT_EQ(card(page)->actionButton()->text(), "Reessayer");
    script.hold = true;
    // An empty list is a success, so the retry ends in the empty state and its own texts, not in
    // the error card again.
    script.answers = {std::vector<Caisse>{}};
    card(page)->actionButton()->click();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::loading);
    script.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(card(page)->message(), "Creez une caisse pour encaisser dans le POS.");
    EXPECT_EQ(card(page)->actionButton()->text(), "Nouvelle caisse");
}

// A failed reload over cards changes nothing but the badge.
TEST_F(CaissesPageTest, FailedReloadKeepsCards)
{
    script.answers = {std::vector<Caisse>{caisse(1, "Principale", "CP", "10")}};
    CaissesPage* page = openLoaded();
    // Set only after the first load; a held first fetch would make openLoaded() wait in vain.
    script.hold = true;
    script.answers = {std::nullopt};
    // The key is sent to the search field to show that the reload shortcut also works while the
    // user is typing there.
    QTest::keyClick(page->findChild<SearchField*>(), Qt::Key_F5);
    EXPECT_TRUE(badgeShown(page));
    script.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isRefreshing(); }));
    EXPECT_FALSE(badgeShown(page));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_EQ(cardTitles(page), QStringList{"Principale"});
    // The failure is still recorded on the page, even though the cards hide it from view.
    EXPECT_TRUE(page->error().has_value());
}

// Cards, search, texts of the empty search and the totals.
TEST_F(CaissesPageTest, CardsSearchAndTotal)
{
    // Has no name, no code and an unreadable balance, and is inactive, so one card covers all the
    // fallback texts.
    Caisse sansCode = caisse(3, "", "", "abc");
    sansCode.active = false;
    script.answers = {std::vector<Caisse>{caisse(1, "Caisse principale", "X", "12,5"), caisse(2, "Depot", "CP-01", "1000"),
                                          sansCode}};
    CaissesPage* page = openLoaded();
    CardListModel* model = page->body()->grid()->cards();
    ASSERT_EQ(model->rowCount(), 3);
    // The nameless register sorts first and so is card 0; "Depot" ends up as card 2.
    EXPECT_EQ(model->card(0).title, "Caisse");
    EXPECT_EQ(model->card(0).subtitle, "Sans code");
    EXPECT_EQ(model->card(0).value, "0 FC");
    EXPECT_EQ(model->card(0).chips, (QStringList{"Desactivee", "Initial : 0 FC"}));
    EXPECT_EQ(model->card(2).subtitle, "Code : CP-01");
    EXPECT_EQ(model->card(2).chips.at(0), "Disponible");
    // 12.5 + 1000 + 0 = 1012.50: a comma counts as the decimal mark and "abc" adds nothing.
    EXPECT_EQ(page->findChild<MetricChip*>(QStringLiteral("totalChip"))->text(), "Total : 1 012.50 FC");

    QTest::keySequence(page, QKeySequence::Find);
    EXPECT_TRUE(page->findChild<SearchField*>()->hasFocus());
    // The typed blanks and capitals are ignored, so this searches for "cp", found only in the code
    // "CP-01".
    QTest::keyClicks(page->findChild<SearchField*>(), QStringLiteral(" CP "));
    EXPECT_EQ(cardTitles(page), QStringList{"Depot"});
    // The total stays over every register.
    EXPECT_EQ(page->findChild<MetricChip*>(QStringLiteral("totalChip"))->text(), "Total : 1 012.50 FC");
    page->findChild<SearchField*>()->setText(QStringLiteral("zzz"));
    // An empty search uses the same state as an empty list; only the message differs.
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(card(page)->message(), "Aucune caisse ne correspond a cette recherche.");
}

// The header's actions stand beside the texts from 760.
TEST_F(CaissesPageTest, HeaderRowFrom760)
{
    script.answers = {std::vector<Caisse>{}};
    CaissesPage* page = openLoaded();
    // Tested on both sides of the limit: 759 stacks the header and 760 already puts it in one row.
    page->headerRow()->arrangeFor(759);
    EXPECT_FALSE(page->headerRow()->isSideBySide());
    page->headerRow()->arrangeFor(760);
    EXPECT_TRUE(page->headerRow()->isSideBySide());
}

// A form reporting a write rebuilds the list from the fetch and the cache; a closed form reloads nothing.
TEST_F(CaissesPageTest, FormResultDrivesReload)
{
    script.answers = {std::vector<Caisse>{caisse(1, "Principale", "CP"), caisse(2, "Annexe", "AN")}};
    CaissesPage* page = openLoaded();
    // Cards are sorted, so index 0 is "Annexe"; Return on the current card opens its detail
    // screen.
    page->body()->grid()->setCurrentIndex(page->body()->grid()->cards()->index(0));
    QTest::keyClick(page->body()->grid(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CaisseDetailPage*>(window.navigator()->currentPage()) != nullptr; }));
    window.navigator()->currentPage()->findChild<AppButton*>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == page; }));
    testsupport::flushEvents();
    // Still 1, the first load: a cancelled form returns no value, so no fetch follows.
    EXPECT_EQ(script.fetches, 1);

    // "Annexe" was deleted on its detail screen.
    script.answers = {std::vector<Caisse>{caisse(1, "Principale", "CP")}};
    page->findChild<AppButton*>(QStringLiteral("createButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CaisseCreatePage*>(window.navigator()->currentPage()) != nullptr; }));
    // Pops with the value that the forms return after a successful write, without having to fill
    // one in.
    window.navigator()->pop(true);
    ASSERT_TRUE(waitUntil([&] { return script.fetches == 2 && !page->isRefreshing(); }));
    // "Annexe" is missing from the second answer and must go, so the cards on screen may not be
    // merged back into the new list.
    EXPECT_EQ(cardTitles(page), QStringList{"Principale"});
}

// A screen closed while its fetch runs is not touched.
TEST_F(CaissesPageTest, ClosedMidFetch)
{
    // The fixture sets no home page, so this test puts one under the screen before popping it.
    window.navigator()->setHome(new QWidget);
    script.hold = true;
    script.answers = {std::vector<Caisse>{caisse(1, "Principale", "CP")}};
    // A QPointer becomes null when its object is destroyed, so the check below never reads a dead
    // page.
    QPointer<CaissesPage> page = open();
    ASSERT_TRUE(waitUntil([&] { return script.fetches == 1; }));
    window.navigator()->pop();
    testsupport::flushEvents();
    EXPECT_TRUE(page.isNull());
    // The fetch now finishes with its page gone. There is no value to compare: the test passes if
    // the resumed load runs through without a crash.
    script.release();
    testsupport::flushEvents();
    SUCCEED();
}
