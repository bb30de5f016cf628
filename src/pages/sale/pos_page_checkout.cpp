#include "pages/sale/pos_page.h"

#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/clock.h"
#include "services/cart_service.h"
#include "services/facture_repository.h"
#include "services/pos_checkout.h"
#include "ui/app_feedback_service.h"
#include "widgets/message_loader_service.h"

#include <QDebug>
#include <QPointer>

QCoro::Task<> PosPage::onCheckoutPressed()
{
    MessageLoaderService::instance().showLoader(this, QStringLiteral("Encaissement..."));
    const auto hide = qScopeGuard([] { MessageLoaderService::instance().hideLoader(); });
    co_await checkout();
}

// One pass from the cart to a recorded sale: nothing is written before the
// recording, and the recording undoes its own writes when it fails.
QCoro::Task<> PosPage::checkout()
{
    QPointer<PosPage> self(this);
    const PaymentMethod method = m_paymentMethod;
    if (isElectronicPayment(method)) {
        const bool online = co_await NetworkService::instance().isOnline();
        if (!self)
            co_return;
        m_isOnline = online;
        co_await refreshElectronicPaymentAvailability();
        if (!self)
            co_return;
        if (!m_isOnline || !m_electronicPaymentAvailable) {
            showToast(electronicPaymentHint());
            co_return;
        }
    }

    if (m_cart.empty() || !PosSession::caisse()) {
        if (!PosSession::caisse())
            showToast(QStringLiteral("Veuillez selectionner une caisse avant d'encaisser."));
        co_return;
    }

    // Fresh figures, not the screen's map.
    const std::optional<PosCatalog::StockMap> fresh = freshStockMap();
    if (!fresh) {
        showToast(QStringLiteral("Impossible de verifier le stock. Vente annulee."));
        co_return;
    }
    const std::vector<QString> shortages = PosCheckout::shortages(m_cart, *fresh);
    if (!shortages.empty()) {
        showToast(PosCheckout::shortageMessage(shortages));
        co_return;
    }

    PosCheckout::Sale sale;
    sale.cart = m_cart;
    sale.moment = Clock::instance().now();
    sale.selectedClientId = m_selectedClientId;
    if (m_selectedClientId) {
        for (const Client& client : m_clients) {
            if (client.id == *m_selectedClientId) {
                sale.client = client;
                break;
            }
        }
    }
    std::optional<Caisse> caisse;
    for (const Caisse& candidate : m_caisses) {
        if (m_selectedCaisseId && candidate.id == *m_selectedCaisseId)
            caisse = candidate;
    }
    sale.caisse = caisse ? *caisse : *PosSession::caisse();
    sale.method = method;
    sale.discount = m_discount;
    sale.vatPercent = SettingsService::instance().facturationSettings().tvaPercent;
    const std::vector<CartItem> sold = sale.cart;

    Json payload = PosCheckout::buildPayload(sale);
    std::optional<QString> failure;
    try {
        co_await FactureRepository::instance().createSale(payload);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        if (self)
            AppFeedbackService::instance().showError(this, *failure);
        co_return;
    }

    // The recording has already counted the sale's movements in memory; a
    // full rebuild follows in the background.
    if (self) {
        if (std::optional<PosCatalog::StockMap> stock = freshStockMap()) {
            m_stock = std::move(*stock);
            m_stockChanged = true;
        }
        if (m_stock.empty()) {
            runBestEffort("POS_STOCK_CACHE_PATCH_FAILED", [this, &sold] {
                m_stock = PosCheckout::patchStockCache(sold);
                m_stockChanged = true;
            });
        }
        refresh();
    } else {
        runBestEffort("POS_STOCK_CACHE_PATCH_FAILED", [&sold] {
            if (!PosCatalog::stockMapOf(StockFacade::stockDataView()).empty())
                return;
            PosCheckout::patchStockCache(sold);
        });
    }

    std::function<QCoro::Task<>()> clear = [] { return CartService::instance().clear(); };
    co_await runBestEffortAsync("POS_CART_CLEAR_FAILED", std::move(clear));
    if (!self)
        co_return;

    m_cart.clear();
    refresh();
    AppFeedbackService::instance().showSuccess(
        this, isElectronicPayment(method)
            ? QStringLiteral("Vente enregistree. Synchronisez puis ouvrez la facture pour lancer le paiement VEX/O.")
            : QStringLiteral("Vente enregistree (local)"));
    if (m_isOnline && !SessionManager::isGuest())
        runBestEffort("POS_SYNC_REQUEST_FAILED", [] { SyncEngine::instance().scheduleSync(); });

    std::optional<FactureResponse> ticket;
    try {
        ticket = co_await m_posService.loadLastTicket();
    } catch (const std::exception& e) {
        qWarning() << "POS_LAST_TICKET_FAILED" << e.what();
    }
    if (self && ticket)
        openTicket(*ticket);
}
