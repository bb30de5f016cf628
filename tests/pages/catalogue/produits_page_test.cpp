/*
 * Covers the product list: how a fetch is merged into what is shown, how stock becomes a badge,
 * and how taps, keys and failures act on the grid and the cart. The page's fetch and online check
 * are replaced by lambdas over the fixture's fields, so a test changes those fields and loads
 * again to play the next answer. A load ends with loadFinished even when the fetch throws, and the
 * tests wait for that signal before they read the outcome. The merge and badge rules are also
 * checked as static functions, without a page.
 */
#include "pages/catalogue/produit_detail_page.h"
#include "pages/catalogue/produits_page.h"

#include "pages/catalogue/produit_screens_fixture.h"
#include "services/cart_service.h"
#include "widgets/card_grid_view.h"
#include "widgets/empty_state_card.h"
#include "widgets/list_screen_body.h"
#include "widgets/metric_chip.h"
#include "widgets/produit_card_delegate.h"
#include "widgets/search_field.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QLabel>
#include <QTest>

#include <stdexcept>

using testsupport::awaitTask;
using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

constexpr const char* kProduitA = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kProduitB = "aaaaaaaa-0000-4000-8000-00000000000b";
constexpr const char* kProduitC = "aaaaaaaa-0000-4000-8000-00000000000c";

// The callback runs after the defaults are set and before the product is built, so it can override
// the price or the active flag as well as add fields.
Produit make(std::int64_t id, const std::string& nom, const std::string& uuid, const std::string& code,
             const std::function<void(Produit::Fields&)>& more = {})
{
    Produit::Fields fields;
    fields.id = id;
    fields.nom = nom;
    fields.code = code;
    fields.produitUuid = uuid;
    fields.prixVente = "100";
    fields.actif = true;
    if (more)
        more(fields);
    return Produit(std::move(fields));
}

// Reduces a list to its names, so that one comparison checks both which products are there and
// their order.
std::vector<std::string> produitNames(const std::vector<Produit>& list)
{
    std::vector<std::string> out;
    for (const Produit& p : list)
        out.push_back(p.nom());
    return out;
}

class ProduitsPageTest : public ProduitScreensTest {
public:
    void SetUp() override
    {
        ProduitScreensTest::SetUp();
        // The cart is a singleton that outlives a test, so units left by an earlier one would
        // still count. Emptying it lets the tests compare totals with fixed numbers.
        awaitTask(CartService::instance().clear());
    }

    // The lambdas capture the fixture, not values, so each call reads the fields as they are at
    // that moment and one page can get different answers in turn. The fixture has to outlive the
    // page for this.
    ProduitsPage::Sources sources()
    {
        ProduitsPage::Sources s;
        s.fetchProduits = [this]() -> QCoro::Task<std::vector<Produit>> {
            // Counted before the failure check, so a fetch that throws counts as well.
            ++fetches;
            if (fetchFails)
                throw std::runtime_error("NETWORK_DOWN");
            co_return std::vector<Produit>(fetched);
        };
        s.isOnline = [this]() -> QCoro::Task<bool> { co_return online; };
        return s;
    }

    ProduitsPage* openList()
    {
        auto* page = new ProduitsPage(sources());
        // The spy is connected before the push, as a load that ends during open would otherwise go
        // unseen and the wait would time out.
        QSignalSpy loaded(page, &ProduitsPage::loadFinished);
        open(page);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a timeout is recorded
        // here and the page is still returned.
        EXPECT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
        return page;
    }

    // Products are shown sorted by name, so a row number holds just until the next load or search;
    // tests look it up again each time. The result is -1 when no card has exactly this name.
    static int rowOf(ProduitsPage* page, const QString& nom)
    {
        for (int row = 0; row < page->cards()->rowCount(); ++row)
            if (page->cards()->card(row).nom == nom)
                return row;
        return -1;
    }

    std::vector<Produit> fetched;
    bool fetchFails = false;
    bool online = true;
    int fetches = 0;
};

} // namespace

// Incoming products without uuid join the shown one of their server id, else of their code; nothing shown is removed.
TEST_F(ProduitsPageTest, MergePreservesUuids)
{
    const QDateTime created = QDateTime::fromString("2026-01-02T10:00:00Z", Qt::ISODate);
    // Each shown product stands for one case: Savon can be found by its server id, Riz has id 0
    // and can be found by its code, Huile has no incoming counterpart, and the last has no uuid to
    // lend.
    const std::vector<Produit> current = {
        make(5, "Savon", kProduitA, "SAV",
             [&](Produit::Fields& f) {
                 f.codeBarres = "111";
                 f.createdAt = created;
                 f.clientUuid = "client-1";
                 f.description = "ancien";
                 f.prixAchat = "80";
                 f.icon = "box";
             }),
        make(0, "Riz", kProduitB, "RIZ"),
        make(7, "Huile", kProduitC, "HUI"),
        make(9, "Sans uuid", "", "NOU"),
    };
    // Savon arrives with the new code SAV2, so its id 5 is what matches it. The code comparison
    // ignores case and outer spaces, which lets " riz " find RIZ.
    const std::vector<Produit> incoming = {
        make(5, "Savon parfume", "", "SAV2",
             [](Produit::Fields& f) {
                 f.codeBarres = "999";
                 f.description = "";
                 f.prixVente = "150";
                 f.actif = false;
                 f.stockMinimum = "3";
             }),
        make(0, "Riz long", "", " riz "),
        make(42, "Inconnu", "", "ZZZ"),
        make(9, "Sans uuid encore", "", "NOU"),
    };
    const std::vector<Produit> merged = ProduitsPage::_mergeProduitsPreservingUuid(current, incoming);
    // The result holds just products with a uuid. Inconnu matches nothing and is left out; product
    // 9 is found by its id, but the shown one has no uuid either, so neither version of it
    // remains.
    ASSERT_EQ(produitNames(merged), (std::vector<std::string>{"Huile", "Riz long", "Savon parfume"}));
    const Produit& savon = merged[2];
    EXPECT_EQ(savon.produitUuid(), kProduitA);
    EXPECT_EQ(savon.id(), 5);
    EXPECT_EQ(savon.code(), "SAV2");
    // The shown barcode 111 wins over the incoming 999, and the creation date and client uuid are
    // kept as well. An empty description counts as a value and replaces the old one, while the
    // purchase price and icon, unset on the incoming product, are carried over.
    EXPECT_EQ(savon.codeBarres(), std::optional<std::string>("111"));
    EXPECT_EQ(savon.createdAt(), std::optional<QDateTime>(created));
    EXPECT_EQ(savon.clientUuid(), std::optional<std::string>("client-1"));
    EXPECT_EQ(savon.description(), std::optional<std::string>(""));
    EXPECT_EQ(savon.prixAchat(), std::optional<std::string>("80"));
    EXPECT_EQ(savon.icon(), std::optional<std::string>("box"));
    EXPECT_EQ(savon.prixVente(), "150");
    EXPECT_EQ(savon.stockMinimum(), "3");
    EXPECT_FALSE(savon.actif());
    // Riz long had no uuid of its own and took this one through the code match.
    EXPECT_EQ(merged[1].produitUuid(), kProduitB);

    // A product with a uuid replaces the shown one whole; names differing in case sort together.
    const std::vector<Produit> again = ProduitsPage::_mergeProduitsPreservingUuid(
        merged, {make(5, "abc", kProduitA, "X"), make(1, "ABD", "aaaaaaaa-0000-4000-8000-0000000000d1", "Y"),
                 make(2, "Abb", "aaaaaaaa-0000-4000-8000-0000000000d2", "Z")});
    // abc carries the uuid of Savon parfume and takes its place, while Huile and Riz long stay
    // although this fetch lacks them. Ordering by character code would have put ABD before Abb and
    // abc last.
    EXPECT_EQ(produitNames(again), (std::vector<std::string>{"Abb", "abc", "ABD", "Huile", "Riz long"}));
}

// The badge depends on the uuid, the stock map and whether the stocks have been loaded. A uuid
// missing from the map reads as loading or as not recorded depending on that flag; a product
// without uuid has nothing to wait for and reads as not recorded at once.
TEST_F(ProduitsPageTest, StockBadge)
{
    const ProduitsPage::StockMap stocks = {{kProduitA, 0}, {kProduitB, 3}, {kProduitC, 2.5}};
    struct Case {
        const char* uuid;
        const char* minimum;
        bool loaded;
        QString text;
        bool out;
        bool low;
    };
    // Low includes equality, as 0 against 0 shows. The minimum is read with a comma, so 3 units
    // against 2,5 are enough, and a minimum that is no number, abc, does not make 2.5 units low.
    const std::vector<Case> cases = {
        {kProduitA, "0", true, "Stock 0", true, true},
        {kProduitB, "5", true, "Stock 3", false, true},
        {kProduitB, "2,5", true, "Stock 3", false, false},
        {kProduitC, "abc", true, "Stock 2.50", false, false},
        {"aaaaaaaa-0000-4000-8000-0000000000ff", "0", false, "Stock en chargement...", false, false},
        {"aaaaaaaa-0000-4000-8000-0000000000ff", "0", true, "Stock non renseigne", false, false},
        {"", "0", false, "Stock non renseigne", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + c.minimum);
        const Produit produit = make(1, "P", c.uuid, "P", [&](Produit::Fields& f) { f.stockMinimum = c.minimum; });
        const ProduitsPage::StockState state = ProduitsPage::stockState(produit, stocks, c.loaded);
        EXPECT_EQ(state.text, c.text);
        EXPECT_EQ(state.outOfStock, c.out);
        EXPECT_EQ(state.low, c.low);
    }
    // A stock below zero keeps its sign in the text and still counts as out of stock.
    const ProduitsPage::StockState negative = ProduitsPage::stockState(make(1, "P", kProduitA, "P"), {{kProduitA, -1}}, true);
    EXPECT_EQ(negative.text, "Stock -1");
    EXPECT_TRUE(negative.outOfStock);
}

// Cached products show at once without the loader; the fetch merges into them; the badges colour by stock.
TEST_F(ProduitsPageTest, CacheFirstThenFetchAndBadges)
{
    addStockedProduct(kProduitA, "Savon", 0);
    addStockedProduct(kProduitB, "Riz", 3, "5");
    warmCaches();
    fetched = {make(0, "Sucre", kProduitC, "SUC", [](Produit::Fields& f) { f.description = "Sucre en POUDRE"; })};
    // openList is not used here because it waits for the first load. The checks just below read
    // the page before it is pushed, when the constructor has filled it from the cache.
    auto* page = new ProduitsPage(sources());
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_EQ(produitNames(page->produits()), (std::vector<std::string>{"Riz", "Savon"}));
    QSignalSpy loaded(page, &ProduitsPage::loadFinished);
    open(page);
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    // Sucre brings its own uuid, so it is added although nothing shown matches it. Riz and Savon
    // stay although the fetch lacks them.
    EXPECT_EQ(produitNames(page->produits()), (std::vector<std::string>{"Riz", "Savon", "Sucre"}));
    EXPECT_EQ(page->total()->text(), "Total : 3");
    // Savon has a row on the device but no movement, which gives a stock of 0 and the danger
    // colour. Riz has 3 units against a minimum of 5 and gets the warning colour. Sucre came from
    // the fetch alone, so no stock is recorded for it.
    EXPECT_EQ(page->cards()->card(rowOf(page, "Savon")).badgeColor, ProduitsPage::kDanger);
    EXPECT_EQ(page->cards()->card(rowOf(page, "Riz")).badgeColor, ProduitsPage::kWarning);
    EXPECT_EQ(page->cards()->card(rowOf(page, "Sucre")).badge, "Stock non renseigne");
    EXPECT_EQ(page->cards()->card(rowOf(page, "Sucre")).codeLine, "Code : SUC");
    EXPECT_EQ(page->cards()->card(rowOf(page, "Riz")).price, "100 FC");

    // The query, trimmed and lower-cased, is found in the description; the barcode is not searched.
    page->search()->setText("  POUDRE ");
    EXPECT_EQ(page->cards()->rowCount(), 1);
    EXPECT_EQ(page->cards()->card(0).nom, "Sucre");
    page->search()->setText("zzz");
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(page->body()->messageCard()->findChild<QLabel*>("emptyStateMessage")->text(),
              "Aucun produit ne correspond a cette recherche.");
    // The total counts the whole list, not the matches of the search.
    EXPECT_EQ(page->total()->text(), "Total : 3");
}

// A tap adds one unit, except out of stock or without uuid; a product without stock line and an inactive one are added.
TEST_F(ProduitsPageTest, TapAddsToCart)
{
    addStockedProduct(kProduitA, "Savon", 0);
    addStockedProduct(kProduitB, "Riz", 3, "5");
    warmCaches();
    fetched = {make(0, "Sucre", kProduitC, "SUC", [](Produit::Fields& f) { f.actif = false; })};
    auto* page = openList();
    page->tapCard(rowOf(page, "Savon"));
    EXPECT_EQ(CartService::instance().totalItems(), 0);
    page->tapCard(rowOf(page, "Riz"));
    page->tapCard(rowOf(page, "Riz"));
    page->tapCard(rowOf(page, "Sucre"));
    // Two taps on Riz and one on Sucre make 3: the total counts units, so tapping the same card
    // again adds to it.
    EXPECT_EQ(CartService::instance().totalItems(), 3);
    // Called directly, since the merge lets no fetched product without uuid through to a card that
    // could be tapped.
    page->_addToCart(make(3, "Sans uuid", "", "NOU"), false);
    EXPECT_EQ(CartService::instance().totalItems(), 3);
    ASSERT_NE(page->cartButton(), nullptr);
    EXPECT_EQ(page->cartButton()->count(), 3);

    // A click on the card body taps it; one on "Details" opens the detail.
    page->grid()->resize(1200, 600);
    flushEvents();
    const QRect cell = page->grid()->visualRect(page->cards()->index(rowOf(page, "Riz")));
    const QRect card = page->grid()->cardRect(cell);
    // An item view receives its mouse events on the viewport, so the clicks go there. The point 30
    // pixels in from the corner lies on the card but outside the Details area.
    QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, card.topLeft() + QPoint(30, 30));
    EXPECT_EQ(CartService::instance().totalItems(), 4);
    // The Details area is found by computing its rectangle from the card's. The total stays at 4
    // afterwards, so this click does not also count as a tap.
    QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, ProduitCardDelegate::detailsRect(card).center());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitDetailPage*>(current()) != nullptr; }));
    EXPECT_EQ(static_cast<ProduitDetailPage*>(current())->produit().nom(), "Riz");
    EXPECT_EQ(CartService::instance().totalItems(), 4);
}

// The cart holds the real total of 150 and the cap applies to the badge text alone. A stock of 500
// keeps the 150 taps well within what is available.
TEST_F(ProduitsPageTest, CartBadgeShowsNinetyNinePlus)
{
    addStockedProduct(kProduitB, "Riz", 500);
    warmCaches();
    auto* page = openList();
    for (int i = 0; i < 150; ++i)
        page->tapCard(rowOf(page, "Riz"));
    EXPECT_EQ(CartService::instance().totalItems(), 150);
    ASSERT_NE(page->cartButton(), nullptr);
    EXPECT_EQ(CartBadgeButton::badgeText(page->cartButton()->count()), "99+");
}

// Enter on the selected card opens its detail; F5 fetches again.
TEST_F(ProduitsPageTest, KeyboardOpensAndReloads)
{
    fetched = {make(1, "Savon", kProduitA, "SAV"), make(2, "Riz", kProduitB, "RIZ")};
    auto* page = openList();
    EXPECT_EQ(fetches, 1);
    QTest::keyClick(page->grid(), Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return fetches == 2; }));

    page->grid()->setFocus();
    // Return acts on the current card, so focus and index are set first. The row is looked up by
    // name because Riz sorts before Savon.
    page->grid()->setCurrentIndex(page->cards()->index(rowOf(page, "Savon")));
    QTest::keyClick(page->grid(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitDetailPage*>(current()) != nullptr; }));
    EXPECT_EQ(static_cast<ProduitDetailPage*>(current())->produit().nom(), "Savon");
    // Opening by keyboard is not a tap: nothing goes into the cart.
    EXPECT_EQ(CartService::instance().totalItems(), 0);
}

// A failed fetch shows the error card only when nothing is shown; an empty catalogue is not a failure: it
// shows the empty card naming the network state, with the button that creates a product.
TEST_F(ProduitsPageTest, FailuresAndEmptyCatalogue)
{
    fetchFails = true;
    auto* page = openList();
    EXPECT_EQ(page->message(), std::optional<QString>(ProduitsPage::kLoadError));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::error);

    fetchFails = false;
    online = false;
    // Connected after the first load, so its count starts at zero. The spy keeps adding up, which
    // is why the later waits compare its size with 2, 3 and 4 instead of testing whether it is
    // empty.
    QSignalSpy loaded(page, &ProduitsPage::loadFinished);
    launchDetached(page->loadProduits());
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    // The fetch succeeds this time and returns no product; the online answer then chooses the
    // wording. The earlier error message is replaced and the card goes from error to empty.
    EXPECT_EQ(page->message(), std::optional<QString>("Aucun produit disponible hors ligne."));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(page->body()->messageCard()->title(), "Aucun produit trouve");
    EXPECT_EQ(page->body()->messageCard()->message(), "Aucun produit disponible hors ligne.");
    EXPECT_EQ(page->body()->messageCard()->actionButton()->text(), "Nouveau produit");

    online = true;
    fetched = {make(1, "Savon", kProduitA, "SAV")};
    launchDetached(page->loadProduits());
    ASSERT_TRUE(waitUntil([&] { return loaded.size() == 2; }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);

    // Over shown products a failure keeps the grid; a product gone from the server stays shown.
    fetchFails = true;
    launchDetached(page->loadProduits());
    ASSERT_TRUE(waitUntil([&] { return loaded.size() == 3; }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    fetchFails = false;
    fetched = {};
    launchDetached(page->loadProduits());
    ASSERT_TRUE(waitUntil([&] { return loaded.size() == 4; }));
    EXPECT_EQ(produitNames(page->produits()), (std::vector<std::string>{"Savon"}));
}
