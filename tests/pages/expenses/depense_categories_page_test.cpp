/*
 * Checks the expense category screen in two ways: with scripted loads, where the test decides what
 * each load returns or whether it fails, and through the real expense service. The scripted tests
 * change the list or the failure flag between loads, trigger a reload and wait for the load
 * counter before they read the cards. The rules for merging duplicates, for grid columns and for
 * the header row are called directly with plain values. The last test follows one category from
 * its keyboard-only creation to the new-expense dialog, which must leave it out.
 */
#include "pages/expenses/depense_categories_page.h"
#include "pages/expenses/depense_dialog.h"
#include "pages/expenses/depenses_page.h"

#include "core/utils/async_task.h"
#include "services/business_service_fixture.h"
#include "services/caisse_service.h"
#include "services/depense_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/open_dialog.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/empty_state_card.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/list_screen_body.h"
#include "widgets/metric_chip.h"
#include "widgets/responsive_row.h"
#include "widgets/search_field.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using testsupport::flushEvents;
using testsupport::openDialogOf;
using testsupport::waitUntil;

namespace {

// An id of zero or below marks a category without a server id, as the duplicate cases use it; uuid
// and description may be absent.
DepenseCategorie categorie(std::int64_t id, std::optional<std::string> uuid, std::string nom, bool active = true,
                           std::optional<std::string> description = std::nullopt)
{
    DepenseCategorie c;
    c.id = id;
    c.depenseCategorieUuid = std::move(uuid);
    c.nom = std::move(nom);
    c.active = active;
    c.description = std::move(description);
    return c;
}

// Keeps the order of the input, so a comparison checks the sorting as well as the content.
std::vector<std::string> categorieNames(const std::vector<DepenseCategorie>& list)
{
    std::vector<std::string> out;
    for (const DepenseCategorie& c : list)
        out.push_back(c.nom);
    return out;
}

class CategoriesPageTest : public BusinessServiceTest {
public:
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        UserFeedback::install(&feedback);
        window.resize(1280, 800);
        window.show();
        // A plain page at the bottom of the stack, so the tested page is pushed above something.
        window.navigator()->setHome(new QWidget);
        setOffline();
    }

    // Takes the real sources and replaces only the loading of categories. The replacement looks at
    // failLoads and list on each call, so a test can change them between two loads.
    DepenseCategoriesPage::Sources scripted()
    {
        DepenseCategoriesPage::Sources s = DepenseCategoriesPage::Sources::of(depenseService);
        s.categories = [this]() -> QCoro::Task<std::vector<DepenseCategorie>> {
            // Thrown inside a coroutine, so the exception is kept in the task and reaches the page
            // where it awaits the result.
            if (failLoads)
                throw std::runtime_error("NETWORK_DOWN");
            co_return list;
        };
        return s;
    }
    DepenseCategoriesPage* open(DepenseCategoriesPage::Sources sources)
    {
        auto* page = new DepenseCategoriesPage(std::move(sources));
        // Connected before the page is pushed, so the first load cannot finish uncounted. The
        // signal also comes after a failed load, as the failure test relies on it.
        QObject::connect(page, &DepenseCategoriesPage::loadFinished, [this] { ++loads; });
        launchDetached(window.navigator()->push(page, QStringLiteral("depense-categories")));
        // Expects the counter to start at zero, so open() is meant for one call per test.
        EXPECT_TRUE(waitUntil([&] { return loads == 1; }));
        return page;
    }
    static QStringList titles(DepenseCategoriesPage* page)
    {
        QStringList out;
        // Reads the model behind the grid, so the titles come in display order and after the
        // search filter.
        CardListModel* model = page->body()->grid()->cards();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->card(row).title;
        return out;
    }
    static QString metric(DepenseCategoriesPage* page, const char* name)
    {
        return page->findChild<MetricChip*>(QLatin1String(name))->text();
    }
    // Looks the dialog up again on each call and gives null once it is closed, so no old pointer
    // is kept across a close.
    static CategorieDialog* dialog() { return openDialogOf<CategorieDialog>(); }

    DepenseService depenseService;
    CaisseService caisseService;
    std::vector<DepenseCategorie> list;
    bool failLoads = false;
    int loads = 0;
    // Declared last and so destroyed first, together with the pages in it, while the services and
    // the scripted list still exist.
    MainWindow window;
};

} // namespace

// One category per stable key (uuid in any case, else server id, else the
// trimmed lower-cased name), a server copy winning; sorted by lower-cased name.
TEST(DepenseCategoriesRulesTest, DedupeAndSort)
{
    struct Case {
        const char* rule;
        std::vector<DepenseCategorie> input;
        std::vector<std::string> expected;
    };
    // In the first two rows " abc " and "ABC" give the same key after trimming and lower-casing,
    // and the copy with id 4 wins in either order. In the third, ids 0 and -1 are no server ids,
    // so both names become "loyer" and the first is kept. Ids 1 and 2 are different keys, so equal
    // names stay two categories.
    const std::vector<Case> cases = {
        {"uuid case, server copy after", {categorie(0, "ABC", "Local"), categorie(4, " abc ", "Serveur")}, {"Serveur"}},
        {"uuid case, server copy before", {categorie(4, "abc", "Serveur"), categorie(0, "ABC", "Local")}, {"Serveur"}},
        {"names by case and blanks", {categorie(0, {}, "Loyer"), categorie(-1, {}, " loyer ")}, {"Loyer"}},
        {"server ids apart", {categorie(1, {}, "Loyer"), categorie(2, {}, "Loyer")}, {"Loyer", "Loyer"}},
        {"Carburant before eau", {categorie(1, "a", "eau"), categorie(2, "b", "Carburant")}, {"Carburant", "eau"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(categorieNames(DepenseCategoriesPage::dedupe(c.input)), c.expected) << c.rule;
}

// Inactive categories are listed and counted in "Total" only; the search reads
// names and descriptions; a query of blanks shows everything; both empty texts.
TEST_F(CategoriesPageTest, CountsSearchAndEmptyTexts)
{
    list = {categorie(1, "a", "eau", true, "Bonbonnes du bureau"), categorie(2, "b", "Carburant"),
            categorie(3, "c", "Archives", false)};
    DepenseCategoriesPage* page = open(scripted());
    EXPECT_EQ(titles(page), (QStringList{"Archives", "Carburant", "eau"}));
    // After sorting, "Archives" is card 0 and "eau" card 2, although the input has them the other
    // way round.
    EXPECT_EQ(page->body()->grid()->cards()->card(0).chips, QStringList{"Inactive"});
    EXPECT_EQ(page->body()->grid()->cards()->card(2).subtitle, "Bonbonnes du bureau");
    EXPECT_EQ(metric(page, "totalChip"), "Total : 3");
    EXPECT_EQ(metric(page, "activesChip"), "Actives : 2");

    auto* search = page->findChild<SearchField*>();
    search->setText(QStringLiteral("BUREAU"));
    // "BUREAU" is found only in the description of "eau", so this covers both the description and
    // the letter case. The titles are read straight after setText, so the filter has to work at
    // once.
    EXPECT_EQ(titles(page), QStringList{"eau"});
    search->setText(QStringLiteral("   "));
    EXPECT_EQ(titles(page).size(), 3);
    search->setText(QStringLiteral("zzz"));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(page->body()->messageCard()->message(), "Aucune categorie ne correspond a cette recherche.");
    // The chips count the loaded list and not the filtered one, so a search without matches still
    // says 3.
    EXPECT_EQ(metric(page, "totalChip"), "Total : 3");

    list.clear();
    // With a query left in the field, the empty list could show the text for a search without
    // matches instead of the one for no categories.
    search->clear();
    // Emptying the scripted list changes nothing on the screen until the page loads again.
    page->findChild<AppButton*>(QStringLiteral("refreshButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    EXPECT_EQ(page->body()->messageCard()->title(), "Aucune categorie trouvee");
    EXPECT_EQ(page->body()->messageCard()->message(), "Creez vos categories pour mieux classer les depenses.");
    EXPECT_EQ(page->body()->messageCard()->actionButton()->text(), "Nouvelle categorie");
}

// A failed load with nothing shown: the error card; over cards: nothing changes.
TEST_F(CategoriesPageTest, LoadFailure)
{
    failLoads = true;
    DepenseCategoriesPage* page = open(scripted());
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::error);
    EXPECT_EQ(page->body()->messageCard()->message(), DepenseCategoriesPage::kLoadError);
    EXPECT_EQ(page->body()->messageCard()->actionButton()->text(), "Reessayer");
    failLoads = false;
    list = {categorie(1, "a", "Loyer")};
    // The card's own button starts the second load, which now succeeds and replaces the error with
    // cards.
    page->body()->messageCard()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    failLoads = true;
    // F5 is sent to the search field, so the shortcut has to work while the user is typing there.
    QTest::keyClick(page->findChild<SearchField*>(), Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return loads == 3; }));
    // A failed reload keeps the cards already loaded; the error state is for a page that has none
    // to show.
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_EQ(titles(page), QStringList{"Loyer"});
}

// Grid columns 3/2/1 at 1180/760; the header is one row from 780.
TEST_F(CategoriesPageTest, Breakpoints)
{
    DepenseCategoriesPage* page = open(scripted());
    // Each limit is tried at its own value and one pixel below: 1180 gives three columns and 1179
    // two, 760 gives two and 759 one.
    const std::pair<int, int> cases[] = {{1180, 3}, {1179, 2}, {760, 2}, {759, 1}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(CardGridView::columnsFor(width, DepenseCategoriesPage::kGridBreakpoints), columns) << width;
    // The row is told its width directly, so the window need not be resized.
    page->headerRow()->arrangeFor(779);
    EXPECT_FALSE(page->headerRow()->isSideBySide());
    page->headerRow()->arrangeFor(780);
    EXPECT_TRUE(page->headerRow()->isSideBySide());
}

// Through the real service: a blank name is refused; a category saved with the
// switch off is listed "Inactive" and the new-expense dialog does not offer it.
TEST_F(CategoriesPageTest, InactiveCategoryNotOfferedForExpenses)
{
    DepenseCategoriesPage* page = open(DepenseCategoriesPage::Sources::of(depenseService));
    // Escape dismisses without a reload.
    launchDetached(page->openCreateDialog());
    // Waits for the dialog to be active as well as open, because the keys go to the focus widget,
    // which needs an active window.
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr && dialog()->isActiveWindow(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return dialog() == nullptr; }));
    // Lets a reload that was wrongly started come to its end before the counter is checked.
    flushEvents();
    EXPECT_EQ(loads, 1);

    launchDetached(page->openCreateDialog());
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr && dialog()->isActiveWindow(); }));
    auto* nom = dialog()->findChild<FormTextField*>(QStringLiteral("nomField"));
    nom->setText(QStringLiteral("   "));
    QTest::keyClick(nom->edit(), Qt::Key_Return);
    flushEvents();
    EXPECT_EQ(nom->errorText(), "Nom obligatoire");
    // The refusal comes before anything is stored: no category row exists in the local table.
    EXPECT_EQ(countWhere("local_entities", "resource", "depense_categories"), 0);

    // Keyboard only: the name, Tab to the description, Tab to the switch, Space, Enter.
    QTest::keyClicks(nom->edit(), QStringLiteral("Archives"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Checked before Space is sent, since in another widget the key would type a blank or press
    // something else.
    ASSERT_EQ(QApplication::focusWidget(), dialog()->findChild<QCheckBox*>(QStringLiteral("activeSwitch")));
    // The switch starts on for a new category, so one press turns it off.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Unlike the dismissal with Escape, a save makes the page load again, which brings the counter
    // from 1 to 2.
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    EXPECT_EQ(dialog(), nullptr);
    // The name was typed into a field that still held three blanks, so this title also shows that
    // they are trimmed on saving.
    EXPECT_EQ(titles(page), QStringList{"Archives"});
    EXPECT_EQ(page->body()->grid()->cards()->card(0).chips, QStringList{"Inactive"});
    EXPECT_EQ(page->body()->grid()->cards()->card(0).subtitle, "");
    EXPECT_EQ(metric(page, "activesChip"), "Actives : 0");

    auto* expenses = new DepensesPage(depenseService, caisseService);
    // A separate counter, since the one in the fixture is tied to the category page.
    int expenseLoads = 0;
    QObject::connect(expenses, &DepensesPage::loadFinished, [&] { ++expenseLoads; });
    launchDetached(window.navigator()->push(expenses, QStringLiteral("depenses")));
    ASSERT_TRUE(waitUntil([&] { return expenseLoads == 1; }));
    launchDetached(expenses->openCreateDialog());
    ASSERT_TRUE(waitUntil([] { return openDialogOf<DepenseDialog>() != nullptr; }));
    auto* categories = openDialogOf<DepenseDialog>()->findChild<QComboBox*>(QStringLiteral("categorieChoice"));
    // The category is in the same store but inactive, so the entry for no category is the only one
    // left.
    EXPECT_EQ(categories->count(), 1);
    EXPECT_EQ(categories->itemText(0), "Sans categorie");
    // Closes the dialog before the test ends, so none is left open when the window is destroyed.
    QTest::keyClick(openDialogOf<DepenseDialog>(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return openDialogOf<DepenseDialog>() == nullptr; }));
}
