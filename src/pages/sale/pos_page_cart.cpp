/*
 * Turns the user's actions on the sale screen into edits of the shared cart and into the register
 * and payment choices that the checkout later reads. Lines, discount and client go to CartService,
 * while the register and the payment method stay in m_sale, with the register also written to the
 * session. Adding a product is gated by the stock figures in m_data, and a scanned code passes the
 * same gate after its lookup. Methods that wait on a dialog, a page or a read keep a QPointer to
 * the screen and test it before using members again, since the screen can be destroyed during the
 * wait.
 */
#include "pages/sale/pos_page.h"

#include "core/utils/money_text.h"

#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "core/utils/async_task.h"
#include "pages/catalogue/produit_barcode_scanner_page.h"
#include "pages/sale/pos_ticket_page.h"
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

// Trims and lowercases the uuid so that cart lines and stock entries compare alike: " AB-12 " and
// "ab-12" both give "ab-12". The stock map is looked up with this form, so its keys have to be in
// it too.
std::string cartKey(const Produit& product)
{
    return toStd(toQt(product.produitUuid()).trimmed().toLower());
}

} // namespace

// Answers whether one more unit fits in the known stock, counting what the cart already holds.
bool PosPage::canAddToCart(const Produit& product) const
{
    const std::string key = cartKey(product);
    // Without a uuid the product cannot be matched to a stock figure, so it is refused.
    if (key.empty())
        return false;
    const auto stock = m_data.stock.find(key);
    // A product with no stock entry counts as out of stock. The negated comparison also refuses a
    // NaN figure, which a plain "<= 0" would let through.
    if (stock == m_data.stock.end() || !(stock->second > 0))
        return false;
    // Quantities are summed over the whole cart because more than one line can share the same key.
    std::int64_t inCart = 0;
    for (const CartItem& item : *m_services.cart.items().value()) {
        if (cartKey(item.produit) == key)
            inCart += item.quantity;
    }
    // Stock may be fractional, so the comparison is made in double: with 2.5 in stock and 1 in the
    // cart, 2.5 >= 2 allows another unit; with 2 in the cart, 2.5 >= 3 fails.
    return stock->second >= static_cast<double>(inCart + 1);
}

// Every edit goes to the shared cart, whose publication refreshes the screen.
void PosPage::addToCart(const Produit& product)
{
    if (!canAddToCart(product))
        return;
    m_services.cart.addToCart(product);
}

// Applies a relative change to the line's current quantity: a line at 3 with delta -1 is updated
// to 2. A uuid that is not in the cart changes nothing.
void PosPage::changeQuantity(const QString& produitUuid, int delta)
{
    const std::string uuid = toStd(produitUuid);
    const SharedList<CartItem> lines = m_services.cart.items().value();
    const auto line = std::find_if(lines->begin(), lines->end(),
                                   [&](const CartItem& item) { return item.produit.produitUuid() == uuid; });
    if (line == lines->end())
        return;
    // The stock is not checked here: the checkout refuses a cart beyond it.
    // A quantity below 1 removes the line.
    m_services.cart.updateQty(produitUuid, line->quantity + delta);
}

void PosPage::removeFromCart(const QString& produitUuid)
{
    m_services.cart.removeFromCart(produitUuid);
}

void PosPage::setDiscount(double value)
{
    // The value is normalized against the current subtotal before it is stored, so the cart
    // receives the normalized discount and not the raw input.
    m_services.cart.setDiscount(m_services.settings.normalizeDiscount(totals().subtotal.toDouble(), value));
    refresh();
}

void PosPage::changePaymentMethod(PaymentMethod method)
{
    // Card and mobile money need both a connection and an available provider. On refusal
    // m_sale.method keeps its earlier value, and the refresh redraws the screen from it.
    if (isElectronicPayment(method) && !(m_payment.online && m_payment.electronicAvailable)) {
        showToast(electronicPaymentHint());
        refresh();
        return;
    }
    m_sale.method = method;
    refresh();
}

void PosPage::showToast(const QString& message)
{
    AppFeedbackService::instance().showToast(this, message, FeedbackType::warning);
}

QCoro::Task<> PosPage::showClientSelector()
{
    if (m_data.clients.empty())
        co_return;
    QPointer<PosPage> self(this);
    std::vector<PagedPickerDialog::Entry> entries;
    for (const Client& client : m_data.clients)
        entries.push_back({client.id, QString::fromStdString(client.nom), QString::fromStdString(client.telephone.value_or(std::string())), {}});
    const std::optional<std::int64_t> picked =
        co_await PagedPickerDialog::pick(this, QStringLiteral("Selectionner un client"), std::move(entries));
    // A dismissed dialog gives no value and leaves the present client in place.
    if (!self || !picked)
        co_return;
    m_services.cart.setClientId(picked);
    refresh();
}

// Reads the registers again from the local repository, so the balances in the picker do not depend
// on the last load. A failed read is logged and no dialog opens.
QCoro::Task<> PosPage::showCaisseSelector()
{
    QPointer<PosPage> self(this);
    std::vector<Caisse> caisses;
    try {
        caisses = co_await m_services.caisses.getLocalCaisses();
    } catch (const std::exception& e) {
        qWarning() << "POS_CAISSE_PICKER_READ_FAILED" << e.what();
        co_return;
    }
    if (!self || caisses.empty())
        co_return;
    std::vector<PagedPickerDialog::Entry> entries;
    // A balance that cannot be parsed is displayed as zero instead of blocking the picker.
    for (const Caisse& caisse : caisses)
        entries.push_back({caisse.id, QString::fromStdString(caisse.nom),
                           QStringLiteral("Actuel: ") + MoneyText::number(Money::parse(caisse.soldeActuel).value_or(Money())),
                           QStringLiteral("Initial: ") + MoneyText::number(Money::parse(caisse.soldeInitial).value_or(Money()))});
    const std::optional<std::int64_t> picked =
        co_await PagedPickerDialog::pick(this, QStringLiteral("Selectionner une caisse"), std::move(entries));
    if (!self || !picked)
        co_return;
    m_sale.caisseId = picked;
    if (!m_data.caisses.empty()) {
        // Copied before the suspension, so the log line below can still use it if the screen is
        // gone by then.
        const Caisse chosen = *currentCaisse();
        try {
            // The session has to learn the register too, because checkout() refuses to run while
            // PosSession holds none. If this write fails, the choice in m_sale still stands.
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
        // shown to the user in the error card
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
    // A positive id marks a synchronized ticket; 0 or a negative id is shown as not synchronized.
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
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr)
        return;
    const PosTicketPage::Services services{m_services.settings, m_services.network, m_services.clock};
    // The push is started without waiting for it, so checkout() can finish and its loader can come
    // down while the ticket page is open.
    launchDetached(stack->push(new PosTicketPage(std::move(ticket), services), QStringLiteral("PosTicketPage")));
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
    // An invalid QVariant converts to an empty string, so a scanner page that returns no code ends
    // here.
    if (code.trimmed().isEmpty())
        co_return;
    applyScannedCode(code);
}

void PosPage::applyScannedCode(const QString& code)
{
    // The normalized code serves both the lookup and the fallback search, so the search field
    // shows exactly what was looked up.
    const QString t = PosCatalog::normalizeBarcode(code);
    const std::optional<Produit> product = PosCatalog::findByBarcodeOrCode(*m_products.all(), t);
    if (!product) {
        m_ui.grid->searchField()->setText(t);
        filter(t);
        showToast(QStringLiteral("Aucun produit trouve pour le code-barres : ") + t);
        return;
    }
    // A product that is found still goes through canAddToCart(); without enough stock the cart
    // stays as it was.
    addToCart(*product);
}

QCoro::Task<> PosPage::clearCart()
{
    QPointer<PosPage> self(this);
    // Only this button puts the discount back to zero; a sale keeps it.
    m_services.cart.setDiscount(0);
    co_await clearSharedCart(m_services.cart);
    if (!self)
        co_return;
    refresh();
}

QCoro::Task<> PosPage::clearSharedCart(CartService& cart)
{
    // The lambda holds the cart by reference and nothing of the screen, so the cart must outlive
    // this task but the screen need not.
    std::function<QCoro::Task<>()> clear = [&cart] { return cart.clear(); };
    co_await runBestEffortAsync("POS_CART_CLEAR_FAILED", std::move(clear));
}
