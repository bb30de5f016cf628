/*
 * Lists the products as searchable cards with their stock, and opens the detail, the form and the
 * cart. Products come from the memory cache and from the fetch in loadProduits; both pass through
 * _mergeProduitsPreservingUuid and then setProduits, which keeps m_searchTexts in step with
 * m_produits. refresh then recomputes m_shown, the positions that pass the search, and gives the
 * grid a source that reads through it, so it has to follow each setProduits. Stocks live apart in
 * m_stockMap and are joined by uuid when a card is built, so a stock change redraws cards without
 * filtering again.
 */
#include "pages/catalogue/produits_page.h"

#include "core/network/local_list_state.h"
#include "core/utils/money_text.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produit_detail_page.h"
#include "services/cart_service.h"
#include "services/produit_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/card_grid_view.h"
#include "widgets/empty_state_card.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_column.h"
#include "widgets/metric_chip.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/page_shortcut.h"
#include "widgets/pos/cart_badge_button.h"
#include "widgets/local_data_label.h"
#include "widgets/pos/cart_bottom_sheet.h"
#include "widgets/produit_card_delegate.h"
#include "widgets/produit_line_icon.h"
#include "widgets/screen_frame.h"
#include "widgets/search_field.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <deque>
#include <string_view>

namespace {

// Lower-cased, and trimmed when asked; plain ASCII (nearly every code and
// uuid) is handled in place, other text through QString.
std::string loweredProductText(const std::string& text, bool trim)
{
    // Trimming works on positions, without a copy: "  AB-12 " gives begin 2 and end 7, and the
    // result is "ab-12". The casts to unsigned char are required, as std::isspace is undefined for
    // negative values.
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (trim) {
        while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
            ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
            --end;
    }
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A byte from 0x80 up belongs to a multi-byte UTF-8 character, which cannot be lowered
        // byte by byte. The partial result is dropped and the whole text redone, so "École" gives
        // "école".
        if (c >= 0x80) {
            const QString wide = QString::fromStdString(text);
            return (trim ? wide.trimmed() : wide).toLower().toStdString();
        }
        out.push_back(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : char(c));
    }
    return out;
}

// The form in which a uuid is looked up in the stock map, so that case and surrounding spaces do
// not matter.
std::string uuidKey(const std::string& text)
{
    return loweredProductText(text, true);
}

// The key of `text` without a copy when it is already one (trimmed when
// asked, ASCII, no capital), else a lowered copy kept in `owned`. Views stay
// valid while the texts and `owned` live.
std::string_view keyView(const std::string& text, bool trim, std::deque<std::string>& owned)
{
    // Looking at the two end characters is enough to know whether trimming would change the text.
    const bool edgeSpace = trim && !text.empty()
                           && (std::isspace(static_cast<unsigned char>(text.front()))
                               || std::isspace(static_cast<unsigned char>(text.back())));
    bool plain = !edgeSpace;
    for (std::size_t i = 0; plain && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        plain = c < 0x80 && !(c >= 'A' && c <= 'Z');
    }
    if (plain)
        return text;
    // A deque does not move its elements when it grows at the end, so views into earlier strings
    // stay valid. A vector could move short strings, whose characters are stored inside the
    // object.
    return owned.emplace_back(loweredProductText(text, trim));
}

// The incoming product without uuid (I) laid over the shown product it matched (M).
Produit mergedProduct(const Produit& incoming, const Produit& match)
{
    // The uuid, the id and the creation date come from the match, so the result replaces it under
    // the same uuid. Texts that are empty in the incoming product fall back on the match: an
    // incoming price "12.00" with an empty name changes the price and keeps the name.
    Produit::Fields fields;
    fields.id = match.id();
    fields.code = incoming.code().empty() ? match.code() : incoming.code();
    fields.codeBarres = match.codeBarres();
    fields.nom = incoming.nom().empty() ? match.nom() : incoming.nom();
    // Tests presence, not content: a description that is present but empty replaces the old one.
    fields.description = incoming.description() ? incoming.description() : match.description();
    fields.prixVente = incoming.prixVente().empty() ? match.prixVente() : incoming.prixVente();
    fields.prixAchat = incoming.prixAchat() ? incoming.prixAchat() : match.prixAchat();
    fields.stockMinimum = incoming.stockMinimum().empty() ? match.stockMinimum() : incoming.stockMinimum();
    // A plain bool cannot say "not given", so the incoming value is used as it is.
    fields.actif = incoming.actif();
    fields.icon = incoming.icon() ? incoming.icon() : match.icon();
    fields.createdAt = match.createdAt();
    fields.clientUuid = match.clientUuid();
    fields.produitUuid = match.produitUuid();
    return Produit(std::move(fields));
}

// What the search reads of a product, lower-cased once per list change: one
// line per field, so that a query never matches across two of them.
std::string searchText(const Produit& produit)
{
    std::string text = loweredProductText(produit.nom(), false);
    text += '\n';
    text += loweredProductText(produit.code(), false);
    text += '\n';
    text += loweredProductText(produit.description().value_or(std::string()), false);
    return text;
}

} // namespace

// cardOf tests for an empty stock first, so kDanger wins when a product is both out of stock and
// below its minimum.
const QColor ProduitsPage::kDanger(0xd3, 0x2f, 0x2f);
const QColor ProduitsPage::kWarning(0xf5, 0x7c, 0x00);

ProduitsPage::Sources ProduitsPage::Sources::defaults()
{
    Sources sources;
    // The temporary ProduitService lives until the awaited expression is complete, so it outlasts
    // the suspension.
    sources.fetchProduits = []() -> QCoro::Task<std::vector<Produit>> { co_return co_await ProduitService().fetchProduits(); };
    sources.isOnline = []() { return NetworkService::instance().isOnline(); };
    return sources;
}

ProduitsPage::ProduitsPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("produitsPage"));
    m_grid = new CardGridView({{1260, 4}, {940, 3}, {640, 2}}, ProduitCardDelegate::kCardHeight);
    m_cards = new ProduitCardModel(m_grid);
    m_grid->setModel(m_cards);
    auto* delegate = new ProduitCardDelegate(m_grid);
    m_grid->setItemDelegate(delegate);
    // A click is a tap or "Details" (the delegate tells which); Enter opens the detail.
    disconnect(m_grid, &QListView::clicked, m_grid, nullptr);
    connect(delegate, &ProduitCardDelegate::tapped, this, &ProduitsPage::tapCard);
    const auto openRow = [this](int row) {
        // The row comes from the view and is checked against m_shown before it is used as an
        // index. m_shown then gives the position in m_produits.
        if (row >= 0 && row < int(m_shown.size()))
            launchDetached(_openDetail(m_produits[m_shown[std::size_t(row)]]));
    };
    connect(delegate, &ProduitCardDelegate::detailsRequested, this, openRow);
    connect(m_grid, &CardGridView::cardActivated, this, openRow);

    // buildHeader runs as an argument here and sets m_total and m_localData, which refresh and
    // loadProduits use without a test.
    const ListScreenColumn column = ListScreenColumn::build(
        QStringLiteral("produitsContent"), buildHeader(), QStringLiteral("Rechercher..."),
        QStringLiteral("Chargement des produits..."), m_grid, [this] { launchDetached(loadProduits()); },
        [this] { launchDetached(_openCreate()); });
    m_search = column.search;
    m_body = column.body;
    connect(m_search, &SearchField::queryChanged, this, [this](const QString& query) {
        m_query = query;
        refresh();
    });

    OrdamontexLayout::Params params =
        screenFrameParams(column.content, QStringLiteral("Produits"), QStringLiteral("produits"), m_online);
    QPointer<ProduitsPage> self(this);
    // The frame calls this when it builds its top bar, so the page is reached through a QPointer
    // instead of a bare pointer. The button is kept in m_cartButton for the cart listener below,
    // which skips the update while there is none.
    params.topBarAction = [self]() -> QWidget* {
        if (self == nullptr)
            return nullptr;
        auto* button = new CartBadgeButton(int(CartService::instance().totalItems()),
                                           [self] {
                                               if (self)
                                                   launchDetached(self->_openCartSheet());
                                           });
        button->setObjectName(QStringLiteral("cartBadgeButton"));
        button->button()->setToolTip(QStringLiteral("Panier"));
        self->m_cartButton = button;
        return button;
    };
    installFrame(this, std::move(params));

    addPageShortcut(this, QKeySequence(Qt::Key_F5), [this] { launchDetached(loadProduits()); });
    addPageShortcut(this, QKeySequence::Find, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });

    connect(&CartService::instance().items(), &ListNotifierSignal::changed, this, [this] {
        if (m_cartButton)
            m_cartButton->setCount(int(CartService::instance().totalItems()));
    });
    // cardOf reads the currency each time it builds a card, so neither the products nor the filter
    // need recomputing.
    connect(&SettingsService::instance(), &SettingsService::currencyChanged, this, [this] { m_cards->invalidate(); });
    // A cache that cannot be read leaves the screen without its listeners; the load still runs.
    runBestEffort("PRODUCTS_CACHE_LISTEN_FAILED", [this] {
        MemoryCacheService& cache = MemoryCacheService::instance();
        connect(&cache.produitsNotifier, &ListNotifierSignal::changed, this, &ProduitsPage::_onMemoryProduitsUpdated);
        connect(&cache.stocksNotifier, &ListNotifierSignal::changed, this, &ProduitsPage::_refreshStockMap);
        const SharedList<Produit> cached = cache.produits();
        // Cached products are shown without waiting for the first fetch. An empty cache proves
        // nothing about the catalogue, so the loading state is left alone.
        if (cached && !cached->empty()) {
            setProduits(_mergeProduitsPreservingUuid(m_produits, *cached));
            m_loading = false;
        }
    });
    _refreshStockMap();
    refresh();
    // Starts the load from the event loop, once the constructor has returned. With the page as
    // context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { launchDetached(loadProduits()); });
}

ProduitsPage::~ProduitsPage() = default;

QWidget* ProduitsPage::buildHeader()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("produitsHeader"));
    auto* row = rowLayout(header, {0, 0, 0, 0}, 10);
    const QColor primary = ThemeColors::primary(this);
    row->addWidget(iconLabel(lineIcon(LineIcon::warehouse, primary), 26, primary, header));
    row->addWidget(plainLabel(QStringLiteral("Produits"), 22, QFont::Bold, ThemeColors::onSurface(this), header));
    m_total = new MetricChip(QStringLiteral("Total"), QStringLiteral("0"), header);
    m_total->setObjectName(QStringLiteral("totalChip"));
    row->addWidget(m_total);
    m_localData = new LocalDataLabel(header);
    row->addWidget(m_localData);
    row->addStretch();
    auto* reload = new QToolButton(header);
    reload->setObjectName(QStringLiteral("refreshButton"));
    reload->setIcon(lineIcon(LineIcon::refresh, primary));
    reload->setIconSize(QSize(20, 20));
    reload->setToolTip(QStringLiteral("Actualiser"));
    reload->setAutoRaise(true);
    connect(reload, &QToolButton::clicked, this, [this] { launchDetached(loadProduits()); });
    row->addWidget(reload);
    auto* add = new QToolButton(header);
    add->setObjectName(QStringLiteral("createButton"));
    add->setIcon(lineIcon(LineIcon::plus, primary));
    add->setIconSize(QSize(20, 20));
    add->setToolTip(QStringLiteral("Nouveau produit"));
    add->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 10px; padding: 6px; }")
                           .arg(ThemeColors::withOpacity(primary, 0.15).name(QColor::HexArgb)));
    connect(add, &QToolButton::clicked, this, [this] { launchDetached(_openCreate()); });
    row->addWidget(add);
    return header;
}

// Returns one product per uuid, sorted by name. A current product stays unless an incoming one
// replaces it under its uuid. An incoming product without uuid is matched by id, then by code, and
// takes over the uuid found. For example, with id 7 and uuid "a1" shown, an incoming id 7 without
// uuid updates "a1"; one that matches nothing is left out, since it would have no key.
std::vector<Produit> ProduitsPage::_mergeProduitsPreservingUuid(const std::vector<Produit>& current,
                                                               const std::vector<Produit>& incoming)
{
    // The tables point at the latest product added under each key: one of the
    // two lists, or a merged product kept in `made`. Keys are views into the
    // products' own texts where those need no lowering.
    std::deque<Produit> made;
    // Both deques are declared before the tables that point into them, and growing them at the end
    // leaves those pointers and views valid.
    std::deque<std::string> owned;
    std::unordered_map<std::string_view, const Produit*> byUuid;
    std::unordered_map<std::int64_t, const Produit*> byId;
    std::unordered_map<std::string_view, const Produit*> byCode;
    // Each product is added at most once, so this is an upper limit for each table and none has to
    // rehash while filling.
    const std::size_t expected = current.size() + incoming.size();
    byUuid.reserve(expected);
    byId.reserve(expected);
    byCode.reserve(expected);
    // The latest product under a key wins. When the key exists, insert_or_assign replaces the
    // pointer and keeps the first view, whose text also outlives the tables.
    const auto add = [&](const Produit& added) {
        if (const std::string_view uuid = keyView(added.produitUuid(), true, owned); !uuid.empty())
            byUuid.insert_or_assign(uuid, &added);
        if (added.id() > 0)
            byId.insert_or_assign(added.id(), &added);
        if (const std::string_view code = keyView(added.code(), true, owned); !code.empty())
            byCode.insert_or_assign(code, &added);
    };
    for (const Produit& produit : current)
        add(produit);
    for (const Produit& produit : incoming) {
        // A product with its own uuid needs no match: it enters the tables directly and replaces
        // the one shown under that uuid.
        if (!keyView(produit.produitUuid(), true, owned).empty()) {
            add(produit);
            continue;
        }
        const Produit* match = nullptr;
        if (produit.id() >= 1) {
            if (const auto found = byId.find(produit.id()); found != byId.end())
                match = found->second;
        }
        // Also tried when the product has an id that is not in the table, so the code is a second
        // chance and not just the case without id.
        if (match == nullptr) {
            if (const std::string_view code = keyView(produit.code(), true, owned); !code.empty()) {
                if (const auto found = byCode.find(code); found != byCode.end())
                    match = found->second;
            }
        }
        // A match without uuid could not be placed in byUuid, which is what the result is built
        // from.
        if (match == nullptr || keyView(match->produitUuid(), true, owned).empty())
            continue;
        // The merged product is entered under all its keys, so a later incoming product can match
        // it and build on its values.
        add(made.emplace_back(mergedProduct(produit, *match)));
    }

    std::vector<std::pair<std::string_view, const Produit*>> order;
    order.reserve(byUuid.size());
    // An unordered_map has no stable order; without the sort below, cards could change places from
    // one merge to the next.
    for (const auto& [uuid, produit] : byUuid)
        order.emplace_back(keyView(produit->nom(), false, owned), produit);
    // By character codes, not the locale's collation; the uuid orders equal names.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        // Compares UTF-8 bytes of lowered names: "Vis" comes before "Écrou", because "é" starts
        // with byte 0xC3, above "v".
        if (a.first != b.first)
            return a.first < b.first;
        return a.second->produitUuid() < b.second->produitUuid();
    });
    std::vector<Produit> merged;
    merged.reserve(order.size());
    // The products are copied out here, while the lists behind the pointers still exist; the
    // caller may then overwrite m_produits, which was passed as `current`.
    for (const auto& entry : order)
        merged.push_back(*entry.second);
    return merged;
}

// Keeps one search text per product at the same index, which _filteredProduits relies on. The
// positions in m_shown refer to the old list until refresh runs, so callers go on to refresh
// before returning to the event loop.
void ProduitsPage::setProduits(std::vector<Produit> produits)
{
    m_produits = std::move(produits);
    m_searchTexts.clear();
    m_searchTexts.reserve(m_produits.size());
    for (const Produit& produit : m_produits)
        m_searchTexts.push_back(searchText(produit));
}

QCoro::Task<> ProduitsPage::loadProduits()
{
    QPointer<ProduitsPage> self(this);
    // The loading state appears when there is nothing to show; a reload leaves the present cards
    // on screen.
    m_loading = m_produits.empty();
    // Cleared together with m_loadFailed: refresh reads *m_message in the error state, so a raised
    // flag needs a message.
    m_message.reset();
    m_loadFailed = false;
    refresh();
    try {
        // Copied into the coroutine frame, so the function being awaited survives if the page and
        // its m_sources are destroyed meanwhile. The fetch below is copied for the same reason.
        const auto isOnline = m_sources.isOnline;
        const bool online = co_await isOnline();
        if (!self)
            co_return;
        m_online = online;
    } catch (const std::exception& error) {
        // A failed check does not stop the load; m_online keeps its earlier value, which then
        // picks the wording for an empty list.
        logSwallowedFailure("PRODUCTS_ONLINE_CHECK_FAILED", error.what());
    }
    // Needed as well as the test inside the try: an exception can arrive after the page has been
    // destroyed.
    if (!self)
        co_return;
    try {
        const auto fetch = m_sources.fetchProduits;
        std::vector<Produit> fetched = co_await fetch();
        if (!self)
            co_return;
        // m_produits is read after the wait, so products that the cache listener added during the
        // fetch take part in the merge.
        setProduits(_mergeProduitsPreservingUuid(m_produits, fetched));
        // Read once the fetch has returned without throwing, so the label can appear beside a
        // filled list.
        m_localData->setVisible(LocalListState::instance().serverFailed(LocalListState::List::produits));
        m_loading = false;
        if (m_produits.empty())
            m_message = m_online ? QStringLiteral("Aucun produit enregistre.") : QStringLiteral("Aucun produit disponible hors ligne.");
        refresh();
        _refreshStockMap();
    } catch (const std::exception& error) {
        logSwallowedFailure("PRODUCTS_LOAD_FAILED", error.what());
        if (!self)
            co_return;
        // The products already held are left in place; the failure changes the message and the
        // flags.
        m_loading = false;
        m_message = QString::fromLatin1(kLoadError);
        m_loadFailed = true;
        refresh();
    }
    // Reached after success and after failure alike, but not when the page was destroyed during a
    // wait.
    emit loadFinished();
}

void ProduitsPage::_onMemoryProduitsUpdated()
{
    runBestEffort("PRODUCTS_CACHE_UPDATE_FAILED", [this] {
        const SharedList<Produit> cached = MemoryCacheService::instance().produits();
        // An empty or absent cache is ignored, so clearing the cache does not empty the screen.
        if (!cached || cached->empty())
            return;
        setProduits(_mergeProduitsPreservingUuid(m_produits, *cached));
        m_loading = false;
        refresh();
    });
}

void ProduitsPage::_refreshStockMap()
{
    runBestEffort("PRODUCTS_STOCK_MAP_FAILED", [this] {
        // If this throws, the lines below are skipped and the earlier map stays in use.
        // m_stockLoaded turns true with the first successful read, which ends the "Stock en
        // chargement..." text.
        m_stockMap = StockFacade::getStockMapByProductUuid();
        m_stockLoaded = true;
        m_cards->invalidate();
    });
}

ProduitsPage::StockState ProduitsPage::stockState(const Produit& produit, const StockMap& stocks, bool stockLoaded)
{
    StockState state;
    const std::string uuid = uuidKey(produit.produitUuid());
    // Returns with the default flags: an unknown stock is described in words and not given a
    // quantity.
    if (uuid.empty()) {
        state.text = QStringLiteral("Stock non renseigne");
        return state;
    }
    const auto found = stocks.find(uuid);
    if (found == stocks.end()) {
        state.text = stockLoaded ? QStringLiteral("Stock non renseigne") : QStringLiteral("Stock en chargement...");
        return state;
    }
    const double quantity = found->second;
    // The two flags are independent. With a minimum of 5, a quantity of 3 is low but not out of
    // stock, and 0 is both.
    state.outOfStock = quantity <= 0;
    state.low = quantity <= ProduitDetailPage::minimumOf(produit);
    state.text = QStringLiteral("Stock ") + ProduitDetailPage::quantityText(quantity);
    return state;
}

ProduitCard ProduitsPage::cardOf(const Produit& produit) const
{
    ProduitCard card;
    card.icon = produitLineIcon(produit);
    card.nom = QString::fromStdString(produit.nom());
    const QString code = QString::fromStdString(produit.code());
    card.codeLine = code.isEmpty() ? QStringLiteral("Sans code") : QStringLiteral("Code : ") + code;
    card.price = MoneyText::amount(QString::fromStdString(produit.prixVente()), SettingsService::instance().currency());
    const StockState stock = stockState(produit, m_stockMap, m_stockLoaded);
    card.badge = stock.text;
    card.badgeColor = stock.outOfStock ? kDanger : stock.low ? kWarning : ThemeColors::primary(this);
    const QString description = QString::fromStdString(produit.description().value_or(std::string())).trimmed();
    // Folds line breaks and runs of spaces into single spaces: "Vis\n  acier" becomes "Vis acier".
    card.description = description.simplified();
    return card;
}

std::vector<std::size_t> ProduitsPage::_filteredProduits() const
{
    std::vector<std::size_t> rows;
    rows.reserve(m_produits.size());
    // Both sides are UTF-8 and compared byte by byte. The query is used as stored, against texts
    // already lowered; an empty one keeps every product.
    const std::string query = m_query.toStdString();
    for (std::size_t i = 0; i < m_searchTexts.size(); ++i) {
        if (query.empty() || m_searchTexts[i].find(query) != std::string::npos)
            rows.push_back(i);
    }
    return rows;
}

void ProduitsPage::refresh()
{
    // Counts the whole catalogue, not the products left by the search.
    m_total->setValue(QString::number(m_produits.size()));
    // Has to come before the state is resolved and before setSource, which both depend on it.
    m_shown = _filteredProduits();
    const ListScreenBody::State state = ListScreenBody::resolve({.loading = m_loading,
                                                                 .hasRecords = !m_produits.empty(),
                                                                 .hasError = m_loadFailed,
                                                                 .hasFilteredRecords = !m_shown.empty()});
    EmptyStateCard* card = m_body->messageCard();
    const QColor primary = ThemeColors::primary(this);
    if (state == ListScreenBody::State::error) {
        card->setContent(lineIcon(LineIcon::warning, primary), QStringLiteral("Chargement impossible"), *m_message,
                         QStringLiteral("Reessayer"));
    } else if (state == ListScreenBody::State::empty) {
        // An empty catalogue names the network state it was read in.
        QString text = m_message.value_or(QStringLiteral("Creez un produit pour lutiliser dans le POS et le stock."));
        // With a search typed, the text speaks of the search, even when a load left its own
        // message.
        if (!m_query.isEmpty())
            text = QStringLiteral("Aucun produit ne correspond a cette recherche.");
        card->setContent(lineIcon(LineIcon::box, primary), QStringLiteral("Aucun produit trouve"), text,
                         QStringLiteral("Nouveau produit"));
    }
    // The source reads m_shown and m_produits when a card is asked for, not now, so neither may
    // change without another refresh.
    m_cards->setSource(int(m_shown.size()), [this](int row) { return cardOf(m_produits[m_shown[std::size_t(row)]]); });
    m_body->setState(state);
}

void ProduitsPage::tapCard(int row)
{
    if (row < 0 || row >= int(m_shown.size()))
        return;
    const Produit& produit = m_produits[m_shown[std::size_t(row)]];
    // The stock is judged again at the moment of the tap, from the current map, instead of relying
    // on what the card displays.
    _addToCart(produit, stockState(produit, m_stockMap, m_stockLoaded).outOfStock);
}

void ProduitsPage::_addToCart(const Produit& produit, bool outOfStock)
{
    // The tap is ignored without a message. The cart's own change signal updates the badge after a
    // successful add.
    if (produit.produitUuid().empty() || outOfStock)
        return;
    CartService::instance().addToCart(produit);
}

QCoro::Task<> ProduitsPage::_openCartSheet()
{
    QPointer<ProduitsPage> self(this);
    const bool sold = co_await CartBottomSheet::open(
        this, {CartService::instance(), SettingsService::instance(), NetworkService::instance(),
               ClientRepository::instance(), CaisseRepository::instance(), FactureRepository::instance(),
               StockRebuildCoordinator::instance(), Clock::instance()});
    // A sale changes stocks and not products, so the map is read again without a fetch.
    if (self && sold)
        _refreshStockMap();
}

// Takes the product by value: a reload during the visit replaces m_produits, and a reference into
// it would dangle.
QCoro::Task<> ProduitsPage::_openDetail(Produit produit)
{
    co_await openPage(new ProduitDetailPage(std::move(produit)), QStringLiteral("produit-detail"));
}

QCoro::Task<> ProduitsPage::_openCreate()
{
    co_await openPage(new ProduitCreatePage(), QStringLiteral("produit-create"));
}

QCoro::Task<> ProduitsPage::openPage(QWidget* page, QString name)
{
    QPointer<ProduitsPage> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr) {
        // The caller gives up the page on calling this, so it is deleted here when there is no
        // stack to take it.
        delete page;
        co_return;
    }
    // Waits until the pushed screen closes. This page may be gone by then, hence the test below
    // before loadProduits.
    const QVariant result = co_await stack->push(page, name);
    if (!self)
        co_return;
    // Only a reported write reloads; a closed screen gives nothing.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        co_await loadProduits();
}
