/*
 * Takes a counter sale from draft to receipt. record() reads fresh stock, runs check(), builds the
 * document with payload(), hands it to createSale(), and empties the cart only once that has
 * succeeded. The amounts checked and those on the receipt both come from totals(), and payload()
 * uses it to find a cash payment below the total. A refusal comes back as an outcome with a French
 * sentence, not as an exception. payload() needs the register that check() requires, so check()
 * has to come first.
 */
#include "services/sale/sale_service.h"

#include "core/utils/money_text.h"

#include "core/logging/best_effort.h"
#include "core/utils/value_text.h"
#include "services/cart_service.h"
#include "services/facture_repository.h"
#include "services/pos_checkout.h"

#include <cmath>

namespace {

// The largest amount a sale may carry, in cents (Money's own limit).
constexpr double kMaxCents = Money::kMaxUnits * 100.0;

SaleOutcome refused(SaleRefusal why, QString message)
{
    SaleOutcome outcome;
    outcome.refusal = why;
    outcome.message = std::move(message);
    return outcome;
}

QString productName(const CartItem& line)
{
    return toQt(line.produit.nom());
}

// The line amount when it fits the limit, else none (no overflow either way).
std::optional<std::int64_t> lineCents(Money price, std::int64_t quantity)
{
    std::int64_t cents = 0;
    // The multiplication overflow is tested first, because cents holds a wrapped value after one.
    // A price of 2500.00 and a quantity of 3 give 250000 × 3 = 750000 cents.
    if (__builtin_mul_overflow(price.cents(), quantity, &cents) || static_cast<double>(cents) > kMaxCents)
        return std::nullopt;
    return cents;
}

// Cash received below the total (confirmed by the check): what is paid now.
std::optional<Money> paidBelow(const SaleDraft& draft, const MoneyTotals& amounts)
{
    // An amount equal to or above the total gives none, as does an electronic payment: with a
    // total of 5000, 3000 received gives 3000 and 5000 gives none.
    if (isElectronicPayment(draft.method) || !draft.amountReceived || !(*draft.amountReceived < amounts.total))
        return std::nullopt;
    return *draft.amountReceived;
}

} // namespace

Json SaleService::payload(const SaleDraft& draft)
{
    PosCheckout::Sale sale;
    sale.cart = draft.lines;
    sale.client = draft.client;
    // The loaded client's id wins; clientId is used only when draft.client is missing.
    sale.selectedClientId = draft.client ? std::optional<std::int64_t>(draft.client->id) : draft.clientId;
    sale.caisse = draft.caisse.value();
    sale.method = draft.method;
    sale.discount = draft.discount.toDouble();
    sale.vatPercent = draft.vatPercent;
    sale.moment = draft.moment.isValid() ? draft.moment : QDateTime::currentDateTime();
    sale.paidBelowTotal = paidBelow(draft, totals(draft));
    Json built = PosCheckout::buildPayload(sale);
    if (!draft.observation.empty())
        built["observation"] = draft.observation;
    return built;
}

MoneyTotals SaleService::totals(const SaleDraft& draft)
{
    const double discount = draft.discount.toDouble();
    return PosCheckout::totals(draft.lines, discount, draft.vatPercent);
}

SaleOutcome SaleService::check(const SaleDraft& draft, const PosCatalog::StockMap* stock)
{
    if (draft.lines.empty())
        return refused(SaleRefusal::emptyCart, QStringLiteral("Le panier est vide."));
    if (!draft.caisse)
        return refused(SaleRefusal::noRegister, QStringLiteral("Veuillez selectionner une caisse avant d'encaisser."));
    if (!draft.caisse->caisseUuid || toQt(*draft.caisse->caisseUuid).trimmed().isEmpty())
        return refused(SaleRefusal::registerWithoutUuid, QStringLiteral("Caisse invalide : identifiant local manquant."));

    // The running sum bounds the cart before totals() is called: each line may fit while several
    // together pass the limit.
    std::int64_t sum = 0;
    for (const CartItem& line : draft.lines) {
        if (line.quantity <= 0)
            return refused(SaleRefusal::invalidQuantity,
                           QStringLiteral("Quantite invalide pour %1.").arg(productName(line)));
        const std::optional<Money> price = Money::parse(line.produit.prixVente());
        // A price of 0 passes here, so a free article can stand beside paid ones; a sale worth
        // nothing in all is stopped by the total check below.
        if (!price || *price < Money())
            return refused(SaleRefusal::invalidPrice,
                           QStringLiteral("Prix de vente invalide pour %1 : corrigez le produit avant de vendre.")
                               .arg(productName(line)));
        const std::optional<std::int64_t> cents = lineCents(*price, line.quantity);
        // The order of the tests matters: cents is read only when lineCents() gave a value, and
        // sum is compared only when the addition did not overflow.
        if (!cents || __builtin_add_overflow(sum, *cents, &sum) || static_cast<double>(sum) > kMaxCents)
            return refused(SaleRefusal::lineAmountTooLarge,
                           QStringLiteral("Montant trop grand pour %1 : reduisez la quantite ou le prix.")
                               .arg(productName(line)));
    }
    if (draft.discount < Money())
        return refused(SaleRefusal::invalidDiscount, QStringLiteral("La remise ne peut pas etre negative."));
    // NaN needs isfinite(), since both range comparisons are false for it and would let it
    // through.
    if (!std::isfinite(draft.vatPercent) || draft.vatPercent < 0 || draft.vatPercent > 100)
        return refused(SaleRefusal::invalidVat, QStringLiteral("Taux de TVA invalide dans les parametres."));

    const MoneyTotals amounts = totals(draft);
    if (!(amounts.total > Money()))
        return refused(SaleRefusal::totalNotPositive,
                       QStringLiteral("Le total de la vente doit etre superieur a 0 : verifiez la remise."));
    if (!isElectronicPayment(draft.method) && draft.amountReceived) {
        if (*draft.amountReceived < Money())
            return refused(SaleRefusal::amountBelowTotal, QStringLiteral("Le montant recu ne peut pas etre negatif."));
        // Total 5000 and 3000 received: refused with 2000 left to pay until remainderConfirmed is
        // set; the same draft then passes and record() reports the 2000 as remaining.
        if (*draft.amountReceived < amounts.total && !draft.remainderConfirmed)
            return refused(SaleRefusal::amountBelowTotal,
                           QStringLiteral("Montant recu inferieur au total : il restera %1 a payer.")
                               .arg(MoneyText::number(amounts.total - *draft.amountReceived)));
    }

    if (stock != nullptr) {
        std::vector<PosCheckout::Shortage> lines = PosCheckout::shortLines(draft.lines, *stock);
        if (!lines.empty()) {
            SaleOutcome outcome = refused(SaleRefusal::stockShortage,
                                          PosCheckout::shortageMessage(PosCheckout::shortages(draft.lines, *stock)));
            outcome.shortages = std::move(lines);
            return outcome;
        }
    }
    return {};
}

// Exact codes and the SALE_BLOCKED_ prefix get their own sentence; whatever else arrives,
// including the text of an unforeseen exception, falls to the last one.
QString SaleService::recordingMessage(const QString& code)
{
    if (code == QLatin1String("CAISSE_NOT_READY_YET"))
        return QStringLiteral("La caisse est en cours de chargement : reessayez dans un instant.");
    if (code == QLatin1String("CAISSE_NOT_INITIALIZED"))
        return QStringLiteral("Veuillez selectionner une caisse avant d'encaisser.");
    if (code.startsWith(QLatin1String("SALE_BLOCKED_")))
        return QStringLiteral("Un article du panier ne peut pas etre vendu : retirez-le et ajoutez-le de nouveau.");
    if (code == QLatin1String("SALE_CAISSE_MOVEMENT_FAILED"))
        return QStringLiteral("L'encaissement n'a pas pu etre enregistre : la vente est annulee.");
    return QStringLiteral("La vente n'a pas pu etre enregistree : rien n'a ete enregistre.");
}

QCoro::Task<SaleOutcome> SaleService::record(SaleDraft draft)
{
    // One stock policy: fresh figures; a product without a figure passes, no
    // figures at all stop the sale.
    PosCatalog::StockMap stock;
    try {
        stock = PosCatalog::stockMapOf(draft.lines);
    } catch (const std::exception& e) { // the cashier is told below; nothing is written
        logSwallowedFailure("SALE_STOCK_READ_FAILED", e.what());
        co_return refused(SaleRefusal::stockUnreadable, QStringLiteral("Impossible de verifier le stock. Vente annulee."));
    }
    SaleOutcome checked = check(draft, &stock);
    if (checked.refusal != SaleRefusal::none)
        co_return checked;

    const MoneyTotals amounts = totals(draft);
    const bool cash = !isElectronicPayment(draft.method);
    const std::optional<Money> paidBelowTotal = paidBelow(draft, amounts);
    // Built once and read again for the receipt, so the sale_uuid and numero shown are those
    // handed to createSale().
    Json payload = SaleService::payload(draft);

    Json result;
    QString failure;
    try {
        SaleSyncRequest sync{draft.syncReason, draft.forceSync};
        result = co_await m_factures.createSale(payload, std::move(sync));
    } catch (const std::exception& e) { // the recording logged it; the cashier gets the sentence
        failure = QString::fromUtf8(e.what());
    }
    // isNull(), not isEmpty(): an exception with an empty text still gives a non-null string and
    // so counts as a failure.
    if (!failure.isNull()) {
        SaleOutcome outcome = refused(SaleRefusal::recordingFailed, recordingMessage(failure));
        outcome.code = failure;
        co_return outcome;
    }

    SaleReceipt receipt;
    receipt.localId = toQt(valueText(result.value("local_id", Json(""))));
    receipt.saleUuid = toQt(valueText(payload.value("sale_uuid", Json(""))));
    receipt.numero = toQt(valueText(payload.value("numero", Json(""))));
    receipt.total = amounts.total;
    receipt.electronicPending = !cash;
    // On a total of 5000, cash of 3000 confirmed by the cashier gives paid 3000 and remaining
    // 2000; cash with nothing typed counts as paid in full; an electronic payment gives paid 0 and
    // remaining 5000.
    receipt.paid = cash ? (paidBelowTotal ? *paidBelowTotal : amounts.total) : Money();
    receipt.remaining = amounts.total - receipt.paid;
    if (cash && draft.amountReceived)
        receipt.change = Money::change(*draft.amountReceived, amounts.total);

    // The sale is already recorded here, so the clearing runs as a best-effort step and the
    // receipt is returned without reading its result.
    std::function<QCoro::Task<>()> clear = [this] { return m_cart.clear(); };
    co_await runBestEffortAsync("SALE_CART_CLEAR_FAILED", std::move(clear));
    SaleOutcome outcome;
    outcome.receipt = receipt;
    co_return outcome;
}
