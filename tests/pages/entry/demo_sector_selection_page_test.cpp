/*
 * Tests the screen where a demo activity is chosen, from its list of cards to the prepared demo.
 * Tests of the list, icons and search use a page on its own, while those on navigation push it on
 * the window's navigator and keep the push task, which ends with the page's result. A confirmed
 * choice closes the page with true, going back gives no value, and a failed preparation leaves the
 * page open and the task unfinished.
 */
#include "pages/entry/demo_sector_selection_page.h"

#include "core/db/database_factory_service.h"
#include "core/db/local_database.h"
#include "core/session/session_manager.h"
#include "pages/account/go_real_workspace_page.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/busy_layer.h"
#include "widgets/demo_activity_card.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

using testsupport::awaitTask;
using testsupport::startTask;
using testsupport::waitUntil;

namespace {

// Gives every test a shown main window, a way to read the messages on screen and a way to pick a
// card and answer its question. secrets is declared before window, so it is built first and
// destroyed last.
class DemoSectorSelectionPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        window.resize(1280, 900);
        window.show();
    }

    // Collects the texts of the messages now in the navigator's overlay. The cast is unchecked and
    // relies on the object name tested just before it, so that name must stay reserved for
    // AppFeedbackOverlay.
    QStringList toasts() const
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }

    // Picks the card of `code` and answers the confirmation with `answer`.
    static void pick(DemoSectorSelectionPage* page, const QString& code, const QString& answer)
    {
        // findChild gives null for an unknown code, so the card must exist and still be listed
        // under that name.
        page->findChild<DemoActivityCard*>("sectorCard_" + code)->click();
        // The confirmation may open after the click has returned, hence the wait. A failed ASSERT
        // leaves this helper only, and the calling test goes on.
        ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
        ASSERT_TRUE(testsupport::answerConfirmDialog(answer));
    }

    InMemorySecretStore secrets;
    MainWindow window;
};

TEST_F(DemoSectorSelectionPageTest, ListsTheSixteenTemplatesInOrder)
{
    DemoSectorSelectionPage page;
    QStringList codes;
    for (const DemoActivityCard* card : page.findChildren<DemoActivityCard*>()) {
        codes << card->code();
        // All templates are the same size, so the three tags are identical on every card.
        EXPECT_EQ(card->tags(), (QStringList{"6 produits", "3 clients", "4 categories"})) << card->code().toStdString();
    }
    QStringList expected;
    for (const SandboxActivityTemplate& activity : SandboxService::templates())
        expected << activity.code;
    // The fixed count guards the comparison below, which two equally short or empty lists would
    // also pass.
    EXPECT_EQ(expected.size(), 16);
    EXPECT_EQ(codes, expected);
    // Both sides of each limit: one column up to 649 px, two from 650, three from 980.
    for (const auto& [width, columns] : {std::pair{649, 1}, std::pair{650, 2}, std::pair{979, 2}, std::pair{980, 3}})
        EXPECT_EQ(DemoSectorSelectionPage::columnsFor(width), columns) << width;
}

// The first keyword found in the code and label decides; none gives the shop front.
TEST_F(DemoSectorSelectionPageTest, IconFollowsTheFirstKeywordOfCodeAndLabel)
{
    // "pieces_detachees" and "entreprise_services" are the rows with no deciding keyword and fall
    // back to the shop front. The others end on an icon of their own, some of them shared.
    const std::vector<std::pair<QString, QString>> cases = {
        {"commerce_simple", "inventory_2"},
        {"caisse_simple", "point_of_sale"},
        {"pieces_detachees", "storefront"},
        {"entreprise_services", "storefront"},
        {"pharmacie", "local_pharmacy"},
        {"alimentation", "restaurant"},
        {"atelier_garage", "construction"},
        {"salon_beaute", "spa"},
        {"commerce_stock", "inventory_2"},
    };
    DemoSectorSelectionPage page;
    for (const auto& [code, icon] : cases) {
        // The rule is checked directly, then on the built card, so a card that is not given the
        // rule's icon fails as well.
        EXPECT_EQ(DemoSectorSelectionPage::_iconFor(*SandboxService::templateByCode(code)), icon) << code.toStdString();
        EXPECT_EQ(page.findChild<DemoActivityCard*>("sectorCard_" + code)->iconName(), icon);
    }
}

// Going back gives the opener no result; the real-data button opens the leave-demo page on top.
TEST_F(DemoSectorSelectionPageTest, BackGivesNoResultAndRealDataOpensOnTop)
{
    // Something has to lie under the tested page, or the second step back would have nowhere to
    // go.
    testsupport::startTask(window.navigator()->push(new QWidget, QStringLiteral("opener")));
    auto* page = new DemoSectorSelectionPage;
    // This task stands for the caller waiting for a choice; it finishes when the page closes.
    auto opened = startTask(window.navigator()->push(page, QStringLiteral("demo-sector-selection")));
    testsupport::flushEvents();
    page->findChild<QPushButton*>("realDataButton")->click();
    testsupport::flushEvents();
    auto* goReal = qobject_cast<GoRealWorkspacePage*>(window.navigator()->currentPage());
    ASSERT_NE(goReal, nullptr);
    EXPECT_FALSE(goReal->embedded());
    // The page is covered, not closed, so its caller must still be waiting.
    EXPECT_FALSE(opened.done());

    // The first step back removes the leave-demo page alone and uncovers the selection; the second
    // closes the selection itself.
    awaitTask(window.navigator()->requestBack());
    EXPECT_EQ(window.navigator()->currentPage(), page);
    awaitTask(window.navigator()->requestBack());
    ASSERT_TRUE(waitUntil([&opened] { return opened.done(); }));
    // An invalid QVariant means that nothing was chosen, which a caller can tell apart from the
    // true of a prepared demo.
    EXPECT_FALSE(opened.result().isValid());
}

// The search reads labels, descriptions, categories and products, never codes or clients.
TEST_F(DemoSectorSelectionPageTest, SearchNarrowsTheListInTableOrder)
{
    // "  Pharma " shows that outer spaces and capitals do not count. "stylo" finds two activities
    // through their products, and "boutique_generale" finds none, because codes are not searched.
    DemoSectorSelectionPage page;
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"snack", {"restaurant_snack"}},
        {"depot", {"depot_entrepot"}},
        {"restaurant", {"restaurant_snack"}},
        {"stylo", {"boutique_generale", "librairie_papeterie"}},
        {"  Pharma ", {"pharmacie"}},
        {"boutique_generale", {}},
    };
    auto* search = page.findChild<QLineEdit*>("sectorSearchField");
    for (const auto& [typed, codes] : cases) {
        search->setText(typed);
        // Read straight after setText, so the filter has to be applied at once and not after a
        // typing delay.
        EXPECT_EQ(page.shownCodes(), codes) << typed.toStdString();
    }
    // Spaces alone count as no search and bring back all sixteen cards.
    search->setText("   ");
    EXPECT_EQ(page.shownCodes().size(), 16);
}

// "Annuler" changes nothing; "Preparer" fills the demo and closes with true.
TEST_F(DemoSectorSelectionPageTest, ConfirmedChoicePreparesTheDemoAndClosesWithTrue)
{
    // A guest session is in place before the choice, as the demo data is prepared within it.
    awaitTask(SessionManager::startGuestSession());
    auto* page = new DemoSectorSelectionPage;
    auto opened = startTask(window.navigator()->push(page, QStringLiteral("demo-sector-selection")));
    testsupport::flushEvents();

    pick(page, "alimentation", "Annuler");
    // Pending work runs before the checks, so a preparation started in spite of "Annuler" would
    // have a chance to show.
    testsupport::flushEvents();
    EXPECT_FALSE(page->isBusy());
    EXPECT_FALSE(SandboxService::instance().activeNotifier().value());
    EXPECT_FALSE(opened.done());

    // The same card is picked again, which also shows that cancelling left the page usable.
    pick(page, "alimentation", "Preparer");
    EXPECT_EQ(opened.result(), QVariant(true));
    EXPECT_TRUE(SandboxService::instance().activeNotifier().value());
    EXPECT_EQ(awaitTask(SandboxService::instance().currentActivityLabel()), "Alimentation");
    // The whole list is compared, so a second message would fail the test as well as a wrong text.
    EXPECT_EQ(toasts(), QStringList{"Votre demonstration Alimentation est prete."});
}

// A database that cannot be opened: the failure's text, and the screen stays for another pick.
TEST_F(DemoSectorSelectionPageTest, FailedPreparationKeepsTheScreen)
{
    // A folder is created at the path of the database file. It cannot be opened as a database, so
    // the preparation fails. It has to be there before the card is picked.
    ASSERT_TRUE(QDir().mkpath(DatabaseFactoryService::getDatabaseFilePath(QString())));
    auto* page = new DemoSectorSelectionPage;
    auto opened = startTask(window.navigator()->push(page, QStringLiteral("demo-sector-selection")));
    testsupport::flushEvents();
    // The typed text gives the page something to lose; the checks at the end expect it and the
    // narrowed list unchanged.
    page->findChild<QLineEdit*>("sectorSearchField")->setText("pharma");
    pick(page, "pharmacie", "Preparer");
    ASSERT_TRUE(waitUntil([this] { return !toasts().isEmpty(); }));
    // Asserted first because at(0) below needs an entry.
    ASSERT_EQ(toasts().size(), 1);
    EXPECT_TRUE(toasts().at(0).startsWith("Impossible de preparer la demonstration : ")) << toasts().at(0).toStdString();
    // The message must be longer than its fixed opening, which means that the cause of the failure
    // was added after it.
    EXPECT_GT(toasts().at(0).size(), QStringLiteral("Impossible de preparer la demonstration : ").size());
    EXPECT_FALSE(page->isBusy());
    // The layer has to be gone again, or the page would stay covered and no other activity could
    // be picked.
    EXPECT_FALSE(page->findChild<BusyLayer*>()->isVisible());
    EXPECT_FALSE(opened.done());
    EXPECT_EQ(window.navigator()->currentPage(), page);
    EXPECT_EQ(page->findChild<QLineEdit*>("sectorSearchField")->text(), "pharma");
    EXPECT_EQ(page->shownCodes(), QStringList{"pharmacie"});
}

} // namespace
