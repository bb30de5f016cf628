#include "pages/sale/pos_page.h"

#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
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
    // The shared cart is emptied even when the page is gone by then.
    CartService& sharedCart = m_services.cart;
    const PaymentMethod method = m_sale.method;
    if (isElectronicPayment(method)) {
        co_await refreshOnlineState();
        if (!self)
            co_return;
        if (!m_payment.online || !m_payment.electronicAvailable) {
            showToast(electronicPaymentHint());
            co_return;
        }
    }

    if (m_sale.items.empty() || !PosSession::caisse()) {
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
    const std::vector<QString> shortages = PosCheckout::shortages(m_sale.items, *fresh);
    if (!shortages.empty()) {
        showToast(PosCheckout::shortageMessage(shortages));
        co_return;
    }

    PosCheckout::Sale sale;
    sale.cart = m_sale.items;
    sale.moment = m_services.clock.now();
    sale.selectedClientId = m_sale.clientId;
    if (m_sale.clientId) {
        for (const Client& client : m_data.clients) {
            if (client.id == *m_sale.clientId) {
                sale.client = client;
                break;
            }
        }
    }
    std::optional<Caisse> caisse;
    for (const Caisse& candidate : m_data.caisses) {
        if (m_sale.caisseId && candidate.id == *m_sale.caisseId)
            caisse = candidate;
    }
    sale.caisse = caisse ? *caisse : *PosSession::caisse();
    sale.method = method;
    sale.discount = m_sale.discount;
    sale.vatPercent = m_services.settings.facturationSettings().tvaPercent;
    const std::vector<CartItem> sold = sale.cart;

    Json payload = PosCheckout::buildPayload(sale);
    std::optional<QString> failure;
    try {
        co_await m_services.factures.createSale(payload);
    } catch (const std::exception& e) {
        // shown to the user in the error card below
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
        takeFreshStock();
        if (m_data.stock.empty()) {
            runBestEffort("POS_STOCK_CACHE_PATCH_FAILED", [this, &sold] {
                m_data.stock = PosCheckout::patchStockCache(sold);
                m_data.stockChanged = true;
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

    co_await clearSharedCart(sharedCart);
    if (!self)
        co_return;

    m_sale.items.clear();
    refresh();
    AppFeedbackService::instance().showSuccess(
        this, isElectronicPayment(method)
            ? QStringLiteral("Vente enregistree. Synchronisez puis ouvrez la facture pour lancer le paiement VEX/O.")
            : QStringLiteral("Vente enregistree (local)"));
    requestSync();

    std::optional<FactureResponse> ticket;
    try {
        ticket = co_await m_posService.loadLastTicket();
    } catch (const std::exception& e) {
        qWarning() << "POS_LAST_TICKET_FAILED" << e.what();
    }
    if (self && ticket)
        openTicket(*ticket);
}
