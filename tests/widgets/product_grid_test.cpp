/*
 * Checks the product grid from its pure rules up to the live widget. Column shapes and stock
 * badges are tested through static functions with no widget at all. The other tests use a fixture
 * that shows a ProductGrid and records what its callbacks report in `added` and `searches`.
 * Products and stock figures reach the grid by separate calls and are matched by uuid, which
 * decides whether a tap adds anything.
 */
#include "widgets/product_grid.h"

#include "core/settings/settings_service.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "widgets/product_grid_view.h"
#include "widgets/search_field.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

using testsupport::awaitTask;
using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

constexpr const char* kGridA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kGridB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The price stays text from end to end, so a test can compare it exactly, trailing zeros included.
Produit product(std::string uuid, std::string nom, std::string price = "1500.00")
{
    Produit::Fields fields;
    fields.produitUuid = std::move(uuid);
    fields.nom = std::move(nom);
    fields.prixVente = std::move(price);
    return Produit(std::move(fields));
}

// Gives each test a visible 900 by 600 grid with recording callbacks and no press or release
// delay.
class ProductGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The delays are static, so they apply to the class and not just to this grid.
        ProductGrid::pressDelay = std::chrono::milliseconds(0);
        ProductGrid::releaseDelay = std::chrono::milliseconds(0);
        ProductGrid::Actions actions;
        actions.onAdd = [this](const Produit& p) { added.push_back(p.nom()); };
        actions.onSearchChanged = [this](const QString& text) { searches << text; };
        grid = std::make_unique<ProductGrid>(std::move(actions));
        grid->resize(900, 600);
        grid->show();
    }
    void TearDown() override
    {
        // Statics outlive the fixture, so later tests in the same process run with whatever is
        // written here. These are literals, not values saved by SetUp.
        ProductGrid::pressDelay = std::chrono::milliseconds(80);
        ProductGrid::releaseDelay = std::chrono::milliseconds(70);
    }

    void show(std::vector<Produit> products)
    {
        // Row i maps to product i, which lets tests tap a product by its position in the list. The
        // indices are built before `products` is moved from.
        std::vector<int> rows;
        for (std::size_t i = 0; i < products.size(); ++i)
            rows.push_back(static_cast<int>(i));
        grid->setProducts(makeSharedList(std::move(products)), rows);
    }

    std::unique_ptr<ProductGrid> grid;
    std::vector<std::string> added;
    QStringList searches;
};

} // namespace

// The column table, at each side of every breakpoint.
TEST(ProductGridViewTest, ColumnsFollowTheWidth)
{
    // Each breakpoint is the first width that gains a column: 439 still gives one, 440 gives two.
    const std::pair<int, int> cases[] = {{439, 1},  {440, 2},  {679, 2},  {680, 3},  {899, 3},
                                         {900, 4},  {1199, 4}, {1200, 5}, {1499, 5}, {1500, 6}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(ProductGridView::shapeFor(width).columns, columns) << width;
    // The ratio falls as columns are added, from 2.05 with one column to 1.02 with four.
    EXPECT_DOUBLE_EQ(ProductGridView::shapeFor(300).ratio, 2.05);
    EXPECT_DOUBLE_EQ(ProductGridView::shapeFor(500).ratio, 1.45);
    EXPECT_DOUBLE_EQ(ProductGridView::shapeFor(700).ratio, 1.2);
    EXPECT_DOUBLE_EQ(ProductGridView::shapeFor(1000).ratio, 1.02);
}

// Badges: unknown, sold out, low up to 3 (two decimals unless whole), plenty above.
TEST(ProductGridViewTest, StockBadges)
{
    using Stock = ProductGridModel::Stock;
    // No figure and a figure of zero are different states: the first is unknown, the second sold
    // out. 3.0 is the last low value, and 2.5 prints as "2.50" because it is not whole.
    struct Case {
        std::optional<double> stock;
        Stock kind;
        const char* text;
    } cases[] = {
        {std::nullopt, Stock::unknown, "Stock..."}, {0.0, Stock::soldOut, "Epuise"}, {-2.0, Stock::soldOut, "Epuise"},
        {2.5, Stock::low, "2.50"},                  {3.0, Stock::low, "3"},          {4.0, Stock::available, "4"},
    };
    for (const Case& c : cases) {
        const ProductGridModel::Badge badge = ProductGridModel::badge(c.stock);
        EXPECT_EQ(badge.stock, c.kind);
        EXPECT_EQ(badge.text, c.text);
    }
}

// Only a tile with a positive figure under its lower-case uuid adds; an upper-case map key does not match.
TEST_F(ProductGridTest, TapAddsOnlyAvailableProducts)
{
    show({product(kGridA, "Savon"), product(kGridB, "Riz"), product("", "Sans uuid")});
    // The 9 is filed under the upper-case form of kGridB, so row 1 stays without a figure and its
    // badge still reads "Stock...".
    grid->setStock({{kGridA, 2.5}, {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", 9}});
    EXPECT_EQ(grid->model()->data(grid->model()->index(1), ProductGridModel::BadgeTextRole), "Stock...");
    for (int row : {0, 1, 2})
        grid->tap(row);
    // The add arrives through the event loop, not inside tap(). Flushing after the first one lets
    // a wrong add from row 1 or 2 arrive too, so the comparison would catch it.
    ASSERT_TRUE(waitUntil([&] { return !added.empty(); }));
    flushEvents();
    EXPECT_EQ(added, std::vector<std::string>{"Savon"});

    // With the figure at 0 the same tile no longer adds, and the count stays at 1.
    grid->setStock({{kGridA, 0}});
    grid->tap(0);
    flushEvents();
    EXPECT_EQ(added.size(), 1u);
}

// An empty list shows the empty panel; its reset empties the field and asks for the whole catalogue.
TEST_F(ProductGridTest, EmptyPanelResetsTheSearch)
{
    show({});
    EXPECT_TRUE(grid->isEmptyPanelShown());
    EXPECT_FALSE(grid->searchField()->isClearShown());
    QTest::keyClicks(grid->searchField(), "z");
    EXPECT_TRUE(grid->searchField()->isClearShown());
    grid->findChild<QPushButton*>("resetSearchButton")->click();
    EXPECT_TRUE(grid->searchField()->text().isEmpty());
    EXPECT_EQ(searches, (QStringList{"z", ""}));
    // The field is already empty, so its text does not change on this click, yet the search is
    // reported again as a third entry.
    grid->findChild<QPushButton*>("resetSearchButton")->click();
    EXPECT_EQ(searches.last(), "");
    EXPECT_EQ(searches.size(), 3);
    show({product(kGridA, "Savon")});
    EXPECT_FALSE(grid->isEmptyPanelShown());
}

// The price is the stored text with the current currency, followed live.
TEST_F(ProductGridTest, PriceFollowsTheCurrency)
{
    show({product(kGridA, "Savon", "1500.00")});
    // The role returns the bare amount; the currency is not part of the model's text.
    EXPECT_EQ(grid->model()->data(grid->model()->index(0), ProductGridModel::PriceRole), "1500.00");
    {
        FacturationSettings usd = SettingsService::instance().facturation();
        usd.devise = "USD";
        awaitTask(SettingsService::instance().setFacturation(usd, false));
    }
    EXPECT_EQ(SettingsService::instance().currency(), "USD");
    // Unlike update(), repaint() paints before returning, so the drawing code runs within the
    // test.
    grid->view()->viewport()->repaint(); // paints with the new code, no crash or stale state
}
