/*
 * Shows the sales in two steps, first from the device's cache and then from the server, filtered
 * by the search text. load() drives the flags and hands records to setFactures(), which prepares
 * the card and search texts; refresh() then computes m_shown, the indexes of the matching sales,
 * and sets the state of the body. Grid rows are positions in m_shown, so a click or a card lookup
 * goes through it to reach a sale. After setFactures(), refresh() must run before control returns
 * to the event loop, because m_shown still indexes the former list.
 */
#include "pages/invoices/factures_page.h"

#include "core/feedback/feedback_type.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/utils/async_task.h"
#include "pages/invoices/facture_card_delegate.h"
#include "pages/invoices/facture_detail_page.h"
#include "pages/invoices/facture_screen_text.h"
#include "services/facture_pdf_share_service.h"
#include "services/facture_service.h"
#include "services/facture_text_format.h"
#include "ui/app_feedback_service.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/empty_state_card.h"
#include "widgets/line_icons.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_column.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/page_shortcut.h"
#include "widgets/screen_frame.h"
#include "widgets/search_field.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>

FacturesPage::Sources FacturesPage::Sources::defaults()
{
    Sources sources;
    // These lambdas capture nothing, so their coroutines need nothing from the lambda object after
    // a suspension. The temporary service lives until the whole co_await expression is done.
    sources.readCached = []() -> QCoro::Task<std::optional<FacturePageData>> {
        co_return co_await FactureService().readCachedFactures();
    };
    sources.fetchAll = [](bool force) -> QCoro::Task<FacturePageData> {
        co_return co_await FactureService().fetchAllFactures(force);
    };
    sources.isOnline = []() { return NetworkService::instance().isOnline(); };
    sources.fetchDetail = [](qint64 id) -> QCoro::Task<FactureDetail> {
        co_return co_await FactureService().fetchFactureDetail(id);
    };
    sources.sharePdf = [](FactureDetail detail) -> QCoro::Task<> {
        co_await FacturePdfShareService::shareFacturePdf(std::move(detail));
    };
    return sources;
}

FacturesPage::FacturesPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("facturesPage"));
    installScreenFrame(this, buildContent(), QStringLiteral("Ventes"), QStringLiteral("factures"), m_online);

    // F5 stands for the pull-down gesture: a forced reload that keeps the grid.
    addPageShortcut(this, QKeySequence(Qt::Key_F5), [this] { launchDetached(load(true)); });
    addPageShortcut(this, QKeySequence::Find, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });

    // This first refresh gives the body a state from the initial flags. The load itself waits for
    // the event loop, and the timer does not fire if the page is destroyed before that.
    refresh();
    QTimer::singleShot(0, this, [this] { launchDetached(load()); });
}

FacturesPage::~FacturesPage() = default;

const std::vector<std::pair<int, int>>& FacturesPage::gridBreakpoints()
{
    // Static storage keeps the returned reference valid after the call. The widest limit comes
    // first.
    static const std::vector<std::pair<int, int>> breakpoints = {{1120, 3}, {720, 2}};
    return breakpoints;
}

CardGridView* FacturesPage::grid() const
{
    return m_body->grid();
}

const FactureCardText* FacturesPage::cardText(int row) const
{
    // A row leads to a sale index through m_shown, and that index to the text. With m_shown {4,
    // 7}, row 1 reads m_cardTexts[7] and row 2 gives null. The pointer holds until setFactures()
    // refills the texts.
    return row >= 0 && row < int(m_shown.size()) ? &m_cardTexts[m_shown[std::size_t(row)]] : nullptr;
}

QWidget* FacturesPage::buildContent()
{
    auto* grid = new CardGridView(gridBreakpoints(), kCardHeight);
    // The delegate gets a lookup rather than a copy of the texts, so it sees the list as it is at
    // the moment of the call.
    m_delegate = new FactureCardDelegate(grid, [this](int row) { return cardText(row); });
    grid->setItemDelegate(m_delegate);
    connect(grid, &CardGridView::cardActivated, this, &FacturesPage::openCard);
    connect(m_delegate, &FactureCardDelegate::shareRequested, this, [this](int row) {
        // The signal brings a bare row number, so it is checked against the current m_shown. The
        // sale is copied into the coroutine's parameter, which keeps it intact if a reload
        // replaces the list meanwhile.
        if (row >= 0 && row < int(m_shown.size()))
            launchDetached(shareFacturePdf(m_factures[m_shown[std::size_t(row)]]));
    });
    const ListScreenColumn column = ListScreenColumn::build(
        QStringLiteral("facturesContent"), buildHeader(), QStringLiteral("Rechercher une vente, un client ou un statut"),
        QStringLiteral("Chargement des ventes..."), grid, [this] { launchDetached(load()); },
        [this] { launchDetached(load()); });
    m_search = column.search;
    m_body = column.body;
    connect(m_search, &SearchField::queryChanged, this, [this](const QString& query) {
        // The search texts are lower-cased, so the query must be too. Trimming makes a query of
        // spaces count as no search.
        m_query = query.trimmed().toLower();
        refresh();
    });
    return column.content;
}

QWidget* FacturesPage::buildHeader()
{
    m_header = new ListScreenHeader(QStringLiteral("Historique des ventes"),
                                    QStringLiteral("Retrouvez les tickets, montants, clients et ventes en attente denvoi."),
                                    kHeaderRowWidth);
    m_syncBadge = new SyncBadge(m_header);
    m_header->pills()->insertWidget(1, m_syncBadge);
    const QColor primary = ThemeColors::primary(this);
    m_ticketsPill = new StatusPill(QString(), lineIcon(LineIcon::longReceipt, primary), m_header);
    m_ticketsPill->setObjectName(QStringLiteral("ticketsPill"));
    m_totalPill = new StatusPill(QString(), lineIcon(LineIcon::money, primary), m_header);
    m_totalPill->setObjectName(QStringLiteral("totalPill"));
    m_header->actions()->addWidget(m_ticketsPill);
    m_header->actions()->addWidget(m_totalPill);
    // The pills were created without text; this writes "Tickets 0" and a zero total until a list
    // arrives.
    refreshPills();
    return m_header;
}

// A sale "F-12" of client "Awa" with status "PAYEE" gives "f-12\nawa\npayee", so the query "12
// awa" does not match it.
QString FacturesPage::searchText(const Facture& facture)
{
    // One line per field, so that a query never matches across two of them.
    return (QString::fromStdString(facture.numero) + QLatin1Char('\n') + QString::fromStdString(facture.clientNom)
            + QLatin1Char('\n') + QString::fromStdString(facture.statut))
        .toLower();
}

// The query must come lower-cased, since it is compared with lower-cased text: "awa" finds the
// client "Awa", while "Awa" finds nothing. An empty query keeps the whole list. The page's own
// search runs in refresh() on the texts prepared by setFactures().
std::vector<Facture> FacturesPage::filter(const std::vector<Facture>& factures, const QString& query)
{
    std::vector<Facture> found;
    for (const Facture& facture : factures) {
        if (query.isEmpty() || searchText(facture).contains(query))
            found.push_back(facture);
    }
    return found;
}

std::vector<Facture> FacturesPage::filtered() const
{
    std::vector<Facture> shown;
    shown.reserve(m_shown.size());
    for (std::size_t row : m_shown)
        shown.push_back(m_factures[row]);
    return shown;
}

void FacturesPage::setFactures(std::vector<Facture> factures)
{
    // The three vectors are filled in step: the same index in each belongs to the same sale, which
    // is what lets one list of row indexes serve them all. The pills depend on the sales alone and
    // are updated here, while the shown rows wait for refresh().
    m_factures = std::move(factures);
    m_cardTexts.clear();
    m_searchTexts.clear();
    m_cardTexts.reserve(m_factures.size());
    m_searchTexts.reserve(m_factures.size());
    for (const Facture& facture : m_factures) {
        m_cardTexts.push_back(FactureCardText::of(facture));
        m_searchTexts.push_back(searchText(facture));
    }
    refreshPills();
}

void FacturesPage::refreshPills()
{
    // Every loaded sale counts, whatever the search and the status.
    double total = 0;
    for (const Facture& facture : m_factures)
        total += FactureTextFormat::toDouble(QString::fromStdString(facture.total));
    const QColor primary = ThemeColors::primary(this);
    m_ticketsPill->setContent(QStringLiteral("Tickets %1").arg(m_factures.size()), lineIcon(LineIcon::longReceipt, primary));
    m_totalPill->setContent(QStringLiteral("Total ") + FactureScreenText::money(total), lineIcon(LineIcon::money, primary));
}

// A page that already has sales keeps them under the sync badge; an empty one starts as loading. A
// plain load goes through cache, network state and server, and a forced one leaves out the cache.
// Success and failure meet at the end, where both flags are cleared before loadFinished() is
// emitted.
QCoro::Task<> FacturesPage::load(bool forceRefresh)
{
    // The page may be destroyed while a request is pending, so after each co_await its members are
    // touched only if this pointer still stands.
    QPointer<FacturesPage> self(this);
    const bool hadData = !m_factures.empty();
    m_loading = !hadData;
    m_syncing = hadData;
    m_error.reset();
    refresh();
    if (!forceRefresh) {
        std::optional<FacturePageData> cached;
        try {
            cached = co_await m_sources.readCached();
        } catch (const std::exception&) {
            // An unreadable cache only skips the quick display; the server's list follows.
        }
        if (!self)
            co_return;
        if (cached) {
            setFactures(std::move(cached->items));
            // From here the server's answer is a background update: loading gives way to the sync
            // badge, even when the cached list is empty.
            m_loading = false;
            m_syncing = true;
            m_error.reset();
            refresh();
        }
    }
    bool online = false;
    try {
        online = co_await m_sources.isOnline();
    } catch (const std::exception&) { // an unknown network state counts as offline
        online = false;
    }
    if (!self)
        co_return;
    m_online = online;
    refresh();
    try {
        // The server is asked even if the network counts as offline; the flag read above changes
        // only what is displayed.
        FacturePageData page = co_await m_sources.fetchAll(forceRefresh);
        if (!self)
            co_return;
        setFactures(std::move(page.items));
        m_error.reset();
        m_header->setLocalData(false);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        // Sales already shown stay, quietly marked as the device's; the error
        // card is for an empty screen only.
        m_error = m_factures.empty() ? std::optional<QString>(FactureScreenText::humanError(QString::fromUtf8(error.what())))
                                     : std::nullopt;
        m_header->setLocalData(!m_factures.empty());
    }
    m_loading = false;
    m_syncing = false;
    refresh();
    emit loadFinished();
}

void FacturesPage::refresh()
{
    m_header->setOnline(m_online);
    if (!m_online)
        m_header->statusPill()->setContent(QStringLiteral("Hors ligne"),
                                           lineIcon(LineIcon::cloudOff, ThemeColors::primary(this)));
    m_syncBadge->setVisible(m_syncing);

    // The result holds indexes into the full list, not copies, so a new query needs no new card
    // texts.
    m_shown = ListText::matchingRows(m_searchTexts, m_query);
    const ListScreenBody::State state = ListScreenBody::resolve({.loading = m_loading,
                                                                 .hasRecords = !m_factures.empty(),
                                                                 .hasError = m_error.has_value(),
                                                                 .hasFilteredRecords = !m_shown.empty()});
    EmptyStateCard* card = m_body->messageCard();
    const QColor primary = ThemeColors::primary(this);
    if (state == ListScreenBody::State::error) {
        // Reading *m_error relies on resolve() choosing the error state only when hasError was
        // passed as true.
        card->setContent(lineIcon(LineIcon::cloudOff, primary), QStringLiteral("Factures non disponibles"), *m_error,
                         QStringLiteral("Reessayer"));
    } else if (state == ListScreenBody::State::empty) {
        card->setContent(lineIcon(LineIcon::longReceipt, primary), QStringLiteral("Aucune vente trouvee"),
                         m_query.isEmpty() ? QStringLiteral("Les ventes enregistrees apparaitront ici.")
                                           : QStringLiteral("Aucune vente ne correspond a votre recherche."),
                         QStringLiteral("Rafraichir"));
    }
    // The delegate reads the shown sales; the model only carries their count.
    m_body->grid()->cards()->setCardSource(int(m_shown.size()), [](int) { return CardData(); });
    m_body->setState(state);
}

void FacturesPage::openCard(int row)
{
    // The share click is asked for first, whatever the row. A true answer means the activation
    // belongs to the share action, so the detail must not open as well.
    if (m_delegate->takeShareClick(row) || row < 0 || row >= int(m_shown.size()))
        return;
    launchDetached(openDetail(m_factures[m_shown[std::size_t(row)]].id));
}

QCoro::Task<> FacturesPage::openDetail(qint64 id)
{
    NavigationStack* stack = NavigationStack::of(this);
    // Without a navigation stack around the page there is nowhere to push the detail, and the
    // click does nothing.
    if (stack == nullptr)
        co_return;
    // A closed detail reloads nothing: the list shows a cancellation at its next load.
    co_await stack->push(new FactureDetailPage(id), QStringLiteral("facture-detail"));
}

QCoro::Task<> FacturesPage::shareFacturePdf(Facture facture)
{
    QPointer<FacturesPage> self(this);
    AppFeedbackService& feedback = AppFeedbackService::instance();
    // The detail is fetched by id, so a sale without a positive one stops here with a warning
    // instead of a request.
    if (facture.id < 1) {
        feedback.showToast(this, QStringLiteral("La facture doit etre enregistree avant le partage PDF."),
                           FeedbackType::warning);
        co_return;
    }
    try {
        feedback.showToast(this, QStringLiteral("Preparation du PDF facture..."), FeedbackType::info);
        FactureDetail detail = co_await m_sources.fetchDetail(facture.id);
        co_await m_sources.sharePdf(std::move(detail));
        if (self)
            feedback.showToast(self, QStringLiteral("PDF facture pret pour WhatsApp ou partage."), FeedbackType::success);
    } catch (const std::exception& error) {
        // The toast gives a general message, so the real cause goes to the log, even when the page
        // has gone and no toast can be shown.
        logSwallowedFailure("INVOICE_PDF_SHARE_FAILED", error.what());
        if (self)
            feedback.showToast(self, QStringLiteral("Impossible de preparer le PDF facture."), FeedbackType::warning);
    }
}
