/*
 * Reads a sale's JSON, whose keys vary, into the text fields of a receipt and formats those fields
 * for display. Reading first unwraps the payload and picks one payment, then fills each field from
 * the first of several keys that holds usable text, or from a default. Amounts, quantities and
 * dates stay as text in the result. The formatting functions parse them only when the receipt is
 * drawn, and number text that cannot be read then shows as zero.
 */
#include "services/pos_ticket_data.h"

#include "core/utils/money.h"
#include "core/utils/money_text.h"
#include "core/utils/value_text.h"

#include <QRegularExpression>

#include <cmath>

namespace {

QString textOf(const Json& value)
{
    if (value.is_null())
        return {};
    return QString::fromStdString(valueText(value)).trimmed();
}

// The pointer leads into `map`, so it is valid only while that value lives unchanged. A missing
// key and a non-object map both give null, which lets callers chain lookups without checking the
// type.
const Json* find(const Json& map, const char* key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// The first key holding an array wins even when that array is empty; a value of another type is
// passed over.
Json firstList(const Json& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        if (const Json* value = find(map, key); value != nullptr && value->is_array())
            return *value;
    }
    return Json::array();
}

// The empty object returned when nothing fits is what read() tests before it turns to the list of
// payments.
Json firstMap(const Json& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        if (const Json* value = find(map, key); value != nullptr && value->is_object())
            return *value;
    }
    return Json::object();
}

// Takes a plain string or an object with a name in it. Blank text gives none, not an empty name,
// so that the caller's fallback applies.
std::optional<QString> nameOf(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    if (value->is_object()) {
        const QString name = PosTicketData::firstText(*value, {"nom", "name", "label", "libelle"}, QString());
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    }
    return std::nullopt;
}

double numberOf(const QString& text)
{
    bool ok = false;
    // A decimal comma is accepted: "12,5" gives 12.5. Grouped digits are not, so "1 200" and
    // "1,234.5" give 0.
    const double value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

// No decimals when whole, else two, through the money helper's rounding.
QString plainNumber(double value)
{
    // The bound keeps the cast to a 64-bit integer in range. 3.0 prints as "3" and 2.5 as "2.50".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    const std::string digits = Money::twoDecimalText(std::fabs(value));
    return (value < 0 ? QStringLiteral("-") : QString()) + QString::fromStdString(digits);
}

} // namespace

QString PosTicketData::firstText(const Json& map, std::initializer_list<const char*> keys, const QString& fallback)
{
    for (const char* key : keys) {
        const Json* value = find(map, key);
        if (value == nullptr)
            continue;
        const QString text = textOf(*value);
        // The word "null" in any letter case counts as missing, as does blank text, and the search
        // moves to the next key. A "0" is a value and ends it.
        if (!text.isEmpty() && text.toLower() != QLatin1String("null"))
            return text;
    }
    return fallback;
}

// Unwraps one level at most: "data" is preferred to "facture", and the record itself serves when
// neither is an object. Anything but an object becomes an empty one, so every field falls to its
// default.
Json PosTicketData::payloadOf(const Json& raw)
{
    if (const Json* data = find(raw, "data"); data != nullptr && data->is_object())
        return *data;
    if (const Json* facture = find(raw, "facture"); facture != nullptr && facture->is_object())
        return *facture;
    return raw.is_object() ? raw : Json::object();
}

// Matches parts of words, so "ESPECES" becomes "Especes". The first test that fits decides: text
// with both "mobile" and "card" is mobile money. An unknown method is shown as it came.
QString PosTicketData::friendlyPayment(const QString& text)
{
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("cash")) || lower.contains(QLatin1String("espece")))
        return QStringLiteral("Especes");
    if (lower.contains(QLatin1String("mobile")))
        return QStringLiteral("Mobile money");
    if (lower.contains(QLatin1String("card")) || lower.contains(QLatin1String("carte")))
        return QStringLiteral("Carte");
    return text;
}

PosTicketLine PosTicketData::line(const Json& value)
{
    const Json map = value.is_object() ? value : Json::object();
    PosTicketLine line;
    line.quantite = firstText(map, {"quantite", "quantity", "qty", "qte"}, QStringLiteral("0"));
    line.prixUnitaire = firstText(map, {"prix_unitaire", "unit_price", "price", "pu", "prix"}, QStringLiteral("0"));
    line.totalLigne = firstText(map, {"total_ligne", "ligne_total", "total", "amount"}, QStringLiteral("0"));
    const double quantity = numberOf(line.quantite);
    const double price = numberOf(line.prixUnitaire);
    // A missing, unreadable or zero total is computed when quantity and price are both positive: 3
    // at "2,5" gives 7.50. A line with a price of 0 keeps its zero total.
    if (numberOf(line.totalLigne) == 0 && quantity > 0 && price > 0)
        line.totalLigne = QString::fromStdString(Money::fromDouble(price).value_or(Money()).times(quantity).toText());
    line.designation =
        firstText(map, {"designation", "nom", "name", "product_name", "produit_nom"}, QStringLiteral("Article"));
    return line;
}

PosTicketData PosTicketData::read(const FactureResponse& facture, double vatPercent, const QDateTime& now)
{
    const Json p = payloadOf(facture.raw);
    Json m = firstMap(p, {"paiement", "payment"});
    // Without a payment object, the first entry of "paiements" stands for the sale. PosCheckout
    // leaves that list empty for an electronic payment; `m` then stays empty and the method comes
    // from the payload's own mode_paiement.
    if (m.empty()) {
        const Json* payments = find(p, "paiements");
        if (payments != nullptr && payments->is_array() && !payments->empty() && payments->front().is_object())
            m = payments->front();
    }

    PosTicketData data;
    for (const Json& value : firstList(p, {"lignes", "lines", "items", "details"}))
        data.lignes.push_back(line(value));
    data.numero = !facture.numero.empty()
        ? QString::fromStdString(facture.numero)
        : firstText(p, {"numero", "sale_uuid", "client_uuid"}, QStringLiteral("Ticket local"));
    // The given time is used only when the sale carries no date, as text in the same form dateText
    // can read.
    data.date = firstText(p, {"date_facture", "date", "created_at"}, now.toString(Qt::ISODateWithMs));
    data.client = nameOf(find(p, "client"))
                      .value_or(firstText(p, {"client_nom", "client_name"}, QStringLiteral("Client occasionnel")));
    // The sale's own register comes first, then the payment's, then the flat name keys, and last a
    // dash.
    std::optional<QString> caisse = nameOf(find(p, "caisse"));
    if (!caisse)
        caisse = nameOf(find(m, "caisse"));
    data.caisse = caisse.value_or(firstText(p, {"caisse_nom", "caisse_name"}, QStringLiteral("-")));
    data.paiement = friendlyPayment(firstText(m, {"mode_paiement", "mode", "payment_method"},
                                              firstText(p, {"mode_paiement"}, QStringLiteral("Especes"))));
    data.reference = firstText(m, {"reference", "ref"}, firstText(p, {"reference_paiement"}, QStringLiteral("-")));
    // A sale without a subtotal shows its total here.
    data.sousTotal = firstText(p, {"sous_total", "subtotal"}, firstText(p, {"total"}, QStringLiteral("0")));
    data.taxe = firstText(p, {"taxe", "tax", "tva_amount"}, QStringLiteral("0"));
    // The caller's rate is only a fallback: a stored "0.00" is text and is kept.
    data.tvaPercent = firstText(p, {"tva_percent", "tax_rate"},
                                QString::fromStdString(Money::fromDouble(vatPercent).value_or(Money()).toText()));
    data.total = firstText(p, {"total", "montant"}, QStringLiteral("0"));
    // A sale with no paid amount is shown as paid in full, whereas a stored "0.00", as PosCheckout
    // writes for an electronic payment, stays zero.
    data.paye = firstText(p, {"montant_paye", "paid_amount"}, firstText(p, {"total"}, QStringLiteral("0")));
    data.reste = firstText(p, {"reste_a_payer", "balance", "remaining"}, QStringLiteral("0"));
    data.note = firstText(p, {"observation", "note", "commentaire"}, QString());
    data.statut = firstText(p, {"statut", "status"}, QStringLiteral("local"));
    return data;
}

QString PosTicketData::amountText(const QString& text)
{
    return MoneyText::amount(numberOf(text), QStringLiteral("FC"));
}

QString PosTicketData::qtyText(const QString& text)
{
    return plainNumber(numberOf(text));
}

// A rate of "16" prints as "(16%)" and "16.5" as "(16.50%)".
QString PosTicketData::percentText(const QString& text)
{
    return QLatin1Char('(') + plainNumber(numberOf(text)) + QStringLiteral("%)");
}

QString PosTicketData::dateText(const QString& text)
{
    // The text's own clock: a trailing Z or offset is not converted.
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?(?:Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch match = iso.match(text.trimmed());
    // Text in another form is shown unchanged, untrimmed.
    if (!match.hasMatch())
        return text;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // A date without a time leaves these captures empty, and they convert to 0, so it prints with
    // 00:00.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt());
    // The pattern checks digits only; a month of 13 or an hour of 25 is caught here and the
    // original text returned.
    if (!day.isValid() || !time.isValid())
        return text;
    return day.toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm"));
}
