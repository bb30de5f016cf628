#include "pages/sale/pos_page.h"

#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/catalogue/produit_barcode_scanner_page.h"
#include "pages/sale/pos_ticket_page.h"
#include "repositories/caisse_repository.h"
#include "services/cart_service.h"
#include "ui/app_feedback_service.h"
#include "ui/navigation_stack.h"
#include "widgets/confirm_dialog.h"
#include "widgets/paged_picker_dialog.h"
#include "widgets/product_grid.h"
#include "widgets/search_field.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace {

std::string cartKey(const Produit& product)
{
    return toStd(toQt(product.produitUuid()).trimmed().toLower());
}

} // namespace

bool PosPage::canAddToCart(const Produit& product) const
{
    const std::string key = cartKey(product);
    if (key.empty())
        return false;
    const auto stock = m_stock.find(key);
    if (stock == m_stock.end() || !(stock->second > 0))
        return false;
    std::int64_t inCart = 0;
    for (const CartItem& item : m_cart) {
        if (cartKey(item.produit) == key)
            inCart += item.quantity;
    }
    return stock->second >= static_cast<double>(inCart + 1);
}

void PosPage::addToCart(const Produit& product)
{
    if (!canAddToCart(product))
        return;
    const std::string key = cartKey(product);
    const auto line = std::find_if(m_cart.begin(), m_cart.end(), [&](const CartItem& item) { return cartKey(item.produit) == key; });
    if (line != m_cart.end())
        ++line->quantity;
    else
        m_cart.push_back({product, 1});
    refresh();
}

void PosPage::changeQuantity(const QString& produitUuid, int delta)
{
    const std::string uuid = toStd(produitUuid);
    const auto line = std::find_if(m_cart.begin(), m_cart.end(), [&](const CartItem& item) { return item.produit.produitUuid() == uuid; });
    if (line == m_cart.end())
        return;
    line->quantity += delta;
    // The stock is not checked here: the checkout refuses a cart beyond it.
    if (line->quantity < 1)
        removeFromCart(produitUuid);
    else
        refresh();
}

void PosPage::removeFromCart(const QString& produitUuid)
{
    const std::string uuid = toStd(produitUuid);
    std::erase_if(m_cart, [&](const CartItem& item) { return item.produit.produitUuid() == uuid; });
    refresh();
}

void PosPage::setDiscount(double value)
{
    m_discount = SettingsService::instance().normalizeDiscount(totals().subtotal.toDouble(), value);
    refresh();
}

void PosPage::changePaymentMethod(PaymentMethod method)
{
    if (isElectronicPayment(method) && !(m_isOnline && m_electronicPaymentAvailable)) {
        showToast(electronicPaymentHint());
        refresh();
        return;
    }
    m_paymentMethod = method;
    refresh();
}

void PosPage::showToast(const QString& message)
{
    AppFeedbackService::instance().showToast(this, message, FeedbackType::warning);
}

QCoro::Task<> PosPage::showClientSelector()
{
    if (m_clients.empty())
        co_return;
    QPointer<PosPage> self(this);
    std::vector<PagedPickerDialog::Entry> entries;
    for (const Client& client : m_clients)
        entries.push_back({client.id, QString::fromStdString(client.nom), QString::fromStdString(client.telephone.value_or(std::string())), {}});
    const std::optional<std::int64_t> picked =
        co_await PagedPickerDialog::pick(this, QStringLiteral("Selectionner un client"), std::move(entries));
    if (!self || !picked)
        co_return;
    m_selectedClientId = picked;
    refresh();
}

QCoro::Task<> PosPage::showCaisseSelector()
{
    QPointer<PosPage> self(this);
    std::vector<Caisse> caisses;
    try {
        caisses = co_await CaisseRepository::instance().getLocalCaisses();
    } catch (const std::exception& e) {
        qWarning() << "POS_CAISSE_PICKER_READ_FAILED" << e.what();
        co_return;
    }
    if (!self || caisses.empty())
        co_return;
    std::vector<PagedPickerDialog::Entry> entries;
    for (const Caisse& caisse : caisses)
        entries.push_back({caisse.id, QString::fromStdString(caisse.nom),
                           QStringLiteral("Actuel: ") + QString::fromStdString(caisse.formattedSoldeActuel()),
                           QStringLiteral("Initial: ") + QString::fromStdString(caisse.formattedSoldeInitial())});
    const std::optional<std::int64_t> picked =
        co_await PagedPickerDialog::pick(this, QStringLiteral("Selectionner une caisse"), std::move(entries));
    if (!self || !picked)
        co_return;
    m_selectedCaisseId = picked;
    if (!m_caisses.empty()) {
        const Caisse chosen = *currentCaisse();
        try {
            co_await PosSession::setCaisseAsync(chosen);
        } catch (const std::exception& e) {
            qWarning() << "POS_SESSION_CAISSE_FAILED" << e.what();
        }
        qDebug().noquote() << "POS: caisse selectionnee id=" + QString::number(chosen.id) + " caisse_uuid="
                + (chosen.caisseUuid ? QString::fromStdString(*chosen.caisseUuid) : QStringLiteral("<null>"));
    }
    if (self)
        refresh();
}

QCoro::Task<> PosPage::showLastTicket()
{
    QPointer<PosPage> self(this);
    std::optional<FactureResponse> ticket;
    try {
        ticket = co_await m_posService.loadLastTicket();
    } catch (const std::exception& e) {
        if (self)
            AppFeedbackService::instance().showError(this, e);
        co_return;
    }
    if (!self)
        co_return;
    if (!ticket) {
        AppFeedbackService::instance().showToast(this, QStringLiteral("Aucun ticket trouve"), FeedbackType::info);
        co_return;
    }
    const QString status = ticket->id > 0 ? QStringLiteral("Synchronise") : QStringLiteral("Non synchronise");
    const bool open = co_await ConfirmDialog::ask(this, QStringLiteral("Dernier ticket: ") + QString::fromStdString(ticket->numero),
                                                  QStringLiteral("Statut: ") + status
                                                      + QStringLiteral("\nOuvrir le ticket pour voir les details."),
                                                  QStringLiteral("Fermer"), QStringLiteral("Ouvrir"));
    if (self && open)
        openTicket(*ticket);
}

void PosPage::openTicket(FactureResponse ticket)
{
    if (NavigationStack* stack = NavigationStack::of(this))
        launchDetached(stack->push(new PosTicketPage(std::move(ticket)), QStringLiteral("PosTicketPage")));
}

QCoro::Task<> PosPage::scanBarcodeAndAddToCart()
{
    QPointer<PosPage> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr)
        co_return;
    const QVariant result = co_await stack->push(new ProduitBarcodeScannerPage, QStringLiteral("ProduitBarcodeScannerPage"));
    if (!self)
        co_return;
    const QString code = result.toString();
    if (code.trimmed().isEmpty())
        co_return;
    applyScannedCode(code);
}

void PosPage::applyScannedCode(const QString& code)
{
    const QString t = PosCatalog::normalizeBarcode(code);
    const std::optional<Produit> product = PosCatalog::findByBarcodeOrCode(*m_products, t);
    if (!product) {
        m_grid->searchField()->setText(t);
        filter(t);
        showToast(QStringLiteral("Aucun produit trouve pour le code-barres : ") + t);
        return;
    }
    addToCart(*product);
}

QCoro::Task<> PosPage::clearCart()
{
    QPointer<PosPage> self(this);
    std::function<QCoro::Task<>()> clear = [] { return CartService::instance().clear(); };
    co_await runBestEffortAsync("POS_CART_CLEAR_FAILED", std::move(clear));
    if (!self)
        co_return;
    m_cart.clear();
    m_discount = 0;
    refresh();
}
