/*
 * Turns stored sales, products and stock movements into small fact structs, then sums these into
 * day and 30-day sales figures, a daily chart, a payment split and stock totals. The static
 * readers touch no shared state; the add methods change the running sums, and the final assembly
 * only reads them. Feeding order matters: a product's record sets its stock outright, so it must
 * be added before the movements that correct that stock. Sums stay unrounded until the result is
 * built.
 */
#include "services/dashboard_local_figures.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/facture.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

QString loweredValue(const Json& value)
{
    return QString::fromStdString(valueText(value)).toLower();
}

// The text of the first present key; nothing when none is.
std::optional<std::string> firstPayloadText(const Json& payload, std::initializer_list<const char*> keys)
{
    if (const Json* value = firstNonNull(payload, keys))
        return valueText(*value);
    return std::nullopt;
}

// A missing amount reads as 0: a sale without a total still counts as one sale, and a product
// without a minimum is never reported as low.
double firstAmount(const Json& payload, std::initializer_list<const char*> keys)
{
    const Json* value = firstNonNull(payload, keys);
    return value != nullptr ? safeDouble(*value) : 0.0;
}

QString chartLabel(const QDate& day)
{
    return day.toString(QStringLiteral("dd/MM"));
}

} // namespace

DashboardLocalFigures::SaleFacts DashboardLocalFigures::saleFacts(const Json& payload,
                                                                   const std::optional<std::string>& rowCreatedAt)
{
    SaleFacts sale;
    std::optional<std::string> date = firstPayloadText(payload, {"date_facture", "date", "created_at"});
    if (!date)
        date = rowCreatedAt;
    // With no date at all the text stays empty and the day unset; addSale can then list the sale
    // among the recent rows but counts it nowhere.
    sale.dateText = date.value_or(std::string());
    if (const std::optional<QDateTime> moment = parseDateLenient(sale.dateText))
        sale.day = moment->date();
    sale.amount = firstAmount(payload, {"total", "montant", "amount", "total_ttc"});
    const Json* method = firstNonNull(payload, {"payment_method", "mode_paiement", "paymentMode", "paiement"});
    sale.payment = method != nullptr ? paymentLabel(*method) : std::string("Especes");
    sale.label = firstPayloadText(payload, {"numero", "reference", "code"}).value_or(std::string("Vente"));
    sale.cancelled = Facture::isCancelledPayload(payload);
    return sale;
}

DashboardLocalFigures::ProductFacts DashboardLocalFigures::productFacts(const Json& payload,
                                                                         const std::optional<std::string>& entityUuid)
{
    ProductFacts product;
    product.key = entityUuid ? *entityUuid : firstPayloadText(payload, {"produit_uuid", "uuid", "id"}).value_or(std::string());
    product.stock = firstAmount(payload, {"stock", "quantite", "stock_quantity"});
    product.minimum = firstAmount(payload, {"stock_minimum", "stockMinimum"});
    product.code = firstPayloadText(payload, {"code"}).value_or(product.key);
    product.nom = firstPayloadText(payload, {"nom", "name"}).value_or(std::string("Produit"));
    return product;
}

DashboardLocalFigures::MovementFacts DashboardLocalFigures::movementFacts(const Json& payload)
{
    MovementFacts movement;
    movement.key = firstPayloadText(payload, {"produit_client_uuid", "produit_uuid", "product_uuid"}).value_or(std::string());
    movement.quantity = firstAmount(payload, {"quantite", "nouvelle_quantite"});
    // Only the two types below change the kind; any other text keeps the default, subtract.
    const QString type = QString::fromStdString(textOr(payload, {"type"})).toUpper();
    if (type == QLatin1String("ENTREE"))
        movement.kind = MovementFacts::Kind::add;
    else if (type == QLatin1String("AJUSTEMENT"))
        movement.kind = MovementFacts::Kind::set;
    return movement;
}

std::string DashboardLocalFigures::paymentLabel(const Json& value)
{
    const QString text = loweredValue(value);
    // The order of the tests decides when several words occur: "Carte Orange" is Mobile Money
    // because these words are tried before the card words.
    for (const char* word : {"mobile", "mpesa", "m-pesa", "airtel", "orange"}) {
        if (text.contains(QLatin1String(word)))
            return "Mobile Money";
    }
    // Tested before credit, so that "carte de credit" gives "Carte" and not "Credit".
    if (text.contains(QLatin1String("card")) || text.contains(QLatin1String("carte")))
        return "Carte";
    if (text.contains(QLatin1String("credit")))
        return "Credit";
    return "Especes";
}

std::optional<QDateTime> DashboardLocalFigures::parseDateLenient(const std::string& text)
{
    const QString whole = QString::fromStdString(text);
    QDateTime moment = QDateTime::fromString(whole, Qt::ISODateWithMs);
    if (!moment.isValid()) {
        // Fallback for text that is not ISO as a whole: "le 2024-05-03 vers midi" gives 3 May at
        // local midnight. Digits that fit the pattern but name no real day, such as 2024-02-31,
        // still give nothing.
        static const QRegularExpression dayPattern(QStringLiteral("(\\d{4}-\\d{2}-\\d{2})"));
        const QRegularExpressionMatch match = dayPattern.match(whole);
        if (!match.hasMatch())
            return std::nullopt;
        const QDate day = QDate::fromString(match.captured(1), Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        moment = QDateTime(day, QTime(0, 0));
    }
    // The day can shift here: 23:30Z on 3 May is 01:30 on 4 May at UTC+2, and the sale then
    // belongs to 4 May.
    if (moment.timeSpec() != Qt::LocalTime)
        moment = moment.toLocalTime();
    return moment;
}

bool DashboardLocalFigures::readablePayload(const std::string& text, const Json& payload)
{
    // An empty payload does not tell whether the text was a valid "{}" or could not be decoded, so
    // only that case parses the text again.
    if (!payload.empty())
        return true;
    const Json parsed = parseJsonLenient(text);
    return !parsed.is_discarded() && parsed.is_object();
}

double DashboardLocalFigures::roundTwo(double value)
{
    // Going through decimal text drops the residue of binary sums: 0.1 + 0.2 becomes "0.30" and
    // reads back as 0.3.
    return QString::number(value, 'f', 2).toDouble();
}

// Today is itself one of the 30 days, hence the minus one: for 30 June the window starts on 1
// June.
DashboardLocalFigures::DashboardLocalFigures(QDate today)
    : m_today(today)
    , m_windowStart(today.addDays(-(kWindowDays - 1)))
{
    // Each day of the window gets a zero point up front, so days without sales still show and the
    // chart runs from oldest to today. The labels carry no year but cannot repeat within 30 days.
    for (int offset = 0; offset < kWindowDays; ++offset) {
        const std::string label = chartLabel(m_windowStart.addDays(offset)).toStdString();
        m_chartIndex.emplace(label, m_chart.size());
        m_chart.emplace_back(label, 0.0);
    }
}

void DashboardLocalFigures::addSale(const SaleFacts& sale)
{
    // Bounded newest-first list; an equal date keeps reading order, as a stable sort would.
    RecentRow row{sale.label, sale.amount, sale.payment, sale.dateText, 0};
    // Dates are compared as text, which follows time only between texts of the same form. An empty
    // date is below every other and sinks to the end.
    const auto place = std::find_if(m_recent.begin(), m_recent.end(),
                                    [&row](const RecentRow& kept) { return row.date > kept.date; });
    // A full list takes a row only if it beats a kept one; the list then holds six for a moment
    // and its last row is dropped.
    if (place != m_recent.end() || m_recent.size() < kRecentSales) {
        m_recent.insert(place, std::move(row));
        if (m_recent.size() > kRecentSales)
            m_recent.pop_back();
    }

    if (sale.cancelled || !sale.day)
        return;
    if (*sale.day == m_today) {
        ++m_dayCount;
        m_dayAmount += sale.amount;
    }
    if (*sale.day < m_windowStart)
        return;
    ++m_windowCount;
    m_windowAmount += sale.amount;

    const std::string label = chartLabel(*sale.day).toStdString();
    const auto point = m_chartIndex.find(label);
    if (point != m_chartIndex.end()) {
        m_chart[point->second].second += sale.amount;
    } else {
        // A day after today passes the window test but has no prepared point, so its point is
        // appended behind today's.
        m_chartIndex.emplace(label, m_chart.size());
        m_chart.emplace_back(label, sale.amount);
    }

    const auto split = std::find_if(m_payments.begin(), m_payments.end(),
                                    [&sale](const auto& entry) { return entry.first == sale.payment; });
    if (split != m_payments.end())
        split->second += sale.amount;
    else
        m_payments.emplace_back(sale.payment, sale.amount);
}

// Keys are noted once, at first sight, because the hash map has no order of its own. The returned
// reference stays valid when later keys make the map rehash.
DashboardLocalFigures::StockEntry& DashboardLocalFigures::stockEntry(const std::string& key)
{
    const auto [entry, added] = m_stocks.try_emplace(key);
    if (added)
        m_stockOrder.push_back(key);
    return entry->second;
}

void DashboardLocalFigures::addProduct(const ProductFacts& product)
{
    StockEntry& entry = stockEntry(product.key);
    // Overwrites whatever was there: stock 10 followed by a removal of 3 gives 7, while the
    // reverse order gives 10. A second record of the same key replaces the first but keeps its
    // place in the order.
    entry.stock = product.stock;
    entry.product = product;
}

double& DashboardLocalFigures::movedStock(const std::string& key)
{
    return stockEntry(key).stock;
}

void DashboardLocalFigures::addMovement(const MovementFacts& movement)
{
    // A key without a product starts from 0, so a removal of 2 leaves -2.
    StockEntry& entry = stockEntry(movement.key);
    switch (movement.kind) {
    case MovementFacts::Kind::add:
        entry.stock += movement.quantity;
        break;
    case MovementFacts::Kind::set:
        entry.stock = movement.quantity;
        break;
    case MovementFacts::Kind::subtract:
        entry.stock -= movement.quantity;
        break;
    }
}

bool DashboardLocalFigures::recentRowsNotBefore(const std::string& text) const
{
    // The last row holds the lowest date text. Equality is enough, since addSale places a new row
    // only before a strictly lower date.
    return m_recent.size() == kRecentSales && m_recent.back().date >= text;
}

Json DashboardLocalFigures::recentSales() const
{
    Json rows = Json::array();
    for (const RecentRow& row : m_recent)
        rows.push_back({{"label", row.label}, {"total", row.total}, {"payment", row.payment}, {"date", row.date}});
    return rows;
}

Json DashboardLocalFigures::insights(std::int64_t lowCount) const
{
    Json messages = Json::array();
    messages.push_back(m_dayCount >= 1
                           ? "Vous avez deja " + std::to_string(m_dayCount) + " vente(s) aujourdhui."
                           : std::string("Aucune vente enregistree aujourdhui. Nouvelle vente reste disponible hors ligne."));
    messages.push_back(lowCount >= 1 ? std::to_string(lowCount) + " produit(s) necessitent une attention stock."
                                     : std::string("Aucune alerte stock critique detectee localement."));
    // The amount is shown as a whole number, 1234.5 as 1235, unlike the two-decimal figure in the
    // result.
    messages.push_back(m_windowAmount > 0
                           ? "CA 30 jours : " + std::to_string(std::llround(m_windowAmount)) +
                                 ". Suivez la tendance avant de commander."
                           : std::string("La tendance 30 jours apparaitra apres vos premieres ventes locales."));
    return messages;
}

Json DashboardLocalFigures::result() const
{
    std::int64_t inStock = 0;
    double totalStock = 0;
    std::int64_t lowCount = 0;
    Json lowStocks = Json::array();
    // Walking the keys in first-seen order makes the choice of low rows repeatable.
    for (const std::string& key : m_stockOrder) {
        const StockEntry& entry = m_stocks.at(key);
        if (entry.stock > 0)
            ++inStock;
        totalStock += entry.stock;
        // An entry known only from movements gets minimum 0 and is skipped below, so the product
        // is never read where there is none. With a minimum of 5, a stock of 5 is low and 6 is
        // not.
        const double minimum = entry.product ? entry.product->minimum : 0.0;
        if (minimum <= 0 || entry.stock > minimum)
            continue;
        // Counted before the row limit: eight low products give a count of 8 but only five rows.
        ++lowCount;
        if (lowStocks.size() < kLowStockRows)
            lowStocks.push_back({{"code", entry.product->code},
                                 {"nom", entry.product->nom},
                                 {"quantite", entry.stock},
                                 {"stock_minimum", minimum}});
    }

    Json chart = Json::array();
    for (const auto& [label, value] : m_chart)
        chart.push_back({{"label", label}, {"value", roundTwo(value)}});
    Json split = Json::array();
    for (const auto& [label, value] : m_payments)
        split.push_back({{"label", label}, {"value", roundTwo(value)}});

    Json kpis = Json::object();
    kpis["vente_du_jour"] = m_dayCount;
    kpis["nombre_ventes_du_jour"] = m_dayCount;
    kpis["ventes_30_jours"] = m_windowCount;
    kpis["chiffre_affaire_du_jour"] = roundTwo(m_dayAmount);
    kpis["chiffre_affaire_30_jours"] = roundTwo(m_windowAmount);
    kpis["stock_inventaire"] = inStock;
    kpis["stock_quantite_totale"] = roundTwo(totalStock);
    kpis["stock_faible_count"] = lowCount;
    kpis["ca_evolution_30j"] = std::move(chart);
    kpis["payment_split"] = std::move(split);
    kpis["recent_sales"] = recentSales();
    kpis["insight_messages"] = insights(lowCount);
    return {{"kpis", std::move(kpis)}, {"lowStocks", std::move(lowStocks)}};
}
