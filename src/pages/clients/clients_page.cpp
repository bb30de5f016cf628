#include "pages/clients/clients_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/utils/async_task.h"
#include "pages/clients/client_create_page.h"
#include "pages/clients/client_detail_page.h"
#include "services/client_service.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/empty_state_card.h"
#include "widgets/initial_loader.h"
#include "widgets/line_icons.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_column.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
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

QString contactText(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QString();
}

std::vector<Client> concatClients(std::vector<Client> first, const std::vector<Client>& second)
{
    first.reserve(first.size() + second.size());
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

CardData clientCard(const Client& client)
{
    CardData card;
    const QString nom = QString::fromStdString(client.nom);
    const QString trimmed = nom.trimmed();
    card.avatar = trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
    card.title = nom.isEmpty() ? QStringLiteral("Client sans nom") : nom;
    QStringList contact;
    for (const QString& value : {contactText(client.telephone), contactText(client.email)}) {
        if (!value.trimmed().isEmpty())
            contact << value;
    }
    card.subtitle = contact.isEmpty() ? QStringLiteral("Aucune coordonnee ajoutee") : contact.join(QStringLiteral("  "));
    card.chips << (client.actif ? QStringLiteral("Actif") : QStringLiteral("Inactif"));
    if (!contactText(client.adresse).isEmpty())
        card.chips << contactText(client.adresse);
    return card;
}

} // namespace

ClientsPage::Sources ClientsPage::Sources::defaults()
{
    Sources sources;
    sources.fetchClients = []() -> QCoro::Task<std::vector<Client>> { co_return co_await ClientService().fetchClients(); };
    sources.isOnline = []() { return NetworkService::instance().isOnline(); };
    return sources;
}

ClientsPage::ClientsPage(QWidget* parent)
    : ClientsPage(Sources::defaults(), parent)
{
}

ClientsPage::ClientsPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("clientsPage"));
    installScreenFrame(this, buildContent(), QStringLiteral("Clients"), QStringLiteral("clients"), false);

    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { launchDetached(load()); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });

    // A cache that cannot be read leaves the screen without its listener; the load still runs.
    runBestEffort("CLIENTS_CACHE_LISTEN_FAILED", [this] {
        MemoryCacheService& cache = MemoryCacheService::instance();
        const SharedList<Client> cached = cache.clients();
        if (cached && !cached->empty()) {
            setClients(dedupe(*cached));
            m_loading = false;
        }
        connect(&cache.clientsNotifier, &ListNotifierSignal::changed, this, &ClientsPage::onMemoryClientsUpdated);
    });
    refresh();
    QTimer::singleShot(0, this, [this] { launchDetached(load()); });
}

ClientsPage::~ClientsPage() = default;

QWidget* ClientsPage::buildContent()
{
    auto* grid = new CardGridView({{1180, 3}, {760, 2}}, 106);
    connect(grid, &CardGridView::cardActivated, this, &ClientsPage::openCard);
    const ListScreenColumn column = ListScreenColumn::build(
        QStringLiteral("clientsContent"), buildHeader(), QStringLiteral("Rechercher un client, telephone, email..."),
        QStringLiteral("Chargement des clients..."), grid, [this] { launchDetached(load()); },
        [this] { launchDetached(openCreate()); });
    m_search = column.search;
    m_body = column.body;
    connect(m_search, &SearchField::queryChanged, this, [this](const QString& query) {
        m_query = query;
        refresh();
    });
    return column.content;
}

QWidget* ClientsPage::buildHeader()
{
    auto* header = new ListScreenHeader(QStringLiteral("Clients"),
                                        QStringLiteral("Retrouvez rapidement vos clients et utilisez-les dans le POS."),
                                        kHeaderRowWidth);
    m_statusPill = header->statusPill();
    m_headerRow = header->row();
    m_syncBadge = new SyncBadge(header);
    header->pills()->insertWidget(1, m_syncBadge);
    auto* refreshButton = new AppButton(QStringLiteral("Actualiser"), header);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setType(AppButtonType::secondary);
    refreshButton->setAction([this] { launchDetached(load()); });
    auto* createButton = new AppButton(QStringLiteral("Nouveau client"), header);
    createButton->setObjectName(QStringLiteral("createButton"));
    createButton->setAction([this] { launchDetached(openCreate()); });
    header->actions()->addWidget(refreshButton);
    header->actions()->addWidget(createButton);
    return header;
}

std::string ClientsPage::dedupeKey(const Client& client)
{
    const std::string uuid = ListText::trimmedLower(client.clientUuid.value_or(std::string()));
    if (!uuid.empty())
        return "uuid:" + uuid;
    std::string phone = client.telephone.value_or(std::string());
    phone.erase(std::remove(phone.begin(), phone.end(), ' '), phone.end());
    phone = QString::fromStdString(phone).trimmed().toStdString();
    if (!phone.empty())
        return "phone:" + phone;
    return "name:" + ListText::trimmedLower(client.nom);
}

std::vector<Client> ClientsPage::dedupe(std::vector<Client> clients)
{
    std::vector<Client> kept =
        dedupeByKey(std::move(clients), &ClientsPage::dedupeKey, [](const Client& c) { return c.id; }, std::string("name:"));
    std::vector<std::pair<QString, std::size_t>> order;
    order.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        order.emplace_back(ListText::lowerQ(kept[i].nom), i);
    // By character codes, not the locale's collation.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Client> sorted;
    sorted.reserve(kept.size());
    for (const auto& [name, index] : order)
        sorted.push_back(std::move(kept[index]));
    return sorted;
}

QString ClientsPage::searchText(const Client& client)
{
    // One line per field, so that a query never matches across two of them.
    return (QString::fromStdString(client.nom) + QLatin1Char('\n') + contactText(client.telephone) + QLatin1Char('\n')
            + contactText(client.email) + QLatin1Char('\n') + contactText(client.adresse))
        .toLower();
}

std::vector<std::size_t> ClientsPage::match(const std::vector<QString>& searchTexts, const QString& query)
{
    std::vector<std::size_t> rows;
    rows.reserve(searchTexts.size());
    for (std::size_t i = 0; i < searchTexts.size(); ++i) {
        if (query.isEmpty() || searchTexts[i].contains(query))
            rows.push_back(i);
    }
    return rows;
}

std::vector<Client> ClientsPage::filter(const std::vector<Client>& clients, const QString& query)
{
    std::vector<QString> texts;
    texts.reserve(clients.size());
    for (const Client& client : clients)
        texts.push_back(searchText(client));
    std::vector<Client> found;
    for (std::size_t row : match(texts, query))
        found.push_back(clients[row]);
    return found;
}

void ClientsPage::setClients(std::vector<Client> clients)
{
    m_clients = std::move(clients);
    m_searchTexts.clear();
    m_cards.clear();
    m_searchTexts.reserve(m_clients.size());
    m_cards.reserve(m_clients.size());
    for (const Client& client : m_clients) {
        m_searchTexts.push_back(searchText(client));
        m_cards.push_back(clientCard(client));
    }
}

QCoro::Task<> ClientsPage::load(bool rebuild)
{
    QPointer<ClientsPage> self(this);
    const bool hadData = !m_clients.empty();
    m_loading = !hadData;
    m_refreshing = hadData;
    if (!hadData)
        m_error.reset();
    refresh();
    try {
        const bool online = co_await m_sources.isOnline();
        if (!self)
            co_return;
        std::vector<Client> fetched = co_await m_sources.fetchClients();
        if (!self)
            co_return;
        m_isOnline = online;
        if (rebuild) {
            const SharedList<Client> cached = MemoryCacheService::instance().clients();
            setClients(dedupe(concatClients(std::move(fetched), cached ? *cached : std::vector<Client>{})));
        } else {
            setClients(dedupe(concatClients(std::move(fetched), m_clients)));
        }
        m_error.reset();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = m_clients.empty() ? std::optional<QString>(QString::fromLatin1(kLoadError)) : std::nullopt;
    }
    m_loading = false;
    m_refreshing = false;
    refresh();
    emit loadFinished();
}

void ClientsPage::onMemoryClientsUpdated()
{
    const SharedList<Client> cached = MemoryCacheService::instance().clients();
    if (!cached || cached->empty())
        return;
    setClients(dedupe(concatClients(m_clients, *cached)));
    m_loading = false;
    m_refreshing = false;
    refresh();
}

void ClientsPage::refresh()
{
    m_statusPill->setContent(m_isOnline ? QStringLiteral("Connecte") : QStringLiteral("Mode hors ligne"),
                             lineIcon(m_isOnline ? LineIcon::cloudCheck : LineIcon::cloudOff, ThemeColors::primary(this)));
    m_syncBadge->setVisible(m_refreshing);

    m_shown = match(m_searchTexts, m_query);
    const ListScreenBody::State state = ListScreenBody::resolve(
        {.loading = m_loading, .hasRecords = !m_clients.empty(), .hasError = m_error.has_value(), .hasFilteredRecords = !m_shown.empty()});
    EmptyStateCard* card = m_body->messageCard();
    const QColor primary = ThemeColors::primary(this);
    if (state == ListScreenBody::State::error) {
        card->setContent(lineIcon(LineIcon::warning, primary), QStringLiteral("Chargement impossible"), *m_error,
                         QStringLiteral("Reessayer"));
    } else if (state == ListScreenBody::State::empty) {
        card->setContent(lineIcon(LineIcon::people, primary), QStringLiteral("Aucun client trouve"),
                         m_query.isEmpty() ? QStringLiteral("Ajoutez votre premier client pour le retrouver dans le POS.")
                                           : QStringLiteral("Aucun client ne correspond a cette recherche."),
                         QStringLiteral("Nouveau client"));
    }
    std::vector<CardData> cards;
    cards.reserve(m_shown.size());
    for (std::size_t row : m_shown)
        cards.push_back(m_cards[row]);
    m_body->grid()->cards()->setCards(std::move(cards));
    m_body->setState(state);
}

void ClientsPage::openCard(int row)
{
    if (row < 0 || row >= int(m_shown.size()))
        return;
    launchDetached(openDetail(m_clients[m_shown[std::size_t(row)]]));
}

QCoro::Task<> ClientsPage::openCreate()
{
    co_await openForm(new ClientCreatePage(), QStringLiteral("client-create"));
}

QCoro::Task<> ClientsPage::openDetail(Client client)
{
    co_await openForm(new ClientDetailPage(std::move(client)), QStringLiteral("client-detail"));
}

QCoro::Task<> ClientsPage::openForm(QWidget* form, QString name)
{
    QPointer<ClientsPage> self(this);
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
