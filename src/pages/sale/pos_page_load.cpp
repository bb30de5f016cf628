/*
 * Fills the sale screen with products, clients, caisses and stock figures, from the quickest
 * source to the slowest, and then asks for a sync. `hydrateFastFromMemory` works without waiting;
 * `load` runs the long sequence: connection and payment state, stored cache, local rows, client
 * and caisse selection, suspended cart, fresh stock. `reloadOnDataChanged` repeats only the
 * reading and the caisse selection. Coroutines that touch the page after a wait hold a QPointer to
 * it and test it first, because the page can be destroyed while they are suspended.
 */
#include "pages/sale/pos_page.h"

#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_requests.h"
#include "models/pos_data.h"
#include "services/payment_service.h"

#include <QPointer>

// Sources are tried in turn; one that fails is skipped, never shown.
namespace {

// A null list yields a reference to one static empty vector. Otherwise the reference is valid only
// while some owner keeps the list.
template <typename T>
const std::vector<T>& listOrEmpty(const SharedList<T>& list)
{
    static const std::vector<T> none;
    return list ? *list : none;
}

} // namespace

void PosPage::applyProductsIfSafe(const std::vector<Produit>& list)
{
    // A known catalogue is never wiped by an empty answer.
    if (list.empty() && !m_products.empty())
        return;
    m_products.replace(makeSharedList(PosCatalog::mergeByUuid(*m_products.all(), list)));
    // Must follow `replace`, which leaves the row indexes as they were: they belong to the old
    // list and may not fit the new one.
    m_products.refilter();
}

// Both reads and both merges are finished before the page is changed, so a failure in them leaves
// the products and figures as they were.
void PosPage::hydrateFastFromMemory()
{
    try {
        // A warm cache's list is shared as it is, not copied, when the merge would not change it.
        const SharedList<Produit>& cached = m_services.memoryCache.produits();
        SharedList<Produit> merged = m_products.all();
        if (cached && merged->empty() && PosCatalog::isClean(*cached))
            merged = cached;
        else if (cached)
            merged = PosCatalog::mergeShared(merged, *cached);
        const StockData& stock = StockFacade::stockDataView();
        merged = PosCatalog::mergeShared(merged, stock.produits);
        // Returns with `loading` untouched, so a page that found nothing in memory is not
        // presented as loaded.
        if (merged->empty())
            return;
        PosCatalog::StockMap figures = PosCatalog::stockMapOf(stock);
        m_products.replace(std::move(merged));
        // Shows all rows whatever was searched before. This needs no search texts, so the quick
        // path does not wait for them to be built.
        m_products.showEveryRow();
        m_data.stock = std::move(figures);
        m_data.stockChanged = true;
        m_data.loading = false;
    } catch (const std::exception& e) {
        qWarning() << "POS_FAST_HYDRATE_FAILED" << e.what();
    }
}

// Merges the memory cache, the stock view and the local repository, in that order. Each source has
// its own try block, so that a failure in one does not stop the next from being read. An empty
// result can mean that all of them failed, which is why callers pass it through
// `applyProductsIfSafe`.
QCoro::Task<std::vector<Produit>> PosPage::loadProductsOfflineFirst()
{
    std::vector<Produit> products;
    try {
        products = PosCatalog::mergeByUuid(std::move(products), listOrEmpty(m_services.memoryCache.produits()));
    } catch (const std::exception& e) {
        qWarning() << "POS_MEMORY_PRODUCTS_FAILED" << e.what();
    }
    try {
        products = PosCatalog::mergeByUuid(std::move(products), StockFacade::stockDataView().produits);
    } catch (const std::exception& e) {
        qWarning() << "POS_STOCK_PRODUCTS_FAILED" << e.what();
    }
    try {
        // Only locals are used after this wait, never the page, so the test for a destroyed page
        // is left to the callers.
        const std::vector<Produit> local = co_await m_services.produits.getLocalProduits();
        products = PosCatalog::mergeByUuid(std::move(products), local);
    } catch (const std::exception& e) {
        qWarning() << "POS_LOCAL_PRODUCTS_FAILED" << e.what();
    }
    co_return products;
}

// Replaces products, clients and caisses with the stored ones. A missing or empty entry changes
// nothing, while an unreadable one empties all three lists.
void PosPage::readPosCache()
{
    // Stands outside the try block: an exception from the store itself goes up to `load`, which
    // handles it differently from bad JSON.
    const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kPosCacheKey));
    if (!text || text->isEmpty())
        return;
    try {
        PosData data = PosData::fromJson(parseJsonChecked(toStd(*text)));
        std::vector<Produit> products;
        // `data` is a local that is not read again for its products, so they are moved out; those
        // without a key are left behind.
        for (Produit& product : data.produits) {
            if (!PosCatalog::productKey(product).empty())
                products.push_back(std::move(product));
        }
        m_products.replace(makeSharedList(std::move(products)));
        m_data.clients = std::move(data.clients);
        m_data.caisses = std::move(data.caisses);
    } catch (const std::exception& e) {
        qWarning() << "POS_CACHE_UNREADABLE" << e.what();
        m_products.replace(makeSharedList(std::vector<Produit>()));
        m_data.clients.clear();
        m_data.caisses.clear();
    }
    // Runs after success and failure alike, since both have put a new list in place and the old
    // row indexes no longer match it.
    m_products.showEveryRow();
}

// Finds the session's caisse among the loaded ones, by id first and by UUID second, and returns
// the id of the loaded row. A session with id 7 and UUID "a" matches a loaded row with id 12 and
// UUID "a", and the result is 12. Without a match the caller chooses the fallback.
std::optional<std::int64_t> PosPage::sessionCaisseId() const
{
    const std::optional<Caisse>& session = PosSession::caisse();
    if (!session)
        return std::nullopt;
    for (const Caisse& caisse : m_data.caisses) {
        if (caisse.id == session->id)
            return caisse.id;
    }
    // Two empty optionals compare equal, so without this test a session lacking a UUID would match
    // the first caisse that lacks one too.
    if (session->caisseUuid) {
        for (const Caisse& caisse : m_data.caisses) {
            if (caisse.caisseUuid == session->caisseUuid)
                return caisse.id;
        }
    }
    return std::nullopt;
}

// Callers settle `m_sale.caisseId` before this. With no caisses loaded, the session keeps what it
// had.
QCoro::Task<> PosPage::adoptSessionCaisse()
{
    if (m_data.caisses.empty())
        co_return;
    std::optional<Caisse> chosen = currentCaisse();
    try {
        co_await PosSession::setCaisseAsync(std::move(chosen));
    } catch (const std::exception& e) {
        qWarning() << "POS_SESSION_CAISSE_FAILED" << e.what();
    }
}

QCoro::Task<> PosPage::refreshOnlineState()
{
    QPointer<PosPage> self(this);
    const bool online = co_await m_services.network.isOnline();
    if (!self)
        co_return;
    // Stored before the next call, which reads it to decide whether the payment providers are
    // asked at all.
    m_payment.online = online;
    co_await refreshElectronicPaymentAvailability();
}

QCoro::Task<> PosPage::load()
{
    QPointer<PosPage> self(this);
    // The shared cart is emptied even when the page is gone by then.
    CartService& sharedCart = m_services.cart;
    // The loading state is shown only when there is nothing to display yet; content from an
    // earlier hydration stays visible.
    m_data.loading = m_products.empty() && m_data.clients.empty() && m_data.caisses.empty();
    refresh();

    // Awaited into locals: the page may be gone when an answer comes, and nothing of it may be
    // written before the guard says it is still there.
    co_await refreshOnlineState();
    if (!self)
        co_return;

    bool storeFailed = false;
    try {
        readPosCache();
    } catch (const std::exception& e) {
        // The preference store itself failed: start from nothing and go on with the selection.
        qWarning() << "POS_CACHE_STORE_FAILED" << e.what();
        m_products.replace(makeSharedList(std::vector<Produit>()));
        // `replace` does not touch the rows, and these still index the list just dropped.
        m_products.clearRows();
        m_data.clients.clear();
        m_data.caisses.clear();
        storeFailed = true;
    }
    if (!storeFailed) {
        const std::vector<Produit> products = co_await loadProductsOfflineFirst();
        if (!self)
            co_return;
        // Skips the one case `applyProductsIfSafe` refuses as well: an empty answer over a filled
        // catalogue.
        if (!products.empty() || m_products.empty())
            applyProductsIfSafe(products);
        // Clients follow the opposite rule to caisses: cached ones are kept, and the repository is
        // read only when the cache gave none.
        if (m_data.clients.empty()) {
            std::vector<Client> clients;
            try {
                clients = co_await m_services.clients.getLocalClients();
            } catch (const std::exception& e) {
                qWarning() << "POS_LOCAL_CLIENTS_FAILED" << e.what();
            }
            if (!self)
                co_return;
            m_data.clients = std::move(clients);
        }
        try {
            // Local rows win over the POS cache.
            std::vector<Caisse> local = co_await m_services.caisses.getLocalCaisses();
            if (!self)
                co_return;
            if (!local.empty() || m_data.caisses.empty())
                m_data.caisses = std::move(local);
        } catch (const std::exception& e) {
            qWarning() << "POS_LOCAL_CAISSES_FAILED" << e.what();
        }
        // Also reached when the read threw, which jumps over the test inside the try block.
        if (!self)
            co_return;
    }

    adoptCartClient();
    // The session's caisse comes first and the first loaded one is the fallback; with none loaded
    // the selection stays empty.
    m_sale.caisseId = sessionCaisseId();
    if (!m_sale.caisseId && !m_data.caisses.empty())
        m_sale.caisseId = m_data.caisses.front().id;
    co_await adoptSessionCaisse();
    if (!self)
        co_return;

    // C++ does not allow co_await inside a catch handler, so the failure is noted here and the
    // cart is emptied after the block.
    bool cartFailed = false;
    try {
        co_await loadSuspendedCart();
    } catch (const std::exception& e) {
        qWarning() << "POS_SUSPENDED_CART_FAILED" << e.what();
        cartFailed = true;
    }
    if (cartFailed)
        co_await clearSharedCart(sharedCart);
    if (!self)
        co_return;

    // Read again at the end, because the figures may have moved on during the waits above.
    takeFreshStock();
    requestSync();
    // Cleared before the refreshes, so that they draw the finished state; the signal goes out
    // last.
    m_data.loading = false;
    refreshCatalogue();
    refresh();
    emit loadFinished();
}

// A failed read gives nullopt, not an empty map: `takeFreshStock` then keeps the old figures,
// whereas an empty map would replace them.
std::optional<PosCatalog::StockMap> PosPage::freshStockMap() const
{
    try {
        return PosCatalog::stockMapOf(StockFacade::stockDataView());
    } catch (const std::exception& e) {
        qWarning() << "POS_STOCK_READ_FAILED" << e.what();
        return std::nullopt;
    }
}

void PosPage::takeFreshStock()
{
    if (std::optional<PosCatalog::StockMap> stock = freshStockMap()) {
        m_data.stock = std::move(*stock);
        m_data.stockChanged = true;
    }
}

// Not offline, not for a guest.
void PosPage::requestSync()
{
    if (m_payment.online && !SessionManager::isGuest())
        runBestEffort("POS_SYNC_REQUEST_FAILED", [this] { SyncRequests::scheduleSync(QStringLiteral("scheduled")); });
}

// Needs the product list filled beforehand, since it is handed to the cart. Exceptions pass
// through to `load`, which empties the shared cart.
QCoro::Task<> PosPage::loadSuspendedCart()
{
    QPointer<PosPage> self(this);
    co_await m_services.cart.loadFromPrefs(*m_products.all());
    if (!self)
        co_return;
    onCartChanged();
}

void PosPage::onCartChanged()
{
    refresh();
}

// The cart's client stays when it is among the loaded ones (an unfinished
// sale reopened); else the first client, as a new cart starts.
void PosPage::adoptCartClient()
{
    const std::optional<std::int64_t>& kept = m_services.cart.clientId();
    if (kept && std::any_of(m_data.clients.begin(), m_data.clients.end(),
                            [&](const Client& client) { return client.id == *kept; }))
        return;
    // With no clients loaded the cart is left without one, even if it held an id before.
    m_services.cart.setClientId(m_data.clients.empty() ? std::nullopt
                                                       : std::optional<std::int64_t>(m_data.clients.front().id));
}

// The reads go into locals first, and a failure in the clients or caisses leaves the page
// untouched. Unlike `load`, an empty answer for those two does replace what was there.
QCoro::Task<> PosPage::reloadOnDataChanged()
{
    QPointer<PosPage> self(this);
    // Taken before the first wait: the reads go on even when the page is gone meanwhile.
    ClientRepository& clientRows = m_services.clients;
    CaisseRepository& caisseRows = m_services.caisses;
    std::vector<Produit> products;
    std::vector<Client> clients;
    std::vector<Caisse> caisses;
    try {
        products = co_await loadProductsOfflineFirst();
        clients = co_await clientRows.getLocalClients();
        caisses = co_await caisseRows.getLocalCaisses();
    } catch (const std::exception& e) {
        qWarning() << "POS_RELOAD_FAILED" << e.what();
        co_return;
    }
    if (!self)
        co_return;
    applyProductsIfSafe(products);
    m_data.clients = std::move(clients);
    m_data.caisses = std::move(caisses);
    // The session's caisse wins over the current selection; the first loaded caisse is taken only
    // when nothing was selected.
    if (const std::optional<std::int64_t> session = sessionCaisseId())
        m_sale.caisseId = session;
    else if (!m_sale.caisseId)
        m_sale.caisseId = m_data.caisses.empty() ? std::nullopt : std::optional<std::int64_t>(m_data.caisses.front().id);
    refreshCatalogue();
    // Draws the new lists at once instead of holding them back until the session has answered.
    refresh();
    co_await adoptSessionCaisse();
    if (!self)
        co_return;
    refresh();
    emit loadFinished();
}

// Tests offline first, then guest, and asks the providers only when neither applies. The answer
// stays in locals until the page is known to exist.
QCoro::Task<> PosPage::refreshElectronicPaymentAvailability()
{
    QPointer<PosPage> self(this);
    m_payment.checking = true;
    refresh();
    bool available = false;
    QString hint;
    if (!m_payment.online) {
        hint = QString::fromLatin1(kOfflineHint);
    } else if (SessionManager::isGuest()) {
        hint = QString::fromLatin1(kGuestHint);
    } else {
        try {
            // The temporary service lives until the end of this full expression, and so across the
            // wait.
            const PaymentProviderAvailability providers = co_await PaymentService().fetchProviders();
            available = providers.hasElectronicProviders();
            if (!available)
                hint = QString::fromLatin1(kNoProviderHint);
        } catch (const std::exception& e) {
            // shown to the user as the hint under the payment chips
            hint = QString::fromUtf8(e.what());
            // The prefix is 11 characters long, so "Exception: timeout" becomes "timeout".
            if (hint.startsWith(QStringLiteral("Exception: ")))
                hint = hint.mid(11);
            hint = hint.trimmed();
        }
    }
    if (!self)
        co_return;
    m_payment.electronicAvailable = available;
    m_payment.hint = hint;
    m_payment.checking = false;
    // An electronic method chosen earlier cannot stay selected once it is unavailable, so the sale
    // falls back to `ESPECES`.
    if (!available && isElectronicPayment(m_sale.method))
        m_sale.method = PaymentMethod::ESPECES;
    refresh();
}
