/*
 * Checks the client list: how it merges duplicates, searches, shows cached clients before fetched
 * ones, and reacts to failures and to closed forms. The static helpers are tested on plain
 * vectors, without a window. The screen tests replace the page's sources with a scripted fetch
 * that takes one queued answer per call and can be held open, so the state between the start and
 * end of a load can be seen. With the hold on, a test sets the answer, triggers the load, checks
 * the page, releases the gate and waits for the flags to fall.
 */
#include "pages/clients/clients_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/utils/async_task.h"
#include "pages/clients/client_create_page.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/empty_state_card.h"
#include "widgets/list_screen_body.h"
#include "widgets/responsive_row.h"
#include "widgets/search_field.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <stdexcept>

using testsupport::waitUntil;

namespace {

// Phone and uuid stay unset unless given, so a case can choose which key the merge will use.
Client client(std::int64_t id, std::string nom, std::optional<std::string> phone = std::nullopt,
              std::optional<std::string> uuid = std::nullopt)
{
    Client c;
    c.id = id;
    c.nom = std::move(nom);
    c.telephone = std::move(phone);
    c.clientUuid = std::move(uuid);
    c.actif = true;
    return c;
}

// Keeps the order of the input, so one comparison checks which clients are left and how they are
// sorted.
std::vector<std::string> clientNames(const std::vector<Client>& clients)
{
    std::vector<std::string> out;
    for (const Client& c : clients)
        out.push_back(c.nom);
    return out;
}

// A fake fetch. A missing answer makes it throw, and so does an empty queue, so a test has to
// queue an answer for every load it expects to succeed.
struct ScriptedClientFetch {
    // An empty vector is a successful load without clients; nullopt is a failed load.
    std::deque<std::optional<std::vector<Client>>> answers;
    // Stays on until a test clears it, so every later fetch needs its own release() as well.
    bool hold = false;
    // Counted when a fetch starts, before any hold, so it can be read while the fetch is still
    // waiting.
    int fetches = 0;
    QTimer gate;

    // A repeating timer of 0 ms would keep firing and let later held fetches through without a
    // release.
    ScriptedClientFetch() { gate.setSingleShot(true); }
    // Fires on a coming turn of the event loop, not inside this call. The fetch must already be
    // waiting, because a timeout with no one waiting is lost.
    void release() { gate.start(0); }

    ClientsPage::Sources sources()
    {
        ClientsPage::Sources s;
        s.isOnline = []() -> QCoro::Task<bool> { co_return true; };
        s.fetchClients = [this]() -> QCoro::Task<std::vector<Client>> {
            ++fetches;
            std::optional<std::vector<Client>> next;
            // The answer is taken before the wait, so changing the queue while a fetch is held
            // affects only the next one.
            if (!answers.empty()) {
                next = answers.front();
                answers.pop_front();
            }
            if (hold)
                co_await qCoro(&gate, &QTimer::timeout);
            // Thrown after the hold, so a failing load can also be watched while it is in
            // progress.
            if (!next)
                throw std::runtime_error("NETWORK_DOWN");
            co_return *next;
        };
        return s;
    }
};

// The script is declared before the window, so the window and its pages go first and the functions
// given to a page never outlive the script.
class ClientsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
    }

    // Returns without waiting for the load, for tests that look at the page while it is still
    // running.
    ClientsPage* open()
    {
        auto* page = new ClientsPage(script.sources());
        launchDetached(window.navigator()->push(page, QStringLiteral("clients")));
        testsupport::flushEvents();
        return page;
    }

    ClientsPage* openLoaded()
    {
        ClientsPage* page = open();
        // The fetch count keeps the wait from ending before the first load has begun, when neither
        // flag need be set. EXPECT is used because ASSERT cannot appear in a function that returns
        // a value.
        EXPECT_TRUE(waitUntil([&] { return script.fetches > 0 && !page->isLoading() && !page->isRefreshing(); }));
        return page;
    }

    // Reads the model, so the titles come in display order with the current search applied.
    static QStringList cardTitles(ClientsPage* page)
    {
        QStringList out;
        CardListModel* model = page->body()->grid()->cards();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->card(row).title;
        return out;
    }

    static EmptyStateCard* card(ClientsPage* page) { return page->body()->messageCard(); }
    // Asks for visibility relative to the page, so the answer does not depend on the page itself
    // being on screen.
    static bool badgeShown(ClientsPage* page) { return page->findChild<SyncBadge*>()->isVisibleTo(page); }

    ScriptedClientFetch script;
    MainWindow window;
};

} // namespace

// Keys: uuid (lower, trimmed), else phone without spaces, else lower trimmed name; a blank name alone is dropped.
TEST(ClientsDedupeTest, KeysAndServerCopies)
{
    struct Case {
        const char* rule;
        std::vector<Client> input;
        std::vector<std::string> expected;
    };
    // "U-1" and " u-1 " both become the key "u-1", and the first client, "A", is kept. In the next
    // two cases id 0 is the local copy and id 5 the server's, which wins even when it comes
    // second. The phone "099 123 45" becomes "09912345" and meets the client that has it without
    // spaces.
    const std::vector<Case> cases = {
        {"uuid case and blanks", {client(1, "A", {}, "U-1"), client(2, "B", {}, " u-1 ")}, {"A"}},
        {"server copy wins whatever the order", {client(0, "Local", {}, "u-1"), client(5, "Serveur", {}, "U-1")}, {"Serveur"}},
        {"server copy stays first", {client(5, "Serveur", {}, "u-1"), client(0, "Local", {}, "u-1")}, {"Serveur"}},
        {"phone inner spaces", {client(1, "A", "099 123 45"), client(2, "B", "09912345")}, {"A"}},
        {"same name other case", {client(1, "Awa"), client(2, " awa ")}, {"Awa"}},
        {"blank name without uuid or phone", {client(1, "  "), client(2, ""), client(3, "Binta")}, {"Binta"}},
        {"blank phone falls back to name", {client(1, "Awa", "   "), client(2, "awa")}, {"Awa"}},
        {"sorted by lower-cased name", {client(1, "b"), client(2, "A"), client(3, "c")}, {"A", "b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clientNames(ClientsPage::dedupe(c.input)), c.expected) << c.rule;
}

// The query is matched in name, phone, e-mail and address.
TEST(ClientsDedupeTest, SearchAllFields)
{
    Client withAddress = client(1, "Awa");
    withAddress.adresse = "avenue de la paix";
    Client withEmail = client(2, "Binta");
    withEmail.email = "binta@exemple.cd";
    const std::vector<Client> all = {withAddress, withEmail, client(3, "Chantal", "0990")};
    // Each query occurs in one field of one client, so a field left out of the search fails its
    // own line.
    EXPECT_EQ(clientNames(ClientsPage::filter(all, QStringLiteral("paix"))), std::vector<std::string>{"Awa"});
    EXPECT_EQ(clientNames(ClientsPage::filter(all, QStringLiteral("exemple"))), std::vector<std::string>{"Binta"});
    EXPECT_EQ(clientNames(ClientsPage::filter(all, QStringLiteral("0990"))), std::vector<std::string>{"Chantal"});
}

// Cached clients show at once with the sync pill until the first load ends.
TEST_F(ClientsPageTest, CacheFirstThenFetch)
{
    // Filled before the page opens, because the page is expected to show these clients straight
    // away.
    MemoryCacheService::instance().setClients({client(1, "Awa", "0990")});
    script.hold = true;
    script.answers = {std::vector<Client>{client(1, "Awa", "0990"), client(2, "Binta", "0991")}};
    ClientsPage* page = open();
    // Cards, not the loading state, although the fetch is still held.
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_EQ(cardTitles(page), QStringList{"Awa"});
    EXPECT_TRUE(badgeShown(page));
    script.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isRefreshing(); }));
    EXPECT_FALSE(badgeShown(page));
    EXPECT_EQ(page->findChild<StatusPill*>()->label(), "Connecte");
    EXPECT_EQ(cardTitles(page), (QStringList{"Awa", "Binta"}));
}

// Empty cache and failing load: the error card; "Reessayer" shows the loader; a failed reload over cards changes nothing.
TEST_F(ClientsPageTest, ErrorRetryAndFailedReload)
{
    // The fetch throws, and with no cards to fall back on the page has to show the error card.
    script.answers = {std::nullopt};
    ClientsPage* page = openLoaded();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::error);
    EXPECT_EQ(card(page)->title(), "Chargement impossible");
    EXPECT_EQ(card(page)->message(), ClientsPage::kLoadError);
    // Held before the click; otherwise the reload could finish before the loading state is
    // checked.
    script.hold = true;
    script.answers = {std::vector<Client>{client(1, "Awa")}};
    card(page)->actionButton()->click();
    // Read straight after the click with no event processing, so the state must change within the
    // click itself.
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::loading);
    script.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(cardTitles(page), QStringList{"Awa"});

    script.answers = {std::nullopt};
    QTest::keyClick(page->findChild<SearchField*>(), Qt::Key_F5);
    EXPECT_TRUE(badgeShown(page));
    // The hold set for the retry is still on, so this reload needs a release too.
    script.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isRefreshing(); }));
    EXPECT_FALSE(badgeShown(page));
    // The failure is not kept as an error, since that would put the error card in place of good
    // cards.
    EXPECT_FALSE(page->error().has_value());
    EXPECT_EQ(cardTitles(page), QStringList{"Awa"});
}

// What a card shows, and the empty states.
TEST_F(ClientsPageTest, CardTextsAndEmptyStates)
{
    // The uuids matter here: a blank name with neither uuid nor phone would be dropped before it
    // became a card.
    Client blank = client(1, " ", {}, "u-blank");
    Client full = client(2, "awa", "   ", "u-awa");
    full.email = "awa@exemple.cd";
    full.adresse = "Gombe";
    full.actif = false;
    Client both = client(3, "Binta", "0990");
    both.email = "b@exemple.cd";
    Client none = client(4, "", {}, "u-none");
    script.answers = {std::vector<Client>{blank, full, both, none}};
    ClientsPage* page = openLoaded();
    CardListModel* model = page->body()->grid()->cards();
    ASSERT_EQ(model->rowCount(), 4);
    struct Expected {
        QString avatar, title, subtitle;
        QStringList chips;
    };
    // In sorted order, not in the order of the answer: "" comes before " ", then "awa", then
    // "Binta". Only the truly empty name is replaced by "Client sans nom"; a single space stays as
    // the title, though its avatar is also "?". The phone made of spaces is left out of the
    // subtitle.
    const std::vector<Expected> expected = {
        {"?", "Client sans nom", "Aucune coordonnee ajoutee", {"Actif"}},
        {"?", " ", "Aucune coordonnee ajoutee", {"Actif"}},
        {"A", "awa", "awa@exemple.cd", {"Inactif", "Gombe"}},
        {"B", "Binta", "0990  b@exemple.cd", {"Actif"}},
    };
    for (int row = 0; row < 4; ++row) {
        const CardData& c = model->card(row);
        EXPECT_EQ(c.avatar, expected[row].avatar) << row;
        EXPECT_EQ(c.title, expected[row].title) << row;
        EXPECT_EQ(c.subtitle, expected[row].subtitle) << row;
        EXPECT_EQ(c.chips, expected[row].chips) << row;
    }
    // A query of spaces shows everyone; capitals find a lower-case address.
    page->findChild<SearchField*>()->setText("   ");
    EXPECT_EQ(model->rowCount(), 4);
    page->findChild<SearchField*>()->setText("GOMBE");
    EXPECT_EQ(cardTitles(page), QStringList{"awa"});
    // Clients exist but none match, so the message speaks of the search and not of adding a first
    // client.
    page->findChild<SearchField*>()->setText("zzz");
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(card(page)->message(), "Aucun client ne correspond a cette recherche.");
    EXPECT_EQ(card(page)->title(), "Aucun client trouve");
}

TEST_F(ClientsPageTest, FirstUseAndHeaderRow)
{
    // A load that succeeds with nobody in it, which leads to the empty state and not to the error
    // card.
    script.answers = {std::vector<Client>{}};
    ClientsPage* page = openLoaded();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(card(page)->message(), "Ajoutez votre premier client pour le retrouver dans le POS.");
    EXPECT_EQ(card(page)->actionButton()->text(), "Nouveau client");
    page->headerRow()->arrangeFor(719);
    EXPECT_FALSE(page->headerRow()->isSideBySide());
    page->headerRow()->arrangeFor(720);
    EXPECT_TRUE(page->headerRow()->isSideBySide());
}

// A closed form reloads nothing; a form reporting a write rebuilds from the fetch and the cache.
TEST_F(ClientsPageTest, FormResultDrivesReload)
{
    script.answers = {std::vector<Client>{client(1, "Awa", "0990"), client(2, "Binta", "0991")}};
    ClientsPage* page = openLoaded();
    page->findChild<AppButton*>(QStringLiteral("createButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ClientCreatePage*>(window.navigator()->currentPage()) != nullptr; }));
    window.navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == page; }));
    // Gives a reload started by mistake the time to run, so that the count below would show it.
    testsupport::flushEvents();
    EXPECT_EQ(script.fetches, 1);

    script.answers = {std::vector<Client>{client(1, "Awa Renommee", "0990")}};
    // Enter opens the current card, so one has to be made current first; row 0 is "Awa".
    page->body()->grid()->setCurrentIndex(page->body()->grid()->cards()->index(0));
    QTest::keyClick(page->body()->grid(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() != page; }));
    window.navigator()->pop(true);
    // Waiting for the second fetch first matters, because isRefreshing() is also false before the
    // reload starts.
    ASSERT_TRUE(waitUntil([&] { return script.fetches == 2 && !page->isRefreshing(); }));
    // "Binta" is gone because the second answer lacks her: the new list replaces the old one and
    // is not added to it.
    EXPECT_EQ(cardTitles(page), QStringList{"Awa Renommee"});
}
