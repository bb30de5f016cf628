#include "pages/cash/caisses_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/utils/async_task.h"
#include "pages/cash/caisse_create_page.h"
#include "pages/cash/caisse_detail_page.h"
#include "services/caisse_service.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/empty_state_card.h"
#include "widgets/initial_loader.h"
#include "widgets/line_icons.h"
#include "widgets/list_money_format.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_column.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/metric_chip.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/responsive_row.h"
#include "widgets/screen_frame.h"
#include "widgets/search_field.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

std::vector<Caisse> concatCaisses(const std::vector<Caisse>& first, const std::vector<Caisse>& second)
{
    std::vector<Caisse> all;
    all.reserve(first.size() + second.size());
    all.insert(all.end(), first.begin(), first.end());
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

CardData caisseCard(const Caisse& caisse)
{
    CardData card;
    card.icon = LineIcon::wallet;
    card.title = caisse.nom.empty() ? QStringLiteral("Caisse") : QString::fromStdString(caisse.nom);
    card.subtitle = caisse.code.empty() ? QStringLiteral("Sans code") : QStringLiteral("Code : ") + QString::fromStdString(caisse.code);
    card.value = QString::fromStdString(caisse.formattedSoldeActuel()) + QStringLiteral(" FC");
    card.chips = {caisse.active ? QStringLiteral("Disponible") : QStringLiteral("Desactivee"),
                  QStringLiteral("Initial : ") + QString::fromStdString(caisse.formattedSoldeInitial())};
    return card;
}

} // namespace

CaissesPage::Sources CaissesPage::Sources::defaults()
{
    Sources sources;
    sources.fetchCaisses = []() -> QCoro::Task<std::vector<Caisse>> { co_return co_await CaisseService().fetchCaisses(); };
    sources.isOnline = []() { return NetworkService::instance().isOnline(); };
    return sources;
}

CaissesPage::CaissesPage(QWidget* parent)
    : CaissesPage(Sources::defaults(), parent)
{
}

CaissesPage::CaissesPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("caissesPage"));
    m_frame = installScreenFrame(this, buildContent(), QStringLiteral("Caisses"), QStringLiteral("caisses"), false);

    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { launchDetached(load()); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });

    // A cache that cannot be read leaves the screen without its listener; the load still runs.
    runBestEffort("CAISSES_CACHE_LISTEN_FAILED", [this] {
        MemoryCacheService& cache = MemoryCacheService::instance();
        const SharedList<Caisse> cached = cache.caisses();
        if (cached && !cached->empty()) {
            m_caisses = dedupe(*cached);
            m_loading = false;
        }
        connect(&cache.caissesNotifier, &ListNotifierSignal::changed, this, &CaissesPage::onMemoryCaissesUpdated);
    });
    refresh();
    QTimer::singleShot(0, this, [this] { launchDetached(load()); });
}

CaissesPage::~CaissesPage() = default;

QWidget* CaissesPage::buildContent()
{
    auto* grid = new CardGridView({{1180, 3}, {760, 2}}, 142);
    connect(grid, &CardGridView::cardActivated, this, &CaissesPage::openCard);
    const ListScreenColumn column = ListScreenColumn::build(
        QStringLiteral("caissesContent"), buildHeader(), QStringLiteral("Rechercher une caisse ou un code..."),
        QStringLiteral("Chargement des caisses..."), grid, [this] { launchDetached(load()); },
        [this] { launchDetached(openCreate()); });
    m_search = column.search;
    m_body = column.body;
    connect(m_search, &SearchField::queryChanged, this, [this](const QString& query) {
        m_query = query;
        refresh();
    });
    return column.content;
}

QWidget* CaissesPage::buildHeader()
{
    auto* header = new ListScreenHeader(QStringLiteral("Caisses"),
                                        QStringLiteral("Suivez les points dencaissement et les soldes visibles dans le POS."),
                                        kHeaderRowWidth);
    m_statusPill = header->statusPill();
    m_headerRow = header->row();
    m_syncBadge = new SyncBadge(header);
    m_total = new MetricChip(QStringLiteral("Total"), QStringLiteral("0.00"), header);
    m_total->setObjectName(QStringLiteral("totalChip"));
    auto* refreshButton = new AppButton(QStringLiteral("Actualiser"), header);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setType(AppButtonType::secondary);
    refreshButton->setAction([this] { launchDetached(load()); });
    auto* createButton = new AppButton(QStringLiteral("Nouvelle caisse"), header);
    createButton->setObjectName(QStringLiteral("createButton"));
    createButton->setAction([this] { launchDetached(openCreate()); });
    for (QWidget* action : {static_cast<QWidget*>(m_syncBadge), static_cast<QWidget*>(m_total),
                            static_cast<QWidget*>(refreshButton), static_cast<QWidget*>(createButton)})
        header->actions()->addWidget(action);
    return header;
}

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
    std::vector<Caisse> kept = dedupeByKey(std::move(caisses), &CaissesPage::dedupeKey, [](const Caisse& c) { return c.id; });
    std::vector<std::pair<QString, std::size_t>> order;
    order.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        order.emplace_back(ListText::lowerQ(kept[i].nom), i);
    // By character codes, not the locale's collation.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Caisse> sorted;
    sorted.reserve(kept.size());
    for (const auto& [name, index] : order)
        sorted.push_back(std::move(kept[index]));
    return sorted;
}

std::vector<Caisse> CaissesPage::filter(const std::vector<Caisse>& caisses, const QString& query)
{
    if (query.isEmpty())
        return caisses;
    std::vector<Caisse> found;
    for (const Caisse& caisse : caisses) {
        if (QString::fromStdString(caisse.nom).toLower().contains(query)
            || QString::fromStdString(caisse.code).toLower().contains(query))
            found.push_back(caisse);
    }
    return found;
}

QCoro::Task<> CaissesPage::load(bool rebuild)
{
    QPointer<CaissesPage> self(this);
    if (m_caisses.empty())
        m_loading = true;
    else
        m_refreshing = true;
    m_error.reset();
    refresh();
    try {
        const bool online = co_await m_sources.isOnline();
        if (!self)
            co_return;
        m_isOnline = online;
        const std::vector<Caisse> fetched = co_await m_sources.fetchCaisses();
        if (!self)
            co_return;
        if (rebuild) {
            const SharedList<Caisse> cached = MemoryCacheService::instance().caisses();
            m_caisses = dedupe(concatCaisses(fetched, cached ? *cached : std::vector<Caisse>{}));
        } else {
            m_caisses = dedupe(concatCaisses(fetched, m_caisses));
        }
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromLatin1(kLoadError);
    }
    m_loading = false;
    m_refreshing = false;
    refresh();
    emit loadFinished();
}

void CaissesPage::onMemoryCaissesUpdated()
{
    const SharedList<Caisse> cached = MemoryCacheService::instance().caisses();
    if (!cached || cached->empty())
        return;
    m_caisses = dedupe(concatCaisses(m_caisses, *cached));
    m_loading = false;
    refresh();
}

void CaissesPage::refresh()
{
    m_statusPill->setContent(m_isOnline ? QStringLiteral("Connecte") : QStringLiteral("Mode hors ligne"),
                             lineIcon(m_isOnline ? LineIcon::cloudCheck : LineIcon::cloudOff, ThemeColors::primary(this)));
    m_syncBadge->setVisible(m_refreshing && !m_caisses.empty());
    std::vector<std::string> balances;
    balances.reserve(m_caisses.size());
    for (const Caisse& caisse : m_caisses)
        balances.push_back(caisse.soldeActuel);
    m_total->setValue(ListMoneyFormat::dotTotal(balances));

    m_shown = filteredCaisses();
    const ListScreenBody::State state = ListScreenBody::resolve(
        {.loading = m_loading, .hasRecords = !m_caisses.empty(), .hasError = m_error.has_value(), .hasFilteredRecords = !m_shown.empty()});
    EmptyStateCard* card = m_body->messageCard();
    const QColor primary = ThemeColors::primary(this);
    if (state == ListScreenBody::State::error) {
        card->setContent(lineIcon(LineIcon::warning, primary), QStringLiteral("Chargement impossible"), *m_error,
                         QStringLiteral("Reessayer"));
    } else if (state == ListScreenBody::State::empty) {
        card->setContent(lineIcon(LineIcon::pointOfSale, primary), QStringLiteral("Aucune caisse trouvee"),
                         m_query.isEmpty() ? QStringLiteral("Creez une caisse pour encaisser dans le POS.")
                                           : QStringLiteral("Aucune caisse ne correspond a cette recherche."),
                         QStringLiteral("Nouvelle caisse"));
    }
    showCards();
    m_body->setState(state);
}

void CaissesPage::showCards()
{
    std::vector<CardData> cards;
    cards.reserve(m_shown.size());
    for (const Caisse& caisse : m_shown)
        cards.push_back(caisseCard(caisse));
    m_body->grid()->cards()->setCards(std::move(cards));
}

void CaissesPage::openCard(int row)
{
    if (row < 0 || row >= int(m_shown.size()))
        return;
    launchDetached(openDetail(m_shown[std::size_t(row)]));
}

QCoro::Task<> CaissesPage::openCreate()
{
    co_await openForm(new CaisseCreatePage(), QStringLiteral("caisse-create"));
}

QCoro::Task<> CaissesPage::openDetail(Caisse caisse)
{
    co_await openForm(new CaisseDetailPage(std::move(caisse)), QStringLiteral("caisse-detail"));
}

QCoro::Task<> CaissesPage::openForm(QWidget* form, QString name)
{
    QPointer<CaissesPage> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr) {
        delete form;
        co_return;
    }
    const QVariant result = co_await stack->push(form, name);
    if (!self)
        co_return;
    // Only a reported write reloads; a closed form gives nothing.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        co_await load(true);
}
