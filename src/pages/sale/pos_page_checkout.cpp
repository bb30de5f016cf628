/*
 * Turns the shared cart and the screen's choices into a sale draft, has SaleService record it,
 * then updates the stock figures and opens the receipt. Checks come first and end the pass before
 * a draft exists: the connection for electronic payments, then a non-empty cart and a session
 * register. The screen may be destroyed while the recording runs, so what is needed afterwards
 * lives in locals, and the steps that touch the screen are guarded by a QPointer.
 */
#include "pages/sale/pos_page.h"

#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "services/pos_checkout.h"
#include "services/sale/sale_service.h"
#include "ui/app_feedback_service.h"
#include "widgets/message_loader_service.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

QCoro::Task<> PosPage::onCheckoutPressed()
{
    MessageLoaderService::instance().showLoader(this, QStringLiteral("Encaissement..."));
    // The guard hides the loader on each way out, including an exception from checkout(), and
    // captures nothing, so it still works once the screen is gone.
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
    // Copied once, so changing the payment choice during the waits below does not alter this sale.
    const PaymentMethod method = m_sale.method;
    // Availability is read again at the moment of payment, as the state on screen may be stale;
    // other methods skip this wait.
    if (isElectronicPayment(method)) {
        co_await refreshOnlineState();
        if (!self)
            co_return;
        if (!m_payment.online || !m_payment.electronicAvailable) {
            showToast(electronicPaymentHint());
            co_return;
        }
    }

    // An empty cart ends quietly, while a missing register is told to the user.
    if (sharedCart.items().value()->empty() || !PosSession::caisse()) {
        if (!PosSession::caisse())
            showToast(QStringLiteral("Veuillez selectionner une caisse avant d'encaisser."));
        co_return;
    }

    SaleDraft draft;
    draft.lines = *sharedCart.items().value();
    draft.moment = m_services.clock.now();
    draft.clientId = sharedCart.clientId();
    // The id stays in the draft even when the loaded list has no matching client; then
    // draft.client is left empty.
    if (draft.clientId) {
        for (const Client& client : m_data.clients) {
            if (client.id == *draft.clientId) {
                draft.client = client;
                break;
            }
        }
    }
    for (const Caisse& candidate : m_data.caisses) {
        if (m_sale.caisseId && candidate.id == *m_sale.caisseId)
            draft.caisse = candidate;
    }
    // The register selected on this screen wins, with the session's as fallback. The check above
    // guarantees that one exists, and nothing suspends in between.
    if (!draft.caisse)
        draft.caisse = *PosSession::caisse();
    draft.method = method;
    // A discount that cannot be converted to Money counts as zero.
    draft.discount = Money::fromDouble(sharedCart.discount()).value_or(Money());
    draft.vatPercent = m_services.settings.facturationSettings().tvaPercent;
    // The draft is moved into the recording, so the sold lines are kept apart for the stock patch.
    const std::vector<CartItem> sold = draft.lines;

    SaleService sales(m_services.factures, sharedCart);
    const SaleOutcome outcome = co_await sales.record(std::move(draft));
    if (!outcome.recorded()) {
        if (!self)
            co_return;
        if (outcome.refusal == SaleRefusal::recordingFailed)
            AppFeedbackService::instance().showError(this, outcome.message);
        else
            showToast(outcome.message);
        co_return;
    }

    // The recording has already counted the sale's movements in memory; a
    // full rebuild follows in the background.
    if (self) {
        takeFreshStock();
        // The sold lines are applied by hand only when no stock figures are held after the fresh
        // read.
        if (m_data.stock.empty()) {
            runBestEffort("POS_STOCK_CACHE_PATCH_FAILED", [this, &sold] {
                m_data.stock = PosCheckout::patchStockCache(sold);
                m_data.stockChanged = true;
            });
        }
        refresh();
    } else {
        // With the screen gone there is no m_data to update, so only the shared stock cache is
        // patched, and not when it already holds a line with a product uuid.
        runBestEffort("POS_STOCK_CACHE_PATCH_FAILED", [&sold] {
            const std::vector<StockItem>& lines = StockFacade::stockDataView().stocks;
            if (std::any_of(lines.begin(), lines.end(),
                            [](const StockItem& line) { return !line.produit.produitUuid().empty(); }))
                return;
            PosCheckout::patchStockCache(sold);
        });
    }

    if (!self)
        co_return;

    AppFeedbackService::instance().showSuccess(
        this, isElectronicPayment(method)
            ? QStringLiteral("Vente enregistree. Synchronisez puis ouvrez la facture pour lancer le paiement VEX/O.")
            : QStringLiteral("Vente enregistree (local)"));

    std::optional<FactureResponse> ticket;
    try {
        ticket = co_await m_posService.loadLastTicket();
    } catch (const std::exception& e) {
        // The sale is already recorded here, so failing to read its ticket is only logged and no
        // receipt opens.
        qWarning() << "POS_LAST_TICKET_FAILED" << e.what();
    }
    if (self && ticket)
        openTicket(*ticket);
}
