/*
 * Shows the clients as searchable cards, fed by the memory cache and by a fetch. Both sources pass
 * through dedupe() and setClients(), which replaces the list along with its search texts and
 * cards; refresh() then filters by row number and hands the matching cards to the grid. A click
 * goes back through m_shown to the client behind the card. Forms opened from here reload the list
 * with a rebuild, so that changed or deleted clients do not linger.
 */
#include "pages/clients/clients_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/utils/async_task.h"
#include "pages/clients/client_create_page.h"
#include "pages/clients/client_detail_page.h"
#include "services/client_service.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/joined_records.h"
#include "widgets/line_icons.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/sorted_by_name.h"
#include "widgets/sync_badge.h"

#include <QHBoxLayout>
#include <QPointer>

#include <algorithm>

namespace {

QString contactText(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QString();
}

CardData clientCard(const Client& client)
{
    CardData card;
    const QString nom = QString::fromStdString(client.nom);
    const QString trimmed = nom.trimmed();
    // The avatar comes from the trimmed name, so " awa" gives "A" and a name of spaces gives "?".
    card.avatar = trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
    card.title = nom.isEmpty() ? QStringLiteral("Client sans nom") : nom;
    QStringList contact;
    for (const QString& value : {contactText(client.telephone), contactText(client.email)}) {
        // Blank values are skipped so that the joined subtitle has no stray gap; with only an
        // e-mail it is just that e-mail.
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

ClientsPage::Sources ClientsPage::Sources::of(ClientService& clients)
{
    Sources sources;
    // The service is captured by reference and must outlive the page and the tasks it starts.
    sources.fetchClients = [&clients] { return clients.fetchClients(); };
    sources.isOnline = [] { return NetworkService::instance().isOnline(); };
    sources.writes = ClientForm::Writes::of(clients);
    return sources;
}

ClientsPage::ClientsPage(ClientService& clients, QWidget* parent)
    : ClientsPage(Sources::of(clients), parent)
{
}

ClientsPage::ClientsPage(Sources sources, QWidget* parent)
    : ListScreen(QStringLiteral("clientsPage"), parent)
    , m_sources(std::move(sources))
{
    // The header comes first because refresh(), called at the end, uses both the header and the
    // sync badge made here.
    buildHeader();
    auto* grid = new CardGridView({{1180, 3}, {760, 2}}, 106);
    connect(grid, &CardGridView::cardActivated, this, &ClientsPage::openCard);
    installGrid({.contentName = QStringLiteral("clientsContent"),
                 .title = QStringLiteral("Clients"),
                 .route = QStringLiteral("clients"),
                 .online = false,
                 .searchPlaceholder = QStringLiteral("Rechercher un client, telephone, email..."),
                 .localList = LocalListState::List::clients},
                QStringLiteral("Chargement des clients..."), grid,
                {.emptyIcon = LineIcon::people,
                 .emptyTitle = QStringLiteral("Aucun client trouve"),
                 .emptyText = QStringLiteral("Ajoutez votre premier client pour le retrouver dans le POS."),
                 .searchText = QStringLiteral("Aucun client ne correspond a cette recherche."),
                 .createText = QStringLiteral("Nouveau client")});

    // A cache that cannot be read leaves the screen without its listener; the load still runs.
    runBestEffort("CLIENTS_CACHE_LISTEN_FAILED", [this] {
        MemoryCacheService& cache = MemoryCacheService::instance();
        const SharedList<Client> cached = cache.clients();
        if (cached && !cached->empty()) {
            // The cached list replaces the still empty one, so there is nothing to join it with
            // yet.
            setClients(dedupe(*cached));
            m_loading = false;
        }
        connect(&cache.clientsNotifier, &ListNotifierSignal::changed, this, &ClientsPage::onMemoryClientsUpdated);
    });
    // Draws the first state, with cached cards if there are some. This constructor does not start
    // the fetch itself.
    refresh();
}

ClientsPage::~ClientsPage() = default;

void ClientsPage::buildHeader()
{
    ListScreenHeader* header = makeHeader(QStringLiteral("Clients"),
                                          QStringLiteral("Retrouvez rapidement vos clients et utilisez-les dans le POS."),
                                          kHeaderRowWidth);
    m_syncBadge = new SyncBadge(header);
    header->pills()->insertWidget(1, m_syncBadge);
    addHeaderActions({}, QStringLiteral("Nouveau client"));
}

// The key carries its kind as a prefix, so a phone number can never equal a name. A uuid " AB-1 "
// gives "uuid:ab-1"; without one, the phone "+243 81 000" gives "phone:+24381000"; without either,
// the name " Awa " gives "name:awa".
std::string ClientsPage::dedupeKey(const Client& client)
{
    const std::string uuid = ListText::trimmedLower(client.clientUuid.value_or(std::string()));
    if (!uuid.empty())
        return "uuid:" + uuid;
    std::string phone = client.telephone.value_or(std::string());
    // Inner spaces go first so that the same number typed with other spacing gives the same key;
    // the trim after it removes other blanks, such as tabs, at the ends.
    phone.erase(std::remove(phone.begin(), phone.end(), ' '), phone.end());
    phone = QString::fromStdString(phone).trimmed().toStdString();
    if (!phone.empty())
        return "phone:" + phone;
    return "name:" + ListText::trimmedLower(client.nom);
}

std::vector<Client> ClientsPage::dedupe(std::vector<Client> clients)
{
    return sortedByName(
        dedupeByKey(std::move(clients), &ClientsPage::dedupeKey, [](const Client& c) { return c.id; }, std::string("name:")));
}

QString ClientsPage::searchText(const Client& client)
{
    // One line per field, so that a query never matches across two of them.
    return (QString::fromStdString(client.nom) + QLatin1Char('\n') + contactText(client.telephone) + QLatin1Char('\n')
            + contactText(client.email) + QLatin1Char('\n') + contactText(client.adresse))
        .toLower();
}

// The texts are built in the order of the clients, so a matching row number is also the index of
// its client.
std::vector<Client> ClientsPage::filter(const std::vector<Client>& clients, const QString& query)
{
    std::vector<QString> texts;
    texts.reserve(clients.size());
    for (const Client& client : clients)
        texts.push_back(searchText(client));
    std::vector<Client> found;
    for (std::size_t row : ListText::matchingRows(texts, query))
        found.push_back(clients[row]);
    return found;
}

// Row i of the clients, the search texts and the cards must describe the same client, so the three
// are replaced together here. m_shown still holds rows of the former list until refresh() runs, so
// a caller must refresh before those rows are used again.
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
    // With clients on screen the load counts as a refresh and shows the badge; with none it counts
    // as the first load and clears the old error. The two flags are never both true here.
    const bool hadData = !m_clients.empty();
    m_loading = !hadData;
    m_refreshing = hadData;
    if (!hadData)
        m_error.reset();
    refresh();
    QPointer<ClientsPage> self(this);
    // The function stays a named local because a coroutine lambda reads its captures from the
    // lambda object, which has to live until runLoad() is done.
    const std::function<QCoro::Task<Fetched>()> fetchRecords =
        [this, self, rebuild, isOnline = m_sources.isOnline, fetch = m_sources.fetchClients]() -> QCoro::Task<Fetched> {
            const bool online = co_await isOnline();
            // The page may be destroyed while the check is awaited; the fetch is then not started.
            if (!self)
                co_return Fetched();
            std::vector<Client> fetched = co_await fetch();
            // The result is a function that applies the changes. No member is touched until it
            // runs, so a fetch that throws leaves the list and the online state as they were.
            co_return [this, online, rebuild, fetched = std::move(fetched)]() mutable {
                m_isOnline = online;
                if (rebuild) {
                    const SharedList<Client> cached = MemoryCacheService::instance().clients();
                    setClients(dedupe(joinedRecords(std::move(fetched), cached ? *cached : std::vector<Client>{})));
                } else {
                    // Reads m_clients when the result is applied, not when the load began, so
                    // clients that the cache added during the fetch are kept.
                    setClients(dedupe(joinedRecords(std::move(fetched), m_clients)));
                }
                m_error.reset();
            };
        };
    // A failure is shown only while nothing else is.
    const std::function<std::optional<QString>()> failure = [this] {
        return m_clients.empty() ? std::optional<QString>(QString::fromLatin1(kLoadError)) : std::nullopt;
    };
    co_await runLoad(fetchRecords, failure);
}

// Joins the cache after the shown clients. An empty cache is ignored and does not clear the
// screen, and a client that has left the cache stays until a load with rebuild.
void ClientsPage::onMemoryClientsUpdated()
{
    const SharedList<Client> cached = MemoryCacheService::instance().clients();
    if (!cached || cached->empty())
        return;
    setClients(dedupe(joinedRecords(m_clients, *cached)));
    m_loading = false;
    m_refreshing = false;
    refresh();
}

void ClientsPage::reload()
{
    launchDetached(load());
}

void ClientsPage::create()
{
    // The callback runs a rebuild, since a plain load would join the old list back in.
    launchDetached(openForm(new ClientCreatePage(m_sources.writes), QStringLiteral("client-create"), [this] { return load(true); }));
}

void ClientsPage::refresh()
{
    header()->setOnline(m_isOnline);
    m_syncBadge->setVisible(m_refreshing);

    // Holds rows of the full list: with five clients and matches at 1 and 4 it is {1, 4}, and the
    // grid receives two cards in that order.
    m_shown = ListText::matchingRows(m_searchTexts, query());
    std::vector<CardData> cards;
    cards.reserve(m_shown.size());
    for (std::size_t row : m_shown)
        cards.push_back(m_cards[row]);
    body()->grid()->cards()->setCards(std::move(cards));
    showState({.loading = m_loading, .hasRecords = !m_clients.empty(), .hasError = m_error.has_value(), .hasFilteredRecords = !m_shown.empty()});
}

void ClientsPage::openCard(int row)
{
    // The row counts the cards shown, not all clients. With m_shown at {1, 4}, row 1 opens client
    // 4, and row 2 is refused.
    if (row < 0 || row >= int(m_shown.size()))
        return;
    launchDetached(openForm(new ClientDetailPage(m_clients[m_shown[std::size_t(row)]], m_sources.writes),
                            QStringLiteral("client-detail"), [this] { return load(true); }));
}
