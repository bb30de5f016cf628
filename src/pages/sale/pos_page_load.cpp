#include "pages/sale/pos_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine.h"
#include "models/pos_data.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"
#include "services/cart_service.h"
#include "services/payment_service.h"

#include <QPointer>

// Sources are tried in turn; one that fails is skipped, never shown.
namespace {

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
    if (list.empty() && !m_products->empty())
        return;
    setProducts(PosCatalog::mergeByUuid(*m_products, list));
    // The search typed stays applied: the grid never shows products the field's text excludes.
    m_filteredRows = rowsFor(m_query);
}

void PosPage::hydrateFastFromMemory()
{
    try {
        // A warm cache's list is shared as it is, not copied, when the merge would not change it.
        const SharedList<Produit>& cached = MemoryCacheService::instance().produits();
        SharedList<Produit> merged = m_products;
        if (cached && merged->empty() && PosCatalog::isClean(*cached))
            merged = cached;
        else if (cached)
            merged = PosCatalog::mergeShared(merged, *cached);
        const StockData& stock = StockFacade::stockDataView();
        merged = PosCatalog::mergeShared(merged, stock.produits);
        if (merged->empty())
            return;
        PosCatalog::StockMap figures = PosCatalog::stockMapOf(stock);
        setProducts(std::move(merged));
        m_filteredRows = rowsFor(QString());
        m_stock = std::move(figures);
        m_stockChanged = true;
        m_loading = false;
    } catch (const std::exception& e) {
        qWarning() << "POS_FAST_HYDRATE_FAILED" << e.what();
    }
}

QCoro::Task<std::vector<Produit>> PosPage::loadProductsOfflineFirst()
{
    std::vector<Produit> products;
    try {
        products = PosCatalog::mergeByUuid(std::move(products), listOrEmpty(MemoryCacheService::instance().produits()));
    } catch (const std::exception& e) {
        qWarning() << "POS_MEMORY_PRODUCTS_FAILED" << e.what();
    }
    try {
        products = PosCatalog::mergeByUuid(std::move(products), StockFacade::stockDataView().produits);
    } catch (const std::exception& e) {
        qWarning() << "POS_STOCK_PRODUCTS_FAILED" << e.what();
    }
    try {
        const std::vector<Produit> local = co_await ProduitRepository::instance().getLocalProduits();
        products = PosCatalog::mergeByUuid(std::move(products), local);
    } catch (const std::exception& e) {
        qWarning() << "POS_LOCAL_PRODUCTS_FAILED" << e.what();
    }
    co_return products;
}

void PosPage::readPosCache()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kPosCacheKey));
    if (!text || text->isEmpty())
        return;
    try {
        PosData data = PosData::fromJson(Json::parse(toStd(*text)));
        std::vector<Produit> products;
        for (Produit& product : data.produits) {
            if (!PosCatalog::productKey(product).empty())
                products.push_back(std::move(product));
        }
        setProducts(std::move(products));
        m_clients = std::move(data.clients);
        m_caisses = std::move(data.caisses);
    } catch (const std::exception& e) {
        qWarning() << "POS_CACHE_UNREADABLE" << e.what();
        setProducts(std::vector<Produit>());
        m_clients.clear();
        m_caisses.clear();
    }
    m_filteredRows = rowsFor(QString());
}

std::optional<std::int64_t> PosPage::sessionCaisseId() const
{
    const std::optional<Caisse>& session = PosSession::caisse();
    if (!session)
        return std::nullopt;
    for (const Caisse& caisse : m_caisses) {
        if (caisse.id == session->id)
            return caisse.id;
    }
    if (session->caisseUuid) {
        for (const Caisse& caisse : m_caisses) {
            if (caisse.caisseUuid == session->caisseUuid)
                return caisse.id;
        }
    }
    return std::nullopt;
}

QCoro::Task<> PosPage::adoptSessionCaisse()
{
    if (m_caisses.empty())
        co_return;
    std::optional<Caisse> chosen = currentCaisse();
    try {
        co_await PosSession::setCaisseAsync(std::move(chosen));
    } catch (const std::exception& e) {
        qWarning() << "POS_SESSION_CAISSE_FAILED" << e.what();
    }
}

QCoro::Task<> PosPage::load()
{
    QPointer<PosPage> self(this);
    m_loading = m_products->empty() && m_clients.empty() && m_caisses.empty();
    refresh();

    // Awaited into locals: the page may be gone when the answer comes, and nothing of it may be
    // written before the guard says it is still there.
    const bool online = co_await NetworkService::instance().isOnline();
    if (!self)
        co_return;
    m_isOnline = online;
    co_await refreshElectronicPaymentAvailability();
    if (!self)
        co_return;

    bool storeFailed = false;
    try {
        readPosCache();
    } catch (const std::exception& e) {
        // The preference store itself failed: start from nothing and go on with the selection.
        qWarning() << "POS_CACHE_STORE_FAILED" << e.what();
        setProducts(std::vector<Produit>());
        m_filteredRows.clear();
        m_clients.clear();
        m_caisses.clear();
        storeFailed = true;
    }
    if (!storeFailed) {
        const std::vector<Produit> products = co_await loadProductsOfflineFirst();
        if (!self)
            co_return;
        if (!products.empty() || m_products->empty())
            applyProductsIfSafe(products);
        if (m_clients.empty()) {
            std::vector<Client> clients;
            try {
                clients = co_await ClientRepository::instance().getLocalClients();
            } catch (const std::exception& e) {
                qWarning() << "POS_LOCAL_CLIENTS_FAILED" << e.what();
            }
            if (!self)
                co_return;
            m_clients = std::move(clients);
        }
        try {
            // Local rows win over the POS cache.
            std::vector<Caisse> local = co_await CaisseRepository::instance().getLocalCaisses();
            if (!self)
                co_return;
            if (!local.empty() || m_caisses.empty())
                m_caisses = std::move(local);
        } catch (const std::exception& e) {
            qWarning() << "POS_LOCAL_CAISSES_FAILED" << e.what();
        }
        if (!self)
            co_return;
    }

    m_selectedClientId = m_clients.empty() ? std::nullopt : std::optional<std::int64_t>(m_clients.front().id);
    m_selectedCaisseId = sessionCaisseId();
    if (!m_selectedCaisseId && !m_caisses.empty())
        m_selectedCaisseId = m_caisses.front().id;
    co_await adoptSessionCaisse();
    if (!self)
        co_return;

    bool cartFailed = false;
    try {
        co_await loadSuspendedCart();
    } catch (const std::exception& e) {
        qWarning() << "POS_SUSPENDED_CART_FAILED" << e.what();
        cartFailed = true;
    }
    if (cartFailed) {
        std::function<QCoro::Task<>()> clear = [] { return CartService::instance().clear(); };
        co_await runBestEffortAsync("POS_CART_CLEAR_FAILED", std::move(clear));
    }
    if (!self)
        co_return;

    if (std::optional<PosCatalog::StockMap> stock = freshStockMap()) {
        m_stock = std::move(*stock);
        m_stockChanged = true;
    }
    if (m_isOnline && !SessionManager::isGuest())
        runBestEffort("POS_SYNC_REQUEST_FAILED", [] { SyncEngine::instance().scheduleSync(); });
    m_loading = false;
    refreshCatalogue();
    refresh();
    emit loadFinished();
}

std::optional<PosCatalog::StockMap> PosPage::freshStockMap() const
{
    try {
        return PosCatalog::stockMapOf(StockFacade::stockDataView());
    } catch (const std::exception& e) {
        qWarning() << "POS_STOCK_READ_FAILED" << e.what();
        return std::nullopt;
    }
}

QCoro::Task<> PosPage::loadSuspendedCart()
{
    QPointer<PosPage> self(this);
    co_await CartService::instance().loadFromPrefs(*m_products);
    if (!self)
        co_return;
    onCartChanged();
}

void PosPage::onCartChanged()
{
    m_cart = *CartService::instance().items().value();
    refresh();
}

QCoro::Task<> PosPage::reloadOnDataChanged()
{
    QPointer<PosPage> self(this);
    std::vector<Produit> products;
    std::vector<Client> clients;
    std::vector<Caisse> caisses;
    try {
        products = co_await loadProductsOfflineFirst();
        clients = co_await ClientRepository::instance().getLocalClients();
        caisses = co_await CaisseRepository::instance().getLocalCaisses();
    } catch (const std::exception& e) {
        qWarning() << "POS_RELOAD_FAILED" << e.what();
        co_return;
    }
    if (!self)
        co_return;
    applyProductsIfSafe(products);
    m_clients = std::move(clients);
    m_caisses = std::move(caisses);
    if (const std::optional<std::int64_t> session = sessionCaisseId())
        m_selectedCaisseId = session;
    else if (!m_selectedCaisseId)
        m_selectedCaisseId = m_caisses.empty() ? std::nullopt : std::optional<std::int64_t>(m_caisses.front().id);
    refreshCatalogue();
    refresh();
    co_await adoptSessionCaisse();
    if (!self)
        co_return;
    refresh();
    emit loadFinished();
}

QCoro::Task<> PosPage::refreshElectronicPaymentAvailability()
{
    QPointer<PosPage> self(this);
    m_electronicPaymentChecking = true;
    refresh();
    bool available = false;
    QString hint;
    if (!m_isOnline) {
        hint = QString::fromLatin1(kOfflineHint);
    } else if (SessionManager::isGuest()) {
        hint = QString::fromLatin1(kGuestHint);
    } else {
        try {
            const PaymentProviderAvailability providers = co_await PaymentService().fetchProviders();
            available = providers.hasElectronicProviders();
            if (!available)
                hint = QString::fromLatin1(kNoProviderHint);
        } catch (const std::exception& e) {
            hint = QString::fromUtf8(e.what());
            if (hint.startsWith(QStringLiteral("Exception: ")))
                hint = hint.mid(11);
            hint = hint.trimmed();
        }
    }
    if (!self)
        co_return;
    m_electronicPaymentAvailable = available;
    m_electronicPaymentHint = hint;
    m_electronicPaymentChecking = false;
    if (!available && isElectronicPayment(m_paymentMethod))
        m_paymentMethod = PaymentMethod::ESPECES;
    refresh();
}
