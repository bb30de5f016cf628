/*
 * Drives the stock screen as a user would, inside a real main window, and checks what it shows,
 * what it writes to the local store and when it reloads. Most tests fill the local tables, warm
 * the memory cache, open the page through the navigator and then act on its widgets. Time comes
 * from a fake clock, so load spacing, debounced signals and rebuild steps move on only when a test
 * advances it. The page gets its data through replaceable sources, which lets a test count reads,
 * make them fail or hold a write half-way. Expected figures follow from the few products each test
 * adds, so changing a quantity in a shared helper changes assertions in several tests.
 */
#include "pages/catalogue/stocks_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/async_task.h"
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produit_detail_page.h"
#include "pages/catalogue/stock_card_delegate.h"
#include "pages/catalogue/stock_grid_view.h"
#include "pages/catalogue/stock_items_model.h"
#include "pages/catalogue/stock_movement_card.h"
#include "pages/catalogue/stock_movements_section.h"
#include "pages/catalogue/stock_page_header.h"
#include "pages/catalogue/stock_summary_cards.h"
#include "repositories/stock_repository.h"
#include "services/business_service_fixture.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/date_picker_answer.h"
#include "support/fake_clock.h"
#include "support/fake_record_replies.h"
#include "support/task_gate.h"
#include "support/time_picker_answer.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/empty_state_card.h"
#include "widgets/form_text_field.h"
#include "widgets/loader_overlay.h"
#include "widgets/message_loader_service.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/tiered_grid.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

using testsupport::awaitTask;
using testsupport::flushEvents;
using testsupport::waitUntil;
namespace fr = fakereplies;

namespace {

// The names given to these three sort as Riz, Savon, Sel, and that order, not the order of
// insertion, decides the combo indexes and the default choice in the tests below.
constexpr const char* kSoap = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kRice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kSalt = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Shared shop, window and counters for the tests. A page pushed on the navigator reports to
// `loads`, and its reads go through `snapshotReads` and `failReads` when it was built with
// countingSources().
class StocksPageTest : public BusinessServiceTest {
public:
    // The base fixture goes first because the rest builds on it. The window is really shown, since
    // isVisible() and keyboard focus mean nothing for widgets in a hidden window. The plain home
    // widget gives the navigator a depth of 1, the depth to which a closed stock page returns.
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        window.navigator()->setHome(new QWidget);
    }
    void TearDown() override
    {
        // A rebuild left half-way would keep the stock engine busy for the tests after this one.
        EXPECT_TRUE(waitUntil([&] {
            // Each poll moves the fake clock by 100 ms, so the paced steps of a rebuild come due
            // although no real time is spent waiting for them.
            testsupport::advanceTimers(clock, std::chrono::milliseconds(100));
            return !OfflineStockApplyEngine::isLoading();
        }));
        BusinessServiceTest::TearDown();
    }

    // A product row, with an entry of `stock` units when above 0.
    void addProduct(const char* uuid, const std::string& nom, const std::string& minimum, double stock)
    {
        // The last value is a fresh number for each product, starting at 1, so no two rows share
        // it.
        putRow({std::string("row-") + uuid, "products",
                Json{{"produit_uuid", uuid}, {"nom", nom}, {"code", "C-" + nom}, {"stock_minimum", minimum}}.dump(),
                "synced", std::string(uuid), std::to_string(++serverIds)});
        // Without stock no movement is written at all, so such a product adds nothing to the
        // movement counts that the tests check.
        if (stock <= 0)
            return;
        // The "init-" prefix is a contract with movementPayloads(), which leaves out payloads
        // containing it. Changing it here alone would mix the opening stock with the movements a
        // test records.
        Json entry = {{"type", "ENTREE"},
                      {"quantite", stock},
                      {"produit_uuid", uuid},
                      {"mouvement_uuid", std::string("init-") + uuid},
                      {"date_mouvement", "2026-01-01T08:00:00"}};
        awaitTask(StockRepository::instance().createMovement(entry, false));
    }
    // Two products holding 12 + 3 = 15 units through two opening movements. The warm-up comes last
    // because it has to find the rows already written; a product added later needs another one.
    void standardShop()
    {
        addProduct(kSoap, "Savon", "5", 12);
        addProduct(kRice, "Riz", "0", 3);
        awaitTask(CacheWarmup::warmCaches());
    }

    // The default sources, counting the snapshot reads of loads and hydrations.
    StocksPage::Sources countingSources()
    {
        StocksPage::Sources s = StocksPage::Sources::defaults();
        auto inner = s.snapshot;
        // `inner` is captured by value, so the wrapper keeps calling the default source after
        // `s.snapshot` has been replaced by the wrapper itself.
        s.snapshot = [this, inner] {
            // Counted before the failure check, so a read that throws counts too.
            ++snapshotReads;
            if (failReads > 0) {
                --failReads;
                throw std::runtime_error("cache unreadable");
            }
            return inner();
        };
        return s;
    }

    // Returns once the first load has ended, whether it succeeded or failed. The signal is
    // connected before the push so that this load cannot be missed. The wait is for exactly one
    // load, so a test that opens a second page must set `loads` back to 0 first.
    StocksPage* open(StocksPage::Sources sources)
    {
        auto* page = new StocksPage(std::move(sources));
        QObject::connect(page, &StocksPage::loadFinished, [this] { ++loads; });
        launchDetached(window.navigator()->push(page, QStringLiteral("stocks")));
        EXPECT_TRUE(waitUntil([&] { return loads == 1; }));
        return page;
    }
    StocksPage* open() { return open(countingSources()); }

    // Reads the computed lines of the page rather than the grid, and throws for an unknown product
    // so that a missing line cannot pass for a quantity of 0.
    static double quantityOf(StocksPage* page, const char* uuid)
    {
        for (const StockItem* line : page->lists()->stocks)
            if (line->produit.produitUuid() == uuid)
                return line->quantite;
        throw std::runtime_error("no stock line");
    }
    // Gives -1 for a product that is not in the grid; check it before using it as a row.
    static int rowOf(StocksPage* page, const char* uuid)
    {
        StockItemsModel* model = page->grid()->items();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->item(row).produit.produitUuid() == uuid)
                return row;
        return -1;
    }
    // An empty string stands for "no card", so a test can compare the text without a null check.
    static QString card()
    {
        AppFeedbackOverlay* current = AppFeedbackService::instance().currentCard();
        return current != nullptr ? current->message() : QString();
    }
    // The object name is what makes the static_cast valid: only entries carrying it are treated as
    // feedback overlays, and other overlay entries such as a loader are passed over.
    QStringList toasts() const
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries())
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        return out;
    }
    // The movements a test recorded itself, oldest first. Opening stock is dropped by the "init-"
    // text in its payload, so a test must not use that text in a reference or a reason.
    static std::vector<Json> movementPayloads()
    {
        std::vector<Json> out;
        for (const Json& row : rows("SELECT payload FROM local_entities WHERE resource = 'stock_movements' "
                                    "AND id NOT IN (SELECT id FROM local_entities WHERE payload LIKE '%init-%') "
                                    "ORDER BY created_at"))
            out.push_back(Json::parse(row.at("payload").get<std::string>()));
        return out;
    }
    // Lets the stock rebuild queued by a write run: it waits for 30 s without
    // navigation, then takes its own paced steps.
    void settleRebuild() { testsupport::advanceTimers(clock, std::chrono::seconds(60)); }
    // Lets the debounced data-changed signal and the next load through, well inside the rebuild's quiet window.
    void settleDataChanged() { testsupport::advanceTimers(clock, std::chrono::seconds(2)); }
    // Lets the next load through the 600 ms spacing.
    void nextLoadWindow() { clock.advance(std::chrono::milliseconds(StocksPage::kLoadSpacingMs)); }

    // Declared before the window, so it is built first and destroyed last, and the widgets never
    // outlive the clock. Its day is also what the date picker proposes when nothing has been
    // chosen yet.
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(14, 30), Qt::LocalTime)};
    MainWindow window;
    int serverIds = 0;
    // Finished loads, failed ones included. Hydrations from the cache do not count here, which is
    // how the tests tell the two apart.
    int loads = 0;
    int snapshotReads = 0;
    // How many of the next snapshot reads throw. Each failure uses one up, after which reads work
    // again without a reset.
    int failReads = 0;
};

} // namespace

// A filled cache is on screen before any load: figures, cards and movements,
// the first product chosen in both cards, and the statuses of the cards.
TEST_F(StocksPageTest, FirstDisplayFromTheCache)
{
    standardShop();
    addProduct(kSalt, "Sel", "5,0", 0);
    // Sel was added after the warm-up in standardShop(), so the cache needs a second one to know
    // it.
    awaitTask(CacheWarmup::warmCaches());
    // Built without open(), which would return only after the first load and hide the state being
    // checked here.
    auto* page = new StocksPage(countingSources());
    // Before the event loop turns: no load yet, the cached snapshot is shown.
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->stockBody()->currentWidget(), page->grid());
    // Three products, 12 + 3 + 0 = 15 units, one product to watch and two movements, since Sel was
    // added without any.
    EXPECT_EQ(page->summary()->values(), (QStringList{"3", "15", "1", "2"}));
    // Riz is the default although Savon was added first, because the products are offered by name.
    EXPECT_EQ(page->entreeProduitUuid(), std::optional<QString>(kRice));
    EXPECT_EQ(page->ajustementProduitUuid(), std::optional<QString>(kRice));
    EXPECT_EQ(page->entreeCard()->productField()->currentText(), "Riz  C-Riz");
    EXPECT_EQ(page->entreeCard()->productField()->count(), 3);
    QObject::connect(page, &StocksPage::loadFinished, [this] { ++loads; });
    launchDetached(window.navigator()->push(page, QStringLiteral("stocks")));
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));

    // Riz 3 / minimum 0 and Savon 12 / 5 are available; Sel 0 / "5,0" is to watch.
    const std::pair<const char*, bool> statuses[] = {{kRice, false}, {kSoap, false}, {kSalt, true}};
    for (const auto& [uuid, low] : statuses) {
        // The row is looked up by uuid, so the check of the statuses does not depend on how the
        // grid sorts its cards.
        const int row = rowOf(page, uuid);
        ASSERT_GE(row, 0);
        EXPECT_EQ(StocksPageLists::isLow(page->grid()->items()->item(row)), low) << uuid;
    }
    EXPECT_EQ(page->movements()->countLabel()->text(), "2 operations visibles localement.");
    EXPECT_EQ(page->movements()->tiles().size(), 2);
    EXPECT_TRUE(page->frame()->isOnline());
    EXPECT_TRUE(page->banner()->isHidden());
    // The header highlights this screen, not the one it was opened from.
    EXPECT_EQ(page->frame()->selectedRoute(), std::optional<QString>("stocks"));
}

// An empty cache: the initial loader, then the empty states, zero figures and
// everything that needs a product disabled.
TEST_F(StocksPageTest, EmptyCacheGivesLoaderThenEmptyStates)
{
    auto* page = new StocksPage(countingSources());
    // With nothing cached the page is loading from its construction, before it is pushed and
    // before the event loop has run.
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(page->stockBody()->currentIndex(), 0);
    EXPECT_TRUE(page->header()->isLoading());
    EXPECT_FALSE(page->header()->refreshButton()->isEnabled());
    QObject::connect(page, &StocksPage::loadFinished, [this] { ++loads; });
    launchDetached(window.navigator()->push(page, QStringLiteral("stocks")));
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));

    EXPECT_FALSE(page->isLoading());
    EXPECT_FALSE(page->header()->isLoading());
    EXPECT_EQ(page->stockBody()->currentWidget(), page->emptyStock());
    EXPECT_EQ(page->emptyStock()->title(), "Aucun stock disponible");
    EXPECT_EQ(page->emptyStock()->message(), "Creez un produit puis ajoutez une entree de stock.");
    EXPECT_EQ(page->emptyStock()->actionButton()->text(), "Creer un produit");
    // isVisible() takes the whole chain of parents into account, so this holds only because the
    // page is now in a shown window.
    EXPECT_TRUE(page->movements()->emptyCard()->isVisible());
    EXPECT_EQ(page->movements()->emptyCard()->title(), "Aucun mouvement");
    EXPECT_EQ(page->summary()->values(), (QStringList{"0", "0", "0", "0"}));
    EXPECT_EQ(page->movements()->countLabel()->text(), "0 operation visible localement.");
    for (StockMovementCard* c : {page->entreeCard(), page->ajustementCard()}) {
        EXPECT_FALSE(c->productField()->isEnabled());
        EXPECT_FALSE(c->submitButton()->isEnabled());
    }
    EXPECT_FALSE(page->entreeProduitUuid().has_value());
    // Enter in a field still asks; the refusal comes before anything else.
    page->entreeCard()->quantityField()->setText(QStringLiteral("3"));
    // The button is disabled, which leaves the Return key as the way to submit. The handler
    // therefore has to check the product itself and cannot count on the button's state.
    QTest::keyClick(page->entreeCard()->quantityField()->edit(), Qt::Key_Return);
    flushEvents();
    ASSERT_FALSE(toasts().isEmpty());
    EXPECT_EQ(toasts().last(), "Choisissez dabord un produit.");
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_TRUE(movementPayloads().empty());
}

// 25 movements: the plural count, 20 tiles, and "Masquer"/"Afficher".
TEST_F(StocksPageTest, RecentMovementsShowTwentyTiles)
{
    // Stock 0 writes no opening movement, so the 25 entries below are the only ones.
    addProduct(kSoap, "Savon", "0", 0);
    // One entry a minute from 08:00, so the last one, i = 24, is dated 08:24 and carries BL-24.
    // Those are the values expected on the first tile.
    for (int i = 0; i < 25; ++i) {
        Json entry = {{"type", "ENTREE"},
                      {"quantite", 1},
                      {"produit_uuid", kSoap},
                      {"mouvement_uuid", "m-" + std::to_string(i)},
                      {"reference", "BL-" + std::to_string(i)},
                      {"date_mouvement", QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(60 * i).toString(Qt::ISODate).toStdString()}};
        awaitTask(StockRepository::instance().createMovement(entry, false));
    }
    awaitTask(CacheWarmup::warmCaches());
    StocksPage* page = open();
    StockMovementsSection* section = page->movements();
    EXPECT_EQ(section->countLabel()->text(), "25 operations visibles localement.");
    // The figure counts all 25 movements; only the tiles are limited to 20.
    EXPECT_EQ(page->summary()->values().at(3), "25");
    const QList<QWidget*> tiles = section->tiles();
    ASSERT_EQ(tiles.size(), 20);
    // Newest first.
    EXPECT_TRUE(tiles.first()->findChildren<QLabel*>().size() > 0);
    // Collects the chips by object name, so other labels of a tile, such as the quantity, stay out
    // of the comparison.
    const auto chips = [](QWidget* tile) {
        QStringList out;
        for (QLabel* chip : tile->findChildren<QLabel*>(QStringLiteral("movementChip")))
            out << chip->text();
        return out;
    };
    // The entries were written without before and after quantities, and the chip then shows 0 for
    // both.
    EXPECT_EQ(chips(tiles.first()), (QStringList{"Entree", "01/01/2026 08:24", "BL-24", "Avant 0  Apres 0"}));
    EXPECT_EQ(tiles.first()->findChild<QLabel*>(QStringLiteral("movementQuantity"))->text(), "+1");

    EXPECT_EQ(section->toggleButton()->text(), "Masquer");
    EXPECT_TRUE(tiles.first()->isVisible());
    section->toggleButton()->click();
    EXPECT_EQ(section->toggleButton()->text(), "Afficher");
    EXPECT_FALSE(tiles.first()->isVisible());
    // Hiding the tiles must not look like having no movements, so the empty card stays hidden as
    // well.
    EXPECT_FALSE(section->emptyCard()->isVisible());
    section->toggleButton()->click();
    EXPECT_EQ(section->toggleButton()->text(), "Masquer");
    EXPECT_TRUE(tiles.first()->isVisible());
}

// Loads are spaced by 600 ms from the end of the previous one; a request in
// between (button, F5, data-changed) is dropped, not queued.
TEST_F(StocksPageTest, LoadsSpacedBy600Ms)
{
    standardShop();
    StocksPage* page = open();
    // One millisecond short of the spacing. The button and the broadcast are both tried, and both
    // have to be dropped.
    clock.advance(std::chrono::milliseconds(599));
    page->header()->refreshButton()->click();
    emit DataChangedBroadcast::instance().dataChanged();
    flushEvents();
    EXPECT_EQ(loads, 1);
    // Now 600 ms have passed. The count then goes to 2 and not beyond, which shows that the two
    // dropped requests were not kept for later.
    clock.advance(std::chrono::milliseconds(1));
    page->header()->refreshButton()->click();
    // Checked without turning the event loop: a load asked for by the button has finished by the
    // time click() returns. The broadcast below gets a flushEvents() before its check.
    EXPECT_EQ(loads, 2);
    nextLoadWindow();
    emit DataChangedBroadcast::instance().dataChanged();
    flushEvents();
    EXPECT_EQ(loads, 3);
    nextLoadWindow();
    // The key goes to the grid, so this also covers F5 while a child of the page, not the page
    // itself, has the focus.
    page->activateWindow();
    page->grid()->setFocus();
    QTest::keyClick(page->grid(), Qt::Key_F5);
    EXPECT_EQ(loads, 4);
    // The spacing is elapsed time: a system clock set back an hour does not hold loads back.
    clock.setNow(clock.now().addSecs(-3600));
    nextLoadWindow();
    page->header()->refreshButton()->click();
    EXPECT_EQ(loads, 5);
}

// A failed load keeps the snapshot, shows the banner and sets the frame
// offline; the next good load takes both away.
TEST_F(StocksPageTest, FailedThenGoodLoad)
{
    standardShop();
    StocksPage* page = open();
    // Kept to check that the failed load leaves the same snapshot in place and does not swap in an
    // empty one.
    const auto shown = page->stockData();
    // Set after open(), because the hydration and the first load made there would have used the
    // failure up. A single failure also leaves the second load below to succeed.
    failReads = 1;
    nextLoadWindow();
    page->loadStockData(false);
    EXPECT_FALSE(page->banner()->isHidden());
    EXPECT_EQ(page->loadError(), std::optional<QString>(StocksPage::kLoadError));
    EXPECT_FALSE(page->lastLoadOk());
    EXPECT_FALSE(page->frame()->isOnline());
    EXPECT_EQ(page->stockData(), shown);
    EXPECT_EQ(page->stockBody()->currentWidget(), page->grid());

    nextLoadWindow();
    page->loadStockData(false);
    EXPECT_TRUE(page->banner()->isHidden());
    EXPECT_TRUE(page->lastLoadOk());
    EXPECT_TRUE(page->frame()->isOnline());
}

// A failing first load ends the loader and shows the banner over the empty states.
TEST_F(StocksPageTest, FailedFirstLoadEndsTheLoader)
{
    failReads = 2; // the hydration at creation and the first load
    // The first exception is thrown while the page is being constructed and must not escape the
    // constructor. The second hits the load, which still has to emit loadFinished, or the wait in
    // open() fails.
    StocksPage* page = open();
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->stockBody()->currentWidget(), page->emptyStock());
    EXPECT_FALSE(page->banner()->isHidden());
}

// Cache changes are taken at once, without spacing; a change leaving
// everything empty does not clear the screen, the next load does.
TEST_F(StocksPageTest, HydrationFollowsTheCache)
{
    standardShop();
    StocksPage* page = open();
    MemoryCacheService& cache = MemoryCacheService::instance();
    Json entry = {{"type", "ENTREE"}, {"quantite", 4}, {"produit_uuid", kRice}, {"mouvement_uuid", "extra"},
                  {"date_mouvement", "2026-02-01T08:00:00"}};
    awaitTask(StockRepository::instance().createMovement(entry, false));
    awaitTask(CacheWarmup::warmCaches());
    // Still one load: the new quantity, 3 + 4 = 7, and the new total, 15 + 4 = 19, reached the
    // page through the cache change alone.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(quantityOf(page, kRice), 7);
    EXPECT_EQ(page->summary()->values().at(1), "19");

    // An emptied cache is a change like the others, but the page keeps its two products. Only the
    // load that follows is believed when it says there is nothing.
    cache.clearAll();
    EXPECT_EQ(page->summary()->values().at(0), "2");
    nextLoadWindow();
    page->loadStockData(false);
    EXPECT_EQ(page->summary()->values().at(0), "0");
    EXPECT_EQ(page->stockBody()->currentWidget(), page->emptyStock());
}

// Entry refusals come as warnings before any call; "2,5" records 2.5, the card
// rises by 2.5, the fields are emptied and the product stays chosen.
TEST_F(StocksPageTest, StockEntry)
{
    // Without a network the entry is still accepted and written locally, and the user gets the
    // same success card.
    setOffline();
    standardShop();
    StocksPage* page = open();
    StockMovementCard* entree = page->entreeCard();
    entree->productField()->setCurrentIndex(1);
    // QComboBox emits activated() only for a user's choice, not for setCurrentIndex(), so the
    // signal is sent by hand. Without it the page would keep Riz.
    emit entree->productField()->activated(1);
    ASSERT_EQ(page->entreeProduitUuid(), std::optional<QString>(kSoap));
    // "nan" and "inf" are here because number parsers often accept them, and a lone comma because
    // the comma is a decimal separator in this field.
    for (const char* text : {"", "0", "-2", "abc", "nan", "inf", " , "}) {
        SCOPED_TRACE(text);
        entree->quantityField()->setText(QString::fromLatin1(text));
        entree->submitButton()->click();
        flushEvents();
        EXPECT_EQ(toasts().last(), "Entrez une quantite superieure a zero.");
        EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    }
    EXPECT_TRUE(movementPayloads().empty());

    // Covers three rules at once: spaces around the quantity and the reference are removed, the
    // comma is read as a decimal point, and a reason made of blanks is replaced by the default
    // text.
    entree->quantityField()->setText(QStringLiteral(" 2,5 "));
    entree->referenceField()->setText(QStringLiteral("  BL-9 "));
    entree->motifField()->setText(QStringLiteral("   "));
    // The clock has not moved since the first load, so a reload asked for after the write would
    // fall within the 600 ms and be dropped.
    nextLoadWindow();
    entree->submitButton()->click();
    ASSERT_TRUE(waitUntil([] { return card() == "Stock augmente."; }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    const std::vector<Json> written = movementPayloads();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].at("quantite"), 2.5);
    EXPECT_EQ(written[0].at("reference"), "BL-9");
    EXPECT_EQ(written[0].at("motif"), "Entree manuelle de stock");
    EXPECT_EQ(written[0].at("produit_uuid"), kSoap);
    // The entry shows at once, without waiting for the full rebuild's quiet window.
    settleDataChanged();
    // 12 + 2.5 = 14.5. These values are exact in binary, so comparing doubles with == is sound
    // here.
    ASSERT_TRUE(waitUntil([&] { return quantityOf(page, kSoap) == 14.5; }));
    for (FormTextField* field : {entree->quantityField(), entree->dateField(), entree->referenceField(), entree->motifField()})
        EXPECT_TRUE(field->text().isEmpty());
    // Only the typed fields are emptied; keeping the product lets the user record several entries
    // for it in a row.
    EXPECT_EQ(page->entreeProduitUuid(), std::optional<QString>(kSoap));
    EXPECT_EQ(entree->productField()->currentText(), "Savon  C-Savon");
}

// Adjustment refusals; a count of 0 is recorded and the card shows 0.
TEST_F(StocksPageTest, StockAdjustmentToZero)
{
    setOffline();
    standardShop();
    StocksPage* page = open();
    StockMovementCard* ajustement = page->ajustementCard();
    // "0" is missing from this list on purpose: an entry of 0 is refused, but an adjustment gives
    // the counted quantity, and a count of 0 is valid.
    for (const char* text : {"", "-1", "abc", "nan"}) {
        SCOPED_TRACE(text);
        ajustement->quantityField()->setText(QString::fromLatin1(text));
        ajustement->submitButton()->click();
        flushEvents();
        EXPECT_EQ(toasts().last(), "Entrez la quantite reelle.");
    }
    EXPECT_TRUE(movementPayloads().empty());
    ajustement->quantityField()->setText(QStringLiteral("0"));
    nextLoadWindow();
    ajustement->submitButton()->click();
    ASSERT_TRUE(waitUntil([] { return card() == "Stock ajuste."; }));
    const std::vector<Json> written = movementPayloads();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].at("type"), "AJUSTEMENT");
    EXPECT_EQ(written[0].at("quantite"), 0.0);
    settleDataChanged();
    // The adjustment replaces the 3 units of Riz instead of being added to them; added, it would
    // leave 3.
    ASSERT_TRUE(waitUntil([&] { return quantityOf(page, kRice) == 0; }));
    EXPECT_TRUE(ajustement->quantityField()->text().isEmpty());
    EXPECT_EQ(page->ajustementProduitUuid(), std::optional<QString>(kRice));
}

// The date, then the time: a dismissed time gives the day at 00:00, a picked
// one its hour and minute; a dismissed date changes nothing. The chosen date
// is sent and forgotten after the success.
TEST_F(StocksPageTest, DateAndTimeChoice)
{
    setOffline();
    standardShop();
    StocksPage* page = open();
    StockMovementCard* entree = page->entreeCard();
    QTest::mouseClick(entree->dateField()->edit(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return testsupport::openDatePicker() != nullptr; }));
    // Nothing is chosen yet, so the picker starts on the day of the fake clock.
    EXPECT_EQ(testsupport::datePickerCalendar()->selectedDate(), QDate(2026, 3, 2));
    EXPECT_EQ(testsupport::datePickerCalendar()->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(testsupport::datePickerCalendar()->maximumDate(), QDate(2100, 1, 1));
    ASSERT_TRUE(testsupport::answerDatePicker(QStringLiteral("OK"), QDate(2026, 2, 10)));
    ASSERT_TRUE(waitUntil([] { return testsupport::openTimePicker() != nullptr; }));
    // Cancelling the time does not cancel the date already accepted: the day is kept at midnight.
    ASSERT_TRUE(testsupport::answerTimePicker(QStringLiteral("Annuler")));
    ASSERT_TRUE(waitUntil([&] { return page->entreeDate().has_value(); }));
    EXPECT_EQ(*page->entreeDate(), QDateTime(QDate(2026, 2, 10), QTime(0, 0)));
    EXPECT_EQ(entree->dateField()->text(), "10/02/2026 00:00");

    // Again from the chosen day: the time picked this time; then a dismissed date keeps it.
    launchDetached(page->chooseEntreeDate());
    ASSERT_TRUE(waitUntil([] { return testsupport::openDatePicker() != nullptr; }));
    // The second opening starts from the day chosen before, not from today.
    EXPECT_EQ(testsupport::datePickerCalendar()->selectedDate(), QDate(2026, 2, 10));
    ASSERT_TRUE(testsupport::answerDatePicker(QStringLiteral("OK"), QDate(2026, 2, 11)));
    ASSERT_TRUE(waitUntil([] { return testsupport::openTimePicker() != nullptr; }));
    // The seconds are dropped on the way: 16:45:30 is stored as 16:45.
    ASSERT_TRUE(testsupport::answerTimePicker(QStringLiteral("OK"), QTime(16, 45, 30)));
    ASSERT_TRUE(waitUntil([&] { return page->entreeDate() == QDateTime(QDate(2026, 2, 11), QTime(16, 45)); }));
    launchDetached(page->chooseEntreeDate());
    ASSERT_TRUE(waitUntil([] { return testsupport::openDatePicker() != nullptr; }));
    ASSERT_TRUE(testsupport::answerDatePicker(QStringLiteral("Annuler")));
    flushEvents();
    // A dismissed date ends the choice there; the time picker does not follow and the earlier date
    // and time remain.
    EXPECT_EQ(testsupport::openTimePicker(), nullptr);
    EXPECT_EQ(entree->dateField()->text(), "11/02/2026 16:45");

    entree->quantityField()->setText(QStringLiteral("1"));
    nextLoadWindow();
    entree->submitButton()->click();
    ASSERT_TRUE(waitUntil([] { return card() == "Stock augmente."; }));
    // Sent as local time with milliseconds and without an offset, so the text matches what the
    // user picked.
    EXPECT_EQ(movementPayloads().at(0).at("date_mouvement"), "2026-02-11T16:45:00.000");
    // Forgotten along with the field's text, or the next entry would silently reuse this date.
    EXPECT_FALSE(page->entreeDate().has_value());
    EXPECT_TRUE(entree->dateField()->text().isEmpty());
}

// A server refusal: the loader closes, the error display shows, every field
// stays, and the movement kept on the device shows after the reload.
TEST_F(StocksPageTest, ServerRefusalShowsErrorAndReloads)
{
    standardShop();
    // This test does not go offline, so the entry is sent and meets this scripted refusal. The
    // reply must be scripted before the form is submitted.
    server.script("POST", fr::kStockEntreePath, fr::refused(200, "Produit archive"));
    StocksPage* page = open();
    StockMovementCard* entree = page->entreeCard();
    entree->quantityField()->setText(QStringLiteral("4"));
    entree->referenceField()->setText(QStringLiteral("BL-1"));
    nextLoadWindow();
    entree->submitButton()->click();
    ASSERT_TRUE(waitUntil([] {
        return AppFeedbackService::instance().currentCard() != nullptr &&
            AppFeedbackService::instance().currentCard()->type() == FeedbackType::error;
    }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    // After a refusal the input stays, unlike after a success, so the user can correct it and try
    // again.
    EXPECT_EQ(entree->quantityField()->text(), "4");
    EXPECT_EQ(entree->referenceField()->text(), "BL-1");
    // The refused movement is still in the local store, which is why the quantity below becomes 3
    // + 4 = 7 and the movement count 2 + 1 = 3.
    ASSERT_EQ(movementPayloads().size(), 1u);
    // Goes past the rebuild's 30 s of quiet, where the success tests only wait for the
    // data-changed signal.
    settleRebuild();
    ASSERT_TRUE(waitUntil([&] { return quantityOf(page, kRice) == 7; }));
    EXPECT_EQ(page->summary()->values().at(3), "3");
}

// While the service works the loader says what is recorded; the screen
// closed meanwhile: nothing is touched afterwards.
TEST_F(StocksPageTest, ClosedDuringCallTouchesNothing)
{
    standardShop();
    struct Case {
        bool entree;
        const char* loader;
    };
    for (const Case& c : {Case{true, "Enregistrement de lentree..."}, Case{false, "Enregistrement de lajustement..."}}) {
        SCOPED_TRACE(c.loader);
        testsupport::TaskGate gate;
        int calls = 0;
        StocksPage::Sources s = countingSources();
        // Stands in for the stock service and stays suspended at the gate, which gives the test
        // time to close the page. After the gate the coroutine uses none of its captures, so its
        // end does not depend on them.
        const StocksPage::Record held = [&](std::optional<QDateTime>, QString, QString, QString, double) -> QCoro::Task<bool> {
            ++calls;
            co_await gate.pass();
            co_return true;
        };
        (c.entree ? s.entree : s.ajustement) = held;
        // open() waits for the count to be exactly 1, and the second pass would otherwise start
        // from the count left by the first.
        loads = 0;
        StocksPage* page = open(s);
        gate.close();
        StockMovementCard* card = c.entree ? page->entreeCard() : page->ajustementCard();
        card->quantityField()->setText(QStringLiteral("1"));
        card->submitButton()->click();
        ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
        ASSERT_TRUE(MessageLoaderService::instance().isShowing());
        EXPECT_EQ(MessageLoaderService::instance().entry()->shownMessage(), c.loader);
        window.navigator()->pop();
        ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));
        flushEvents();
        // Taken once the page has gone and the events have settled, so any read after this point
        // would come from the code that resumes after the call.
        const int readsBefore = snapshotReads;
        gate.release();
        flushEvents();
        // The loader has to close even though the page that opened it is gone, or it would keep
        // covering the window.
        EXPECT_FALSE(MessageLoaderService::instance().isShowing());
        // The qualified name is needed because the local variable `card` hides the helper. The
        // held call returned true, so a page still open would have announced a success here.
        EXPECT_EQ(StocksPageTest::card(), QString());
        EXPECT_EQ(snapshotReads, readsBefore);
    }
}

// Keyboard only: the product chosen with the arrows, the quantity typed, Tab
// to the button and Enter.
TEST_F(StocksPageTest, EntryWithTheKeyboard)
{
    setOffline();
    standardShop();
    StocksPage* page = open();
    StockMovementCard* entree = page->entreeCard();
    QComboBox* product = entree->productField();
    product->setFocus(Qt::TabFocusReason);
    // Down moves the combo from Riz to Savon as a real user choice, so no signal has to be emitted
    // by hand.
    QTest::keyClick(product, Qt::Key_Down);
    EXPECT_EQ(page->entreeProduitUuid(), std::optional<QString>(kSoap));
    // Keys go to whatever has the focus at that moment, so a wrong tab order shows up in the test
    // as it would for a user.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), entree->quantityField()->edit());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("3"));
    // Stops as soon as the button has the focus. Three fields may lie between the quantity and the
    // button, so four tabs are enough, and the limit ends the loop if the button is never reached.
    for (int i = 0; i < 4 && QApplication::focusWidget() != entree->submitButton(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), entree->submitButton());
    nextLoadWindow();
    QTest::keyClick(entree->submitButton(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([] { return card() == "Stock augmente."; }));
    EXPECT_EQ(movementPayloads().at(0).at("quantite"), 3.0);
    EXPECT_EQ(movementPayloads().at(0).at("produit_uuid"), kSoap);
}

// "Nouveau produit" and "Creer un produit" open the product form and reload
// only when it closes with true; a card opens the detail of its product.
TEST_F(StocksPageTest, ProductFormAndDetail)
{
    standardShop();
    StocksPage* page = open();
    NavigationStack* stack = window.navigator();
    // The form's answer and the total loads expected after it. The text "true" would convert to a
    // true bool, but only a real bool counts, so the total stays at 1 until the last case.
    const std::pair<QVariant, int> answers[] = {{QVariant(), 1}, {QVariant(QStringLiteral("true")), 1}, {QVariant(true), 2}};
    for (const auto& [answer, expectedLoads] : answers) {
        // Opens the load window before each answer, so an unchanged count means that the page did
        // not ask, not that the spacing dropped its request.
        nextLoadWindow();
        page->header()->createButton()->click();
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitCreatePage*>(stack->currentPage()) != nullptr; }));
        EXPECT_FALSE(qobject_cast<ProduitCreatePage*>(stack->currentPage())->isEditing());
        stack->pop(answer);
        ASSERT_TRUE(waitUntil([&] { return stack->currentPage() == page; }));
        flushEvents();
        EXPECT_EQ(loads, expectedLoads) << answer.toString().toStdString();
    }

    const int row = rowOf(page, kSoap);
    page->grid()->setCurrentIndex(page->grid()->items()->index(row));
    QTest::keyClick(page->grid(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitDetailPage*>(stack->currentPage()) != nullptr; }));
    EXPECT_EQ(qobject_cast<ProduitDetailPage*>(stack->currentPage())->produit().produitUuid(), kSoap);
    stack->pop(true);
    ASSERT_TRUE(waitUntil([&] { return stack->currentPage() == page; }));
    flushEvents();
    EXPECT_EQ(loads, 2);
}

// Widths: figures 4/2/1 per row at 900/620, cards side by side from 860,
// fields paired from 560, the grid 4/3/2/1 at 1100/820/560.
TEST_F(StocksPageTest, ResponsiveWidths)
{
    const std::pair<int, int> figures[] = {{900, 4}, {899, 2}, {620, 2}, {619, 1}};
    // Each page is a temporary that lives until the end of the statement, so the pointers taken
    // from it must not be kept beyond it.
    for (const auto& [width, columns] : figures)
        EXPECT_EQ(StocksPage(countingSources()).summary()->grid()->columnsFor(width), columns) << width;
    StocksPage page(countingSources());
    // columnsFor() is given the width, so the limits can be checked on both sides, 860 against
    // 859, without showing or resizing the page.
    EXPECT_EQ(page.quickActions()->columnsFor(860), 2);
    EXPECT_EQ(page.quickActions()->columnsFor(859), 1);
    const auto* pair = page.entreeCard()->findChild<TieredGrid*>();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->columnsFor(560), 2);
    EXPECT_EQ(pair->columnsFor(559), 1);
    const std::pair<int, int> grid[] = {{1100, 4}, {1099, 3}, {820, 3}, {819, 2}, {560, 2}, {559, 1}};
    for (const auto& [width, columns] : grid)
        EXPECT_EQ(StockGridView::columnsFor(width), columns) << width;
}

// A chosen product that leaves the offered list (merged into a copy with a
// server id, or gone) gives way to the first offered product by name; a choice
// still offered stays.
TEST_F(StocksPageTest, ChoicesFollowTheOfferedProducts)
{
    // Builds a product directly, without the tables. In these lists id 0 marks a product that has
    // no server id yet.
    const auto product = [](const char* uuid, const char* nom, std::int64_t id) {
        Produit::Fields fields;
        fields.produitUuid = uuid;
        fields.nom = nom;
        fields.code = std::string("C-") + nom;
        fields.id = id;
        return Produit(fields);
    };
    auto current = std::make_shared<StockData>();
    current->produits = {product(kSoap, "Savon", 0), product(kRice, "Riz", 3)};
    StocksPage::Sources s = countingSources();
    // `current` is captured by reference, so assigning another StockData to it below changes what
    // the next hydration reads.
    s.snapshot = [&current] { return std::shared_ptr<const StockData>(current); };
    StocksPage* page = open(s);
    // Index 1 is Savon although it comes first in the vector, because the combo is sorted by name.
    page->entreeCard()->productField()->setCurrentIndex(1);
    emit page->entreeCard()->productField()->activated(1);
    page->ajustementCard()->productField()->setCurrentIndex(0);
    emit page->ajustementCard()->productField()->activated(0);
    ASSERT_EQ(page->entreeProduitUuid(), std::optional<QString>(kSoap));

    // The same soap comes back from the server under another uuid: one soap is offered, the server's.
    auto merged = std::make_shared<StockData>();
    // "Savon" and "SAVON" differ only in case and count as one product. The copy with id 9 wins
    // over the one with id 0, so two of the three products are offered.
    merged->produits = {product(kSoap, "Savon", 0), product(kRice, "Riz", 3), product(kSalt, "SAVON", 9)};
    current = merged;
    // Called directly because `current` is a local of the test and changing it sends no cache
    // signal. A hydration is not held back by the load spacing either.
    page->hydrateFromMemory();
    EXPECT_EQ(page->entreeCard()->productField()->count(), 2);
    // The choice does not follow the soap to its new uuid: kSoap is no longer offered, so the
    // entry card falls back to Riz, the first by name.
    EXPECT_EQ(page->entreeProduitUuid(), std::optional<QString>(kRice));
    // This card had Riz chosen, which is still offered, so its choice is kept and not reset.
    EXPECT_EQ(page->ajustementProduitUuid(), std::optional<QString>(kRice));
    EXPECT_EQ(page->entreeCard()->productField()->currentText(), "Riz  C-Riz");

    page->entreeCard()->productField()->setCurrentIndex(1);
    emit page->entreeCard()->productField()->activated(1);
    // The soap at index 1 now carries the uuid of the server's copy.
    EXPECT_EQ(page->entreeProduitUuid(), std::optional<QString>(kSalt));
    auto gone = std::make_shared<StockData>();
    // The other way to lose a choice: the chosen product disappears with no copy to replace it,
    // and the fallback is the same.
    gone->produits = {product(kRice, "Riz", 3)};
    current = gone;
    page->hydrateFromMemory();
    EXPECT_EQ(page->entreeProduitUuid(), std::optional<QString>(kRice));
}
