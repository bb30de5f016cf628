/*
 * Turns a cart into sale amounts, stock shortages, a JSON sale document and updated stock figures.
 * Both the totals and the document's lines take unit prices from one helper, so they start from
 * the same parsed amount. The document builder computes the totals first and derives the paid
 * amount, the balance and the status from them. Stock is matched by lower-cased product uuid, in
 * the shortage check as in the patch of the stored JSON. That patch reads, changes and writes the
 * preference before it answers any figures.
 */
#include "services/pos_checkout.h"

#include "core/platform/preferences_store.h"
#include "core/utils/value_text.h"

#include <cmath>
#include <stdexcept>

namespace {

// A sale price that cannot be parsed counts as the default Money instead of stopping the sale.
Money priceOf(const Produit& product)
{
    return Money::parse(product.prixVente()).value_or(Money());
}

Json caisseSnapshot(const Caisse& caisse)
{
    Json snapshot = Json::object();
    snapshot["id"] = caisse.id;
    snapshot["caisse_uuid"] = optionalJson(caisse.caisseUuid);
    snapshot["client_uuid"] = optionalJson(caisse.clientUuid);
    snapshot["nom"] = caisse.nom;
    snapshot["code"] = caisse.code;
    return snapshot;
}

Json clientSnapshot(const Client& client)
{
    Json snapshot = Json::object();
    snapshot["id"] = client.id;
    snapshot["client_uuid"] = optionalJson(client.clientUuid);
    snapshot["nom"] = client.nom;
    snapshot["telephone"] = optionalJson(client.telephone);
    snapshot["email"] = optionalJson(client.email);
    snapshot["adresse"] = optionalJson(client.adresse);
    return snapshot;
}

// Unit price and line total come from one Money, so 3 at 2.50 gives a total_ligne of 7.50, before
// discount and tax. The name, uuid and quantity are repeated under several keys;
// PosTicketData::line reads some of these same keys back for the receipt.
Json lineOf(const CartItem& item)
{
    const Produit& product = item.produit;
    const Money price = priceOf(product);
    Json line = Json::object();
    for (const char* key : {"produit_uuid", "product_uuid", "product_uuid_resolved"})
        line[key] = product.produitUuid();
    line["produit_id"] = product.id();
    line["code"] = product.code();
    for (const char* key : {"designation", "nom", "product_name", "produit_nom"})
        line[key] = product.nom();
    line["quantite"] = item.quantity;
    line["quantity"] = item.quantity;
    line["prix_unitaire"] = price.toText();
    line["unit_price"] = price.toText();
    line["total_ligne"] = price.times(item.quantity).toText();
    return line;
}

// Local time, milliseconds always, microseconds never (the clock gives none).
std::string localStamp(const QDateTime& moment)
{
    return toStd(moment.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
}

// The product uuid of a stored stock entry, lower-cased; empty when it has none.
std::string entryProductKey(const Json& entry)
{
    // An entry of unexpected shape yields the empty key, which patchStockCache neither patches nor
    // reports.
    if (!entry.is_object())
        return {};
    const auto product = entry.find("produit");
    if (product == entry.end() || !product->is_object())
        return {};
    const Json* uuid = firstNonNull(*product, {"produit_uuid", "entity_uuid", "uuid", "product_uuid"});
    return uuid != nullptr ? toStd(toQt(valueText(*uuid)).toLower()) : std::string();
}

// Accepts a number or its text, so " 12.5 " gives 12.5. A missing, null, unreadable or infinite
// quantity counts as 0, which keeps NaN out of the subtraction and the figures.
double quantityOf(const Json& entry)
{
    const auto quantity = entry.find("quantite");
    if (quantity == entry.end() || quantity->is_null())
        return 0;
    bool ok = false;
    const double value = toQt(valueText(*quantity)).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

} // namespace

MoneyTotals PosCheckout::totals(const std::vector<CartItem>& cart, double discount, double vatPercent)
{
    std::vector<MoneyLine> lines;
    lines.reserve(cart.size());
    for (const CartItem& item : cart)
        lines.push_back({priceOf(item.produit), item.quantity});
    // A discount that does not convert to Money becomes the default amount.
    return Money::saleTotals(lines, Money::fromDouble(discount).value_or(Money()), vatPercent);
}

std::vector<PosCheckout::Shortage> PosCheckout::shortLines(const std::vector<CartItem>& cart,
                                                           const PosCatalog::StockMap& stock)
{
    std::vector<Shortage> found;
    for (const CartItem& item : cart) {
        const auto available = stock.find(toStd(toQt(item.produit.produitUuid()).toLower()));
        // Equality is enough: a figure of 3 covers a request for 3, while 2.5 does not. The
        // negated comparison also lets a NaN figure through as not short.
        if (available == stock.end() || !(available->second < static_cast<double>(item.quantity)))
            continue;
        found.push_back({toQt(item.produit.nom()), available->second, item.quantity});
    }
    return found;
}

std::vector<QString> PosCheckout::shortages(const std::vector<CartItem>& cart, const PosCatalog::StockMap& stock)
{
    std::vector<QString> found;
    // The figure is rounded to a whole number for display only; shortLines has already compared
    // the exact value.
    for (const Shortage& line : shortLines(cart, stock))
        found.push_back(line.name + QStringLiteral(" (disponible: ")
                        + QString::number(static_cast<qint64>(std::llround(line.available)))
                        + QStringLiteral(", demande: ") + QString::number(line.requested) + QLatin1Char(')'));
    return found;
}

QString PosCheckout::shortageMessage(const std::vector<QString>& shortages)
{
    QStringList first;
    for (std::size_t i = 0; i < shortages.size() && i < 3; ++i)
        first << shortages[i];
    return QStringLiteral("Stock insuffisant: ") + first.join(QStringLiteral(", "))
        + (shortages.size() > 3 ? QStringLiteral(" ...") : QString());
}

// Depends on the moment alone, so building the payload again from the same Sale keeps its number,
// whatever the time zone.
QString PosCheckout::numero(const QDateTime& moment)
{
    return QStringLiteral("LOCAL-") + QString::number(moment.toMSecsSinceEpoch());
}

Json PosCheckout::buildPayload(const Sale& sale)
{
    const MoneyTotals amounts = totals(sale.cart, sale.discount, sale.vatPercent);
    const bool cash = !isElectronicPayment(sale.method);
    const std::string method = paymentMethodName(sale.method);
    const std::string total = amounts.total.toText();
    // Only a cash amount strictly below the total is partial. With a total of 100 and 60 accepted,
    // montant_paye is 60, reste_a_payer 40 and statut VALIDEE; an accepted 100 is a full payment,
    // PAYEE. An electronic payment ignores paidBelowTotal.
    const bool partial = cash && sale.paidBelowTotal && *sale.paidBelowTotal < amounts.total;
    const std::string paid = partial ? sale.paidBelowTotal->toText() : total;
    // Built once and stored both in the sale and in its payment, so the two agree; the trailing
    // underscore avoids the C++ keyword.
    const Json register_ = caisseSnapshot(sale.caisse);

    Json payload = Json::object();
    payload["numero"] = toStd(numero(sale.moment));
    // When the selected client was not found, its id is still kept, but client_uuid is null and
    // the "client" key is left out.
    if (sale.client)
        payload["client_id"] = sale.client->id;
    else
        payload["client_id"] = sale.selectedClientId ? Json(*sale.selectedClientId) : Json(nullptr);
    payload["client_uuid"] = sale.client ? optionalJson(sale.client->clientUuid) : Json(nullptr);
    if (sale.client)
        payload["client"] = clientSnapshot(*sale.client);
    payload["caisse_id"] = sale.caisse.id;
    payload["caisse_uuid"] = optionalJson(sale.caisse.caisseUuid);
    payload["caisse"] = register_;
    payload["mode_paiement"] = method;
    payload["payment_pending_vexo"] = !cash;
    Json payments = Json::array();
    // An electronic sale keeps an empty paiements array, owes its whole total and is marked as
    // pending.
    if (cash) {
        Json payment = Json::object();
        payment["mode_paiement"] = method;
        payment["mode"] = method;
        payment["montant"] = paid;
        payment["reference"] = "";
        payment["caisse"] = register_;
        if (sale.caisse.caisseUuid)
            payment["caisse_uuid"] = *sale.caisse.caisseUuid;
        payment["caisse_id"] = sale.caisse.id;
        payments.push_back(std::move(payment));
    }
    payload["paiements"] = std::move(payments);
    payload["observation"] = "";
    Json lines = Json::array();
    for (const CartItem& item : sale.cart)
        lines.push_back(lineOf(item));
    payload["lignes"] = std::move(lines);
    payload["sous_total"] = amounts.subtotal.toText();
    payload["remise"] = amounts.discount.toText();
    payload["taxe"] = amounts.tax.toText();
    payload["tva_percent"] = Money::fromDouble(sale.vatPercent).value_or(Money()).toText();
    payload["total"] = total;
    payload["montant_paye"] = cash ? paid : std::string("0.00");
    payload["reste_a_payer"] =
        !cash ? total : partial ? (amounts.total - *sale.paidBelowTotal).toText() : std::string("0.00");
    payload["statut"] = cash && !partial ? "PAYEE" : "VALIDEE";
    payload["date_facture"] = localStamp(sale.moment);
    return payload;
}

PosCatalog::StockMap PosCheckout::patchStockCache(const std::vector<CartItem>& cart)
{
    PreferencesStore& prefs = PreferencesStore::instance();
    const QString key = QString::fromLatin1(kStockCacheKey);
    const std::optional<QString> stored = prefs.getString(key);
    if (!stored || stored->isEmpty())
        return {};
    Json document = Json::parse(toStd(*stored));
    // Nothing is written back when the stored document lacks the expected shape.
    if (!document.is_object() || !document.contains("data") || !document["data"].is_object())
        return {};
    Json& data = document["data"];
    if (!data.contains("stocks") || !data["stocks"].is_array())
        data["stocks"] = Json::array();
    Json& stocks = data["stocks"];
    for (const CartItem& item : cart) {
        const std::string sold = toStd(toQt(item.produit.produitUuid()).toLower());
        // Without this guard an empty key would equal that of every entry without a uuid, and the
        // first of them would be reduced.
        if (sold.empty())
            continue;
        for (Json& entry : stocks) {
            if (entryProductKey(entry) != sold)
                continue;
            // Each line reads the quantity left by the one before: 10 with two lines of 2 and 3 of
            // the same product ends at 5. There is no floor, so 1 less 3 is stored as -2.
            entry["quantite"] = doubleText(quantityOf(entry) - static_cast<double>(item.quantity));
            break;
        }
    }
    // The write comes before the map is built, so a caller never receives figures that were not
    // stored.
    if (!prefs.setString(key, toQt(document.dump())))
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
    PosCatalog::StockMap figures;
    for (const Json& entry : stocks) {
        std::string product = entryProductKey(entry);
        if (!product.empty())
            figures[std::move(product)] = quantityOf(entry);
    }
    return figures;
}
