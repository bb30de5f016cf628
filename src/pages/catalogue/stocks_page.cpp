/*
 * Runs the stock screen: it reads snapshots, derives lists from them, and lets the user record
 * entries and corrections. Snapshots arrive through loadStockData, which handles loading and
 * errors, or through hydrateFromMemory, which quietly takes what the cache holds. Both pass by
 * takeSnapshot and then applyState, which pushes the members into the child widgets. User actions
 * run as detached coroutines that may outlive the page, so they check a QPointer after a wait
 * before touching it again. Data access goes through the Sources functions given to the
 * constructor.
 */
#include "pages/catalogue/stocks_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "core/utils/product_id_utils.h"
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produit_detail_page.h"
#include "pages/catalogue/stock_grid_view.h"
#include "pages/catalogue/stock_items_model.h"
#include "pages/catalogue/stock_movement_card.h"
#include "pages/catalogue/stock_movements_section.h"
#include "pages/catalogue/stock_page_header.h"
#include "pages/catalogue/stock_palette.h"
#include "pages/catalogue/stock_summary_cards.h"
#include "services/stock_service.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/date_picker.h"
#include "widgets/empty_state_card.h"
#include "widgets/frameless_scroll.h"
#include "widgets/initial_loader.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/loader_guard.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/page_shortcut.h"
#include "widgets/rounded_panel.h"
#include "widgets/screen_frame.h"
#include "widgets/tiered_grid.h"
#include "widgets/time_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// True as soon as one of the three lists has an entry; hydrateFromMemory uses it to tell a filled
// cache from an empty one.
bool holdsAnything(const StockData& data)
{
    return !data.stocks.empty() || !data.produits.empty() || !data.mouvements.empty();
}

// Trimmed; an empty text is no value (the service then uses its default).
QString emptyToNull(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : trimmed;
}

QWidget* sectionTitle(const QString& title, const QString& text, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = titleBlock(title, 17, text, 0.65, 2, block);
    column->setContentsMargins(0, 6, 0, 0);
    block->setLayout(column);
    return block;
}

// The range of days offered when dating a movement.
const QDate kFirstPickableDay(2000, 1, 1);
const QDate kLastPickableDay(2100, 1, 1);

} // namespace

StocksPage::Sources StocksPage::Sources::defaults()
{
    Sources s;
    // The facade's picture itself, shared: a reload with nothing new copies
    // nothing and the screen's derived lists stay memoised.
    s.snapshot = [] { return StockFacade::getStockData(); };
    // The arguments are taken by value, so the coroutine keeps its own copies while it is
    // suspended. The temporary StockService lives until the co_await in the same expression has
    // finished.
    s.entree = [](std::optional<QDateTime> date, QString motif, QString uuid, QString reference,
                  double quantite) -> QCoro::Task<bool> {
        co_return co_await StockService().recordStockEntree(std::move(date), std::move(motif), std::move(uuid),
                                                            std::move(reference), quantite);
    };
    s.ajustement = [](std::optional<QDateTime> date, QString motif, QString uuid, QString reference,
                      double quantite) -> QCoro::Task<bool> {
        co_return co_await StockService().recordStockAjustement(std::move(date), std::move(motif), std::move(uuid),
                                                                std::move(reference), quantite);
    };
    return s;
}

// The order matters. Memory is read first, so the page can open with data; the content is built
// before applyState, which uses its widgets; and `initial` is worked out after the hydration, so
// the loader is asked for only when memory gave nothing.
StocksPage::StocksPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("stocksPage"));
    hydrateFromMemory();
    m_frame = installScreenFrame(this, buildContent(), QStringLiteral("Stock"), QStringLiteral("stocks"), m_lastLoadOk);
    applyState();

    // Connections made with this page as context end with it.
    MemoryCacheService& cache = MemoryCacheService::instance();
    // The casts give the three notifiers one common type to loop over. A change in one of them
    // re-reads the whole snapshot.
    for (ListNotifierSignal* notifier : {static_cast<ListNotifierSignal*>(&cache.stocksNotifier),
                                         static_cast<ListNotifierSignal*>(&cache.produitsNotifier),
                                         static_cast<ListNotifierSignal*>(&cache.mouvementsNotifier)})
        connect(notifier, &ListNotifierSignal::changed, this, &StocksPage::hydrateFromMemory);
    const bool initial = !m_hasSnapshot;
    // A zero timer runs the first load from the event loop, after the constructor has returned, so
    // the creator can still connect to loadFinished.
    QTimer::singleShot(0, this, [this, initial] { loadStockData(initial); });
    connect(&DataChangedBroadcast::instance(), &DataChangedBroadcast::dataChanged, this,
            [this] { loadStockData(false); });

    addPageShortcut(this, QKeySequence(Qt::Key_F5), [this] { loadStockData(false); });
}

StocksPage::~StocksPage() = default;

// Creates the widgets that applyState fills and wires their signals, but puts no data in them.
// Actions that wait for a dialog, a page or the service are coroutines, started with
// launchDetached because a signal has nobody to await them.
QWidget* StocksPage::buildContent()
{
    auto* scroll = framelessScroll(nullptr, QStringLiteral("stockScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("stockContent"));
    auto* column = columnLayout(content, {14, 14, 14, 14}, 14);

    m_header = new StockPageHeader(content);
    connect(m_header, &StockPageHeader::refreshRequested, this, [this] { loadStockData(false); });
    connect(m_header, &StockPageHeader::createRequested, this, [this] { launchDetached(openCreateProduct()); });
    column->addWidget(m_header);
    m_summary = new StockSummaryCards(content);
    column->addWidget(m_summary);
    m_banner = buildBanner();
    column->addWidget(m_banner);

    m_entreeCard = new StockMovementCard(
        {QStringLiteral("entree"), StockPalette::green, LineIcon::plus, QStringLiteral("Entree de stock"),
         QStringLiteral("Ajoutez une quantite recue ou disponible."), QStringLiteral("Quantite"),
         QStringLiteral("Bon, facture..."), QStringLiteral("Achat, reapprovisionnement..."), LineIcon::plus,
         QStringLiteral("Ajouter au stock"), false});
    m_ajustementCard = new StockMovementCard(
        {QStringLiteral("ajustement"), StockPalette::orange, LineIcon::sliders, QStringLiteral("Ajustement"),
         QStringLiteral("Corrigez la quantite reelle apres verification."), QStringLiteral("Quantite reelle"),
         QStringLiteral("Inventaire..."), QStringLiteral("Comptage, correction..."), LineIcon::check,
         QStringLiteral("Corriger le stock"), true});
    // The page owns the selection: the card only reports the choice, and applyState hands it back
    // through showProduct. The two cards keep separate selections.
    connect(m_entreeCard, &StockMovementCard::productChosen, this, [this](const QString& uuid) {
        m_entreeProduitUuid = uuid;
        applyState();
    });
    connect(m_ajustementCard, &StockMovementCard::productChosen, this, [this](const QString& uuid) {
        m_ajustementProduitUuid = uuid;
        applyState();
    });
    // The card does not open the pickers itself; the page does, keeps the date and returns only
    // its text.
    connect(m_entreeCard, &StockMovementCard::dateRequested, this, [this] { launchDetached(chooseEntreeDate()); });
    connect(m_ajustementCard, &StockMovementCard::dateRequested, this, [this] { launchDetached(chooseAjustementDate()); });
    connect(m_entreeCard, &StockMovementCard::submitRequested, this, [this] { launchDetached(submitEntree()); });
    connect(m_ajustementCard, &StockMovementCard::submitRequested, this, [this] { launchDetached(submitAjustement()); });
    m_quickActions = new TieredGrid({{kQuickActionsSideBySideWidth, 2}}, 12, content);
    m_quickActions->setObjectName(QStringLiteral("stockQuickActions"));
    m_quickActions->addWidget(m_entreeCard);
    m_quickActions->addWidget(m_ajustementCard);
    column->addWidget(m_quickActions);

    column->addWidget(sectionTitle(QStringLiteral("Stock courant"),
                                   QStringLiteral("Chaque carte montre le stock disponible localement."), content));
    // The loader must be added first, since applyState reaches it by index 0. The grid and the
    // empty card are reached by pointer, so their order is free.
    m_stockBody = new QStackedWidget(content);
    m_stockBody->setObjectName(QStringLiteral("stockBody"));
    m_stockBody->addWidget(new InitialLoader(QStringLiteral("Chargement du stock...")));
    m_grid = new StockGridView;
    connect(m_grid, &StockGridView::cardActivated, this, [this](int row) { launchDetached(openProductDetail(row)); });
    m_stockBody->addWidget(m_grid);
    m_emptyStock = new EmptyStateCard;
    m_emptyStock->setObjectName(QStringLiteral("emptyStockCard"));
    m_emptyStock->setContent(lineIcon(LineIcon::box, ThemeColors::primary(this)), QStringLiteral("Aucun stock disponible"),
                             QStringLiteral("Creez un produit puis ajoutez une entree de stock."),
                             QStringLiteral("Creer un produit"));
    m_emptyStock->actionButton()->setIcon(lineIcon(LineIcon::plus, ThemeColors::onPrimary(this)));
    connect(m_emptyStock, &EmptyStateCard::actionTriggered, this, [this] { launchDetached(openCreateProduct()); });
    m_stockBody->addWidget(m_emptyStock);
    column->addWidget(m_stockBody);

    m_movements = new StockMovementsSection(content);
    column->addWidget(m_movements);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// The text is fixed here; whether m_loadError holds a value only decides in applyState if the
// banner shows. It starts hidden because nothing has failed yet.
QWidget* StocksPage::buildBanner()
{
    auto* banner = new RoundedPanel;
    banner->setObjectName(QStringLiteral("stockBanner"));
    banner->setRadius(14);
    const QColor color = StockPalette::orange;
    banner->setColors(ThemeColors::withOpacity(color, 0.10), ThemeColors::withOpacity(color, 0.35));
    auto* row = rowLayout(banner, {14, 12, 14, 12}, 12);
    row->addWidget(iconLabel(lineIcon(LineIcon::cloudOff, color), 22, color, banner), 0, Qt::AlignTop);
    row->addLayout(titleBlock(QStringLiteral("Stock local"), 14, QString::fromLatin1(kLoadError), 0.75, 2, banner), 1);
    banner->hide();
    return banner;
}

// The lists derived last, without computing anything. applyState dereferences the result even
// before a snapshot was taken, so it must not be null then either.
std::shared_ptr<const StocksPageLists::Derived> StocksPage::lists()
{
    return m_lists.last();
}

// Reads a new snapshot at once, without waiting. `initial` asks for the full loader, which appears
// only as long as there is no snapshot to show.
void StocksPage::loadStockData(bool initial)
{
    const qint64 now = Clock::instance().monotonicMs();
    // Refresh button, F5, broadcasts and saves all end here, so a call is dropped, not queued,
    // while a load runs or less than kLoadSpacingMs after the last one. A dropped call emits no
    // loadFinished.
    if (m_isRefreshing || (m_lastLoadAtMs && now - *m_lastLoadAtMs < kLoadSpacingMs))
        return;
    m_isRefreshing = true;
    m_lastLoadAtMs = now;
    // Tested again because a cache notifier may have filled the page between the constructor and
    // the timer. Later reloads leave m_isLoading alone, so the stock stays on screen.
    if (initial && !m_hasSnapshot)
        m_isLoading = true;
    m_loadError.reset();
    // Shows the loading state and removes the banner of an earlier failure before the source is
    // read.
    applyState();
    try {
        std::shared_ptr<const StockData> snapshot = m_sources.snapshot();
        // Set as soon as the source has answered; should takeSnapshot then throw, the catch block
        // sets it back to false.
        m_lastLoadOk = true;
        m_loadError.reset();
        m_isLoading = false;
        takeSnapshot(snapshot);
    } catch (const std::exception&) {
        // The banner tells it; the snapshot shown stays.
        m_lastLoadOk = false;
        m_loadError = QString::fromLatin1(kLoadError);
        m_isLoading = false;
    }
    m_isRefreshing = false;
    // Stamped a second time so that the spacing counts from the end of the load, whatever its
    // duration.
    m_lastLoadAtMs = Clock::instance().monotonicMs();
    applyState();
    // Emitted after success and failure alike, once the widgets show the outcome.
    emit loadFinished();
}

// Takes what memory holds without touching the error, the online state or the load spacing. It
// runs from the constructor and again at each cache change.
void StocksPage::hydrateFromMemory()
{
    try {
        std::shared_ptr<const StockData> snapshot = m_sources.snapshot();
        // An empty picture is ignored here, so m_hasSnapshot stays false and the first load may
        // still show the loader. It also means that a cache emptied later does not clear the
        // screen by this path.
        if (snapshot == nullptr || !holdsAnything(*snapshot))
            return;
        m_isLoading = false;
        takeSnapshot(snapshot);
    } catch (const std::exception&) {
        // A snapshot that cannot be read now changes nothing: the next load says it.
        return;
    }
    // In the constructor's call the frame and the widgets do not exist yet; applyState would
    // dereference them, and the constructor calls it itself later.
    if (m_frame != nullptr)
        applyState();
}

// Even an empty snapshot counts as one: after a load that finds nothing, the body shows the empty
// card instead of the loader. Deriving the lists through m_lists also makes them the ones lists()
// returns.
void StocksPage::takeSnapshot(const std::shared_ptr<const StockData>& snapshot)
{
    m_hasSnapshot = true;
    syncSelectionsWithProducts(m_lists.of(snapshot)->produits);
}

// Keeps a selection whose product is still offered, otherwise moves it to the first product. With
// products A and B and a selection of C, the card goes to A; with no products it becomes nullopt,
// which submit refuses. Each card is checked on its own.
void StocksPage::syncSelectionsWithProducts(const std::vector<Produit>& products)
{
    const std::optional<QString> fallback =
        products.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(products.front().produitUuid()));
    const auto offered = [&products](const std::optional<QString>& uuid) {
        if (!uuid)
            return false;
        const std::string wanted = uuid->toStdString();
        return std::any_of(products.begin(), products.end(),
                           [&wanted](const Produit& product) { return product.produitUuid() == wanted; });
    };
    if (!offered(m_entreeProduitUuid))
        m_entreeProduitUuid = fallback;
    if (!offered(m_ajustementProduitUuid))
        m_ajustementProduitUuid = fallback;
}

// The one place where state reaches the widgets, so call it after changing a member that is
// displayed. It may run often: the cheap settings are repeated each time, the costly lists only
// when they changed.
void StocksPage::applyState()
{
    const std::shared_ptr<const StocksPageLists::Derived> derived = lists();
    syncSelectionsWithProducts(derived->produits);
    m_frame->setOnline(m_lastLoadOk);
    m_header->setLoading(m_isLoading);
    m_banner->setVisible(m_loadError.has_value());
    m_summary->setFigures(derived->produits.size(), derived->totalQuantity, derived->lowCount, derived->movementCount);
    // Pointer comparison is enough because the derived lists are shared and constant. Without it,
    // choosing a product would refill both cards and lay out the grid again.
    if (derived != m_shownLists) {
        m_entreeCard->setProducts(derived->produits);
        m_ajustementCard->setProducts(derived->produits);
        m_grid->setLists(derived);
        m_movements->setLists(derived);
        m_shownLists = derived;
    }
    // Must follow setProducts, so that the card already knows the product it is told to show.
    m_entreeCard->showProduct(m_entreeProduitUuid);
    m_ajustementCard->showProduct(m_ajustementProduitUuid);
    // The loader shows only before the first snapshot. If that first load fails, m_isLoading is
    // false again and the empty card appears under the banner.
    if (m_isLoading && !m_hasSnapshot)
        m_stockBody->setCurrentIndex(0);
    else
        m_stockBody->setCurrentWidget(derived->stocks.empty() ? static_cast<QWidget*>(m_emptyStock) : m_grid);
}

// Accepts a decimal comma: "2,5" is parsed as "2.5". Text that is no number, infinities and NaN
// give nullopt; the sign is not judged here, since the limit differs between the two kinds of
// movement.
std::optional<double> StocksPage::readQuantity(const QString& text)
{
    QString normalized = text;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const std::optional<double> value = parseRealNumber(normalized.toStdString());
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Asks for the day, then the time, starting from `current` or from now. Cancelling the day gives
// nullopt; cancelling only the time keeps the day at 00:00.
QCoro::Task<std::optional<QDateTime>> StocksPage::pickDateTime(std::optional<QDateTime> current)
{
    QPointer<StocksPage> self(this);
    const QDateTime base = current.value_or(Clock::instance().now().toLocalTime());
    const QDate initialDay = base.date();
    const QDate first = kFirstPickableDay;
    const QDate last = kLastPickableDay;
    const std::optional<QDate> day = co_await DatePicker::pick(this, initialDay, first, last);
    if (!day)
        co_return std::nullopt;
    const QDateTime midnight(*day, QTime(0, 0));
    // The page may have been destroyed while the day picker was open, and `this` could then not
    // serve as the parent of the time picker. The day already chosen is still returned.
    if (!self)
        co_return midnight;
    // Seconds are dropped: 14:37:52 opens the picker at 14:37.
    const QTime initialTime(base.time().hour(), base.time().minute());
    const std::optional<QTime> time = co_await TimePicker::pick(this, initialTime);
    if (!time)
        co_return midnight;
    co_return QDateTime(*day, QTime(time->hour(), time->minute()));
}

QCoro::Task<> StocksPage::chooseEntreeDate()
{
    co_await chooseDate(true);
}

QCoro::Task<> StocksPage::chooseAjustementDate()
{
    co_await chooseDate(false);
}

// Shared by both cards; `entree` selects the date to start from, the member to write and the card
// to update.
QCoro::Task<> StocksPage::chooseDate(bool entree)
{
    QPointer<StocksPage> self(this);
    const std::optional<QDateTime> picked = co_await pickDateTime(entree ? m_entreeDate : m_ajustementDate);
    // Cancelling leaves the date chosen earlier, and its text, as they were.
    if (!self || !picked)
        co_return;
    (entree ? m_entreeDate : m_ajustementDate) = picked;
    (entree ? m_entreeCard : m_ajustementCard)->setDateText(StocksPageLists::formatDate(picked));
}

QCoro::Task<> StocksPage::submitEntree()
{
    co_await submit(true);
}

QCoro::Task<> StocksPage::submitAjustement()
{
    co_await submit(false);
}

// Checks the form, records the movement under a loader, then reloads. A refused form ends with a
// warning before anything is sent.
QCoro::Task<> StocksPage::submit(bool entree)
{
    QPointer<StocksPage> self(this);
    StockMovementCard* card = entree ? m_entreeCard : m_ajustementCard;
    // Copied before the wait, like the date and the texts below, so a selection changed meanwhile
    // cannot alter the movement being recorded.
    const std::optional<QString> uuid = entree ? m_entreeProduitUuid : m_ajustementProduitUuid;
    AppFeedbackService& feedback = AppFeedbackService::instance();
    if (!uuid || uuid->isEmpty()) {
        feedback.showToast(this, QStringLiteral("Choisissez dabord un produit."), FeedbackType::warning);
        co_return;
    }
    const std::optional<double> read = readQuantity(card->quantityText());
    // An unreadable entry counts as 0; an unreadable count is no count at all.
    if (entree && !(read.value_or(0) > 0)) {
        feedback.showToast(this, QStringLiteral("Entrez une quantite superieure a zero."), FeedbackType::warning);
        co_return;
    }
    // Zero is a valid count, since a shelf may be empty, while an entry of zero was refused above.
    // So "0" passes for a correction and "-1" does not.
    if (!entree && (!read || *read < 0)) {
        feedback.showToast(this, QStringLiteral("Entrez la quantite reelle."), FeedbackType::warning);
        co_return;
    }
    // `read` holds a value here: an unreadable entry became 0 and failed the first check, and an
    // unreadable count failed the second.
    const double quantity = *read;
    const std::optional<QDateTime> date = entree ? m_entreeDate : m_ajustementDate;
    const QString motif = emptyToNull(card->motifText());
    const QString reference = emptyToNull(card->referenceText());
    // A copy: the call's coroutine may outlive this page and its sources.
    const Record record = entree ? m_sources.entree : m_sources.ajustement;
    LoaderGuard loader(this, entree ? QStringLiteral("Enregistrement de lentree...")
                                    : QStringLiteral("Enregistrement de lajustement..."));
    try {
        QCoro::Task<bool> call = record(date, motif, *uuid, reference, quantity);
        co_await std::move(call);
        // Released before the page is checked, so the loader comes down on both paths and does not
        // cover the message that follows.
        loader.release();
        if (!self)
            co_return;
        feedback.showSuccess(this, entree ? QStringLiteral("Stock augmente.") : QStringLiteral("Stock ajuste."));
        // Fields and date are cleared only after success; on failure they stay filled in for
        // another try.
        card->clearFields();
        (entree ? m_entreeDate : m_ajustementDate).reset();
        loadStockData(false);
    } catch (const std::exception& error) {
        loader.release();
        if (!self)
            co_return;
        feedback.showError(this, error);
        // The movement may be on the device already (a server refusal keeps
        // it): show the stock as it is now before the user tries again.
        loadStockData(false);
    }
}

// Pushes the creation page and waits until it is left. Outside a navigation stack it does nothing.
QCoro::Task<> StocksPage::openCreateProduct()
{
    QPointer<StocksPage> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr)
        co_return;
    const QVariant result = co_await stack->push(new ProduitCreatePage());
    if (!self)
        co_return;
    // Only a save reloads: anything but exactly true means nothing was written.
    if (result.metaType().id() == QMetaType::Bool && result.toBool())
        loadStockData(false);
}

// The row is checked against the model as it is now, because an index outside it has no item to
// open. Nothing of this page is used after the wait, so no QPointer is needed.
QCoro::Task<> StocksPage::openProductDetail(int row)
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || row < 0 || row >= m_grid->items()->rowCount())
        co_return;
    co_await stack->push(new ProduitDetailPage(m_grid->items()->item(row).produit));
}
