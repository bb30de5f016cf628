/*
 * Shows the registers as a searchable grid of cards under a total of their balances. m_caisses
 * holds the deduplicated, sorted list; the memory cache feeds it on opening and on later cache
 * changes, and load() feeds it from the service. refresh() then derives the total, the filtered
 * m_shown and the cards from that list. Cards and m_shown share one order, which openCard() relies
 * on to turn a card's row into a register.
 */
#include "pages/cash/caisses_page.h"

#include "core/utils/money_text.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/utils/async_task.h"
#include "pages/cash/caisse_create_page.h"
#include "pages/cash/caisse_detail_page.h"
#include "services/caisse_service.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/joined_records.h"
#include "widgets/line_icons.h"
#include "widgets/list_money_format.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/metric_chip.h"
#include "widgets/records_matching.h"
#include "widgets/sorted_by_name.h"
#include "widgets/sync_badge.h"

#include <QPointer>

namespace {

// An empty name or code gets a placeholder text so that the card keeps both lines. The current
// balance is the main figure, and the opening balance appears only as a chip.
CardData caisseCard(const Caisse& caisse)
{
    CardData card;
    card.icon = LineIcon::wallet;
    card.title = caisse.nom.empty() ? QStringLiteral("Caisse") : QString::fromStdString(caisse.nom);
    card.subtitle = caisse.code.empty() ? QStringLiteral("Sans code") : QStringLiteral("Code : ") + QString::fromStdString(caisse.code);
    card.value = MoneyText::amount(QString::fromStdString(caisse.soldeActuel), QStringLiteral("FC"));
    card.chips = {caisse.active ? QStringLiteral("Disponible") : QStringLiteral("Desactivee"),
                  QStringLiteral("Initial : ") + MoneyText::amount(QString::fromStdString(caisse.soldeInitial), QStringLiteral("FC"))};
    return card;
}

} // namespace

// The fetch and write functions keep a reference to the service, so it must outlive the page and
// the forms that receive these writes.
CaissesPage::Sources CaissesPage::Sources::of(CaisseService& caisses)
{
    Sources sources;
    sources.fetchCaisses = [&caisses] { return caisses.fetchCaisses(); };
    sources.isOnline = [] { return NetworkService::instance().isOnline(); };
    sources.writes = CaisseForm::Writes::of(caisses);
    return sources;
}

CaissesPage::CaissesPage(CaisseService& caisses, QWidget* parent)
    : CaissesPage(Sources::of(caisses), parent)
{
}

CaissesPage::CaissesPage(Sources sources, QWidget* parent)
    : ListScreen(QStringLiteral("caissesPage"), parent)
    , m_sources(std::move(sources))
{
    buildHeader();
    auto* grid = new CardGridView({{1180, 3}, {760, 2}}, 142);
    connect(grid, &CardGridView::cardActivated, this, &CaissesPage::openCard);
    installGrid({.contentName = QStringLiteral("caissesContent"),
                 .title = QStringLiteral("Caisses"),
                 .route = QStringLiteral("caisses"),
                 .online = false,
                 .searchPlaceholder = QStringLiteral("Rechercher une caisse ou un code..."),
                 .localList = LocalListState::List::caisses},
                QStringLiteral("Chargement des caisses..."), grid,
                {.emptyIcon = LineIcon::pointOfSale,
                 .emptyTitle = QStringLiteral("Aucune caisse trouvee"),
                 .emptyText = QStringLiteral("Creez une caisse pour encaisser dans le POS."),
                 .searchText = QStringLiteral("Aucune caisse ne correspond a cette recherche."),
                 .createText = QStringLiteral("Nouvelle caisse")});

    // A cache that cannot be read leaves the screen without its listener; the load still runs.
    runBestEffort("CAISSES_CACHE_LISTEN_FAILED", [this] {
        // The listener is connected even when the cache is empty, so registers that reach it later
        // still appear. Cached registers also clear the loading state, which lets the refresh
        // below show them before the first fetch.
        MemoryCacheService& cache = MemoryCacheService::instance();
        const SharedList<Caisse> cached = cache.caisses();
        if (cached && !cached->empty()) {
            m_caisses = dedupe(*cached);
            m_loading = false;
        }
        connect(&cache.caissesNotifier, &ListNotifierSignal::changed, this, &CaissesPage::onMemoryCaissesUpdated);
    });
    refresh();
}

CaissesPage::~CaissesPage() = default;

void CaissesPage::buildHeader()
{
    ListScreenHeader* header = makeHeader(QStringLiteral("Caisses"),
                                          QStringLiteral("Suivez les points dencaissement et les soldes visibles dans le POS."),
                                          kHeaderRowWidth);
    m_syncBadge = new SyncBadge(header);
    m_total = new MetricChip(QStringLiteral("Total"), QStringLiteral("0 FC"), header);
    m_total->setObjectName(QStringLiteral("totalChip"));
    addHeaderActions({m_syncBadge, m_total}, QStringLiteral("Nouvelle caisse"));
}

// The prefix keeps the three kinds of key apart: a register with code "A1" and no uuid gives
// "code:a1", which cannot collide with one known only by the name "A1", "name:a1". Two registers
// with neither uuid nor code count as one when their lower-cased names are equal.
std::string CaissesPage::dedupeKey(const Caisse& caisse)
{
    const std::string uuid = ListText::trimmedLower(caisse.caisseUuid.value_or(std::string()));
    if (!uuid.empty())
        return "uuid:" + uuid;
    const std::string code = ListText::trimmedLower(caisse.code);
    if (!code.empty())
        return "code:" + code;
    return "name:" + ListText::lower(caisse.nom);
}

std::vector<Caisse> CaissesPage::dedupe(std::vector<Caisse> caisses)
{
    return sortedByName(dedupeByKey(std::move(caisses), &CaissesPage::dedupeKey, [](const Caisse& c) { return c.id; }));
}

std::vector<Caisse> CaissesPage::filter(const std::vector<Caisse>& caisses, const QString& query)
{
    return recordsMatching(caisses, query, [](const Caisse& c) { return c.nom; }, [](const Caisse& c) { return c.code; });
}

QCoro::Task<> CaissesPage::load(bool rebuild)
{
    // With nothing to show the screen is in its loading state. Otherwise the cards stay and only
    // the sync badge tells that a fetch is running.
    if (m_caisses.empty())
        m_loading = true;
    else
        m_refreshing = true;
    m_error.reset();
    refresh();
    QPointer<CaissesPage> self(this);
    // A coroutine lambda reads its captures from the closure object, so the function is kept in a
    // named local that lives until the co_await on runLoad() ends. The page may be destroyed
    // during a wait, hence the test of `self` before m_isOnline is written. The merge is not done
    // here but returned as a function for runLoad().
    const std::function<QCoro::Task<Fetched>()> fetchRecords =
        [this, self, rebuild, isOnline = m_sources.isOnline, fetch = m_sources.fetchCaisses]() -> QCoro::Task<Fetched> {
            const bool online = co_await isOnline();
            if (!self)
                co_return Fetched();
            // The pill follows the network even when the fetch then fails.
            m_isOnline = online;
            std::vector<Caisse> fetched = co_await fetch();
            co_return [this, rebuild, fetched = std::move(fetched)] {
                if (rebuild) {
                    // The cache is read when the result is applied, not when the load starts, so
                    // changes made to it during the fetch are included. Registers that were only
                    // on screen are dropped in this branch, while the other branch keeps them.
                    const SharedList<Caisse> cached = MemoryCacheService::instance().caisses();
                    m_caisses = dedupe(joinedRecords(fetched, cached ? *cached : std::vector<Caisse>{}));
                } else {
                    m_caisses = dedupe(joinedRecords(fetched, m_caisses));
                }
            };
        };
    const std::function<std::optional<QString>()> failure = [] {
        return std::optional<QString>(QString::fromLatin1(kLoadError));
    };
    co_await runLoad(fetchRecords, failure);
}

void CaissesPage::reload()
{
    launchDetached(load());
}

void CaissesPage::create()
{
    launchDetached(openForm(new CaisseCreatePage(m_sources.writes), QStringLiteral("caisse-create"), [this] { return load(true); }));
}

void CaissesPage::onMemoryCaissesUpdated()
{
    // An empty cache is ignored, so emptying it does not blank the grid. Otherwise the cached
    // registers are joined after the shown ones, and dedupe() settles the overlaps.
    const SharedList<Caisse> cached = MemoryCacheService::instance().caisses();
    if (!cached || cached->empty())
        return;
    m_caisses = dedupe(joinedRecords(m_caisses, *cached));
    m_loading = false;
    refresh();
}

void CaissesPage::refresh()
{
    header()->setOnline(m_isOnline);
    m_syncBadge->setVisible(m_refreshing && !m_caisses.empty());
    // The total is taken over m_caisses and not m_shown, so it stays the same while the user
    // searches.
    std::vector<std::string> balances;
    balances.reserve(m_caisses.size());
    for (const Caisse& caisse : m_caisses)
        balances.push_back(caisse.soldeActuel);
    m_total->setValue(MoneyText::amount(ListMoneyFormat::dotTotal(balances), QStringLiteral("FC")));

    m_shown = filteredCaisses();
    std::vector<CardData> cards;
    cards.reserve(m_shown.size());
    for (const Caisse& caisse : m_shown)
        cards.push_back(caisseCard(caisse));
    body()->grid()->cards()->setCards(std::move(cards));
    showState({.loading = m_loading, .hasRecords = !m_caisses.empty(), .hasError = m_error.has_value(), .hasFilteredRecords = !m_shown.empty()});
}

void CaissesPage::openCard(int row)
{
    // A row outside the shown list is ignored: with three cards, rows 0 to 2 open and row 3 does
    // nothing. The detail page takes its register from the filtered list, since that is what the
    // row counts.
    if (row < 0 || row >= int(m_shown.size()))
        return;
    launchDetached(openForm(new CaisseDetailPage(m_shown[std::size_t(row)], m_sources.writes), QStringLiteral("caisse-detail"),
                            [this] { return load(true); }));
}
