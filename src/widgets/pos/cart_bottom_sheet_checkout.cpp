#include "widgets/pos/cart_bottom_sheet.h"

#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine_hooks.h"
#include "services/pos_checkout.h"
#include "ui/app_feedback_service.h"
#include "widgets/pos/bottom_sheet.h"

#include <QDebug>
#include <QPointer>

#include <cmath>
#include <map>

namespace {

std::string stockKey(const Produit& product)
{
    return QString::fromStdString(product.produitUuid()).trimmed().toLower().toStdString();
}

QCoro::Task<> rebuildStock(StockRebuildCoordinator& coordinator)
{
    const QStringList resources = {QStringLiteral("stock"), QStringLiteral("pos")};
    co_await coordinator.rebuildIfNeeded(resources, QStringLiteral("pos_cart_bottom_sheet_after_checkout"), false,
                                         false);
}

// Not offline, not for a guest.
QCoro::Task<> scheduleSyncWhenOnline(NetworkService& network)
{
    const bool online = co_await network.isOnline();
    if (online && !SessionManager::isGuest())
        SyncEngineHooks::scheduleSync(SyncEngineHooks::ScheduleOptions{.force = true},
                                      QString::fromLatin1(CartBottomSheet::kSyncReason));
}

} // namespace

QCoro::Task<> CartBottomSheet::loadLocalSelectors()
{
    QPointer<CartBottomSheet> self(this);
    // A copy: the second read starts even when the sheet closed during the first.
    const LocalSources sources = m_sources;
    std::vector<Client> clients;
    std::vector<Caisse> caisses;
    bool loaded = false;
    try {
        clients = co_await sources.clients();
        caisses = co_await sources.caisses();
        loaded = true;
    } catch (const std::exception& e) {
        qWarning() << "CART_SHEET_SELECTORS_FAILED" << e.what();
    }
    if (!self)
        co_return;
    if (loaded) {
        m_clients = std::move(clients);
        m_caisses = std::move(caisses);
        m_selectedClientId = m_clients.empty() ? std::nullopt : std::optional<std::int64_t>(m_clients.front().id);
        m_selectedCaisseId.reset();
        const std::optional<Caisse>& session = PosSession::caisse();
        if (session) {
            for (const Caisse& caisse : m_caisses)
                if (caisse.id == session->id) {
                    m_selectedCaisseId = caisse.id;
                    break;
                }
            if (!m_selectedCaisseId && session->caisseUuid) {
                for (const Caisse& caisse : m_caisses)
                    if (caisse.caisseUuid == session->caisseUuid) {
                        m_selectedCaisseId = caisse.id;
                        break;
                    }
            }
        }
        if (!m_selectedCaisseId && !m_caisses.empty())
            m_selectedCaisseId = m_caisses.front().id;
    }
    m_loadingSelectors = false;
    refresh();
    emit selectorsLoaded();
}

std::vector<QString> CartBottomSheet::insufficientStock(const std::vector<CartItem>& lines) const
{
    std::vector<QString> found;
    try {
        std::map<std::string, double> stock;
        for (const StockItem& line : StockFacade::getStockData().stocks) {
            std::string key = stockKey(line.produit);
            if (!key.empty())
                stock[std::move(key)] = line.quantite;
        }
        for (const CartItem& item : lines) {
            const auto available = stock.find(stockKey(item.produit));
            if (available == stock.end() || !(available->second < static_cast<double>(item.quantity)))
                continue;
            found.push_back(QString::fromStdString(item.produit.nom()) + QStringLiteral(" (")
                            + QString::number(static_cast<qint64>(std::llround(available->second)))
                            + QStringLiteral(" dispo / ") + QString::number(item.quantity) + QStringLiteral(" demande)"));
        }
    } catch (const std::exception& e) {
        // The sale is not blocked by a check that could not run.
        qWarning() << "CART_SHEET_STOCK_CHECK_FAILED" << e.what();
        return {};
    }
    return found;
}

Json CartBottomSheet::saleMap(const std::vector<CartItem>& lines, const Caisse& caisse, const QDateTime& moment) const
{
    PosCheckout::Sale sale;
    sale.cart = lines;
    sale.moment = moment;
    sale.client = selectedClient();
    if (sale.client)
        sale.selectedClientId = sale.client->id;
    sale.caisse = caisse;
    sale.method = PaymentMethod::ESPECES;
    sale.discount = m_discount;
    sale.vatPercent = m_services.settings.facturationSettings().tvaPercent;
    Json payload = PosCheckout::buildPayload(sale);
    // The amount received is for the cashier only and never stored.
    payload["observation"] = std::string(kObservation);
    return payload;
}

QCoro::Task<> CartBottomSheet::checkout()
{
    const std::vector<CartItem> current = lines();
    if (m_submitting || current.empty())
        co_return;
    const std::optional<Caisse> caisse = selectedCaisse();
    if (!caisse) {
        warn(QStringLiteral("Veuillez choisir une caisse avant d'encaisser."));
        co_return;
    }
    if (!caisse->caisseUuid || QString::fromStdString(*caisse->caisseUuid).trimmed().isEmpty()) {
        AppFeedbackService::instance().showToast(this, QStringLiteral("Caisse invalide : identifiant local manquant."),
                                                 FeedbackType::error);
        co_return;
    }
    m_submitting = true;
    refresh();
    co_await runCheckout(current, *caisse);
}

// Nothing is written before the recording, and the recording undoes its own
// writes when it fails; the cart is only emptied after it succeeded.
QCoro::Task<> CartBottomSheet::runCheckout(std::vector<CartItem> lines, Caisse caisse)
{
    QPointer<CartBottomSheet> self(this);
    // The steps after the recording run even when the sheet is gone by then.
    const Services services = m_services;
    std::optional<QString> failure;
    try {
        co_await PosSession::setCaisseAsync(caisse);
        if (!self)
            co_return;
        const std::vector<QString> shortages = insufficientStock(lines);
        if (!shortages.empty()) {
            QStringList first;
            for (std::size_t i = 0; i < shortages.size() && i < 3; ++i)
                first << shortages[i];
            warn(QStringLiteral("Stock insuffisant : ") + first.join(QStringLiteral(", ")));
            m_submitting = false;
            refresh();
            co_return;
        }

        Json payload = saleMap(lines, caisse, services.clock.now());
        co_await services.factures.createSale(payload);

        std::function<QCoro::Task<>()> rebuild = [&services] { return rebuildStock(services.stockRebuild); };
        co_await runBestEffortAsync("CART_SHEET_STOCK_REBUILD_FAILED", std::move(rebuild));
        co_await services.cart.clear();

        std::function<QCoro::Task<>()> sync = [&services] { return scheduleSyncWhenOnline(services.network); };
        co_await runBestEffortAsync("CART_SHEET_SYNC_REQUEST_FAILED", std::move(sync));
        if (!self)
            co_return;
        AppFeedbackService::instance().showToast(this, QStringLiteral("Vente encaissee depuis le panier."),
                                                 FeedbackType::success);
        m_submitting = false;
        BottomSheet::finish(this, true);
        co_return;
    } catch (const std::exception& e) {
        // shown to the user in the error card below
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    AppFeedbackService::instance().showError(this, *failure);
    m_submitting = false;
    refresh();
}
