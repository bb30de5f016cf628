/*
 * Turns one stock snapshot into what a stock page displays: products without duplicates, stock
 * lines, movements from newest to oldest, a total quantity and a count of low lines. `of` keeps
 * the last result and computes again only for a different snapshot. `derive` depends on its order:
 * stock lines are completed from the deduplicated products, and the totals are taken over the
 * completed lines. The movements are pointers into the snapshot, which the result therefore keeps
 * alive. The remaining functions turn single values into display text and styles.
 */
#include "pages/stocks_page_lists.h"

#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

// Takes the place of a missing date, so that an undated entry counts as older than one dated after
// 1970.
const QDateTime& epochLocal()
{
    static const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0));
    return epoch;
}

QString foldedText(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toLower();
}

// The products kept per key, in the order their keys were first met; a later
// candidate takes its key's place when preferred.
class KeyedProducts {
public:
    // The size of `m_kept` is the position a new key will get, so it is stored before the push.
    // For a known key nothing is inserted and the stored position leads to the product held. On a
    // tie the earlier one stays.
    void offer(std::string key, const Produit& candidate)
    {
        const auto [found, added] = m_position.try_emplace(std::move(key), m_kept.size());
        if (added)
            m_kept.push_back(candidate);
        else if (StocksPageLists::preferProduct(candidate, m_kept[found->second]))
            m_kept[found->second] = candidate;
    }
    // Empties the products but not the positions, so nothing may be offered afterwards.
    std::vector<Produit> take() { return std::move(m_kept); }

private:
    std::vector<Produit> m_kept;
    std::unordered_map<std::string, std::size_t> m_position;
};

// Lower-cases each name once instead of in every comparison, sorts pairs of name and index, then
// moves the items out in that order. The stable sort keeps items with equal names in their earlier
// order.
template <typename T, typename NameOf>
void sortByLowerName(std::vector<T>& items, NameOf nameOf)
{
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(QString::fromStdString(nameOf(items[i])).toLower(), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

// Rounding lets quantities that differ by noise compare as equal text: 2 and 2.0004 both give
// "2.000".
std::string threeDecimals(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

} // namespace

std::shared_ptr<const StocksPageLists::Derived> StocksPageLists::of(std::shared_ptr<const StockData> snapshot)
{
    // Compares pointers, so a changed stock must arrive as a new snapshot. The stored result owns
    // its snapshot, which keeps that address from being reused meanwhile. The null test makes the
    // first call compute even when the snapshot is null.
    if (m_derived == nullptr || m_derived->snapshot != snapshot) {
        m_derived = std::make_shared<const Derived>(derive(std::move(snapshot)));
        ++m_computations;
    }
    return m_derived;
}

StocksPageLists::Derived StocksPageLists::derive(std::shared_ptr<const StockData> snapshot)
{
    Derived derived;
    derived.snapshot = std::move(snapshot);
    // Null when there is no snapshot; the three helpers accept that and return empty lists.
    const StockData* data = derived.snapshot.get();
    derived.produits = dedupedProduits(data);
    derived.stocks = stockItems(data, derived.produits);
    derived.movements = validMovements(data);
    for (const StockItem& line : derived.stocks) {
        derived.totalQuantity += line.quantite;
        if (isLow(line))
            ++derived.lowCount;
    }
    return derived;
}

// Removes duplicates in two passes: by UUID over the products and the products inside stock lines,
// then by code and name. Two UUIDs with code "A1" and name "Pen" become one product, while "A1"
// with another name stays separate.
std::vector<Produit> StocksPageLists::dedupedProduits(const StockData* data)
{
    if (data == nullptr)
        return {};
    KeyedProducts byUuid;
    const auto offerByUuid = [&byUuid](const Produit& candidate) {
        std::string key = keyNorm(candidate.produitUuid());
        if (!key.empty() && validateProductUuid(key))
            byUuid.offer(std::move(key), candidate);
    };
    for (const Produit& product : data->produits)
        offerByUuid(product);
    for (const StockItem& line : data->stocks)
        offerByUuid(line.produit);

    KeyedProducts byBusinessKey;
    for (const Produit& product : byUuid.take()) {
        // A product without a code is keyed by its UUID, so products lacking codes are not merged
        // by name. The prefixes keep the two kinds of key apart.
        const QString code = foldedText(product.code());
        const std::string key = code.isEmpty()
            ? "uuid:" + keyLower(product.produitUuid())
            : "code:" + code.toStdString() + "|name:" + foldedText(product.nom()).toStdString();
        byBusinessKey.offer(key, product);
    }
    std::vector<Produit> kept = byBusinessKey.take();
    sortByLowerName(kept, [](const Produit& product) -> const std::string& { return product.nom(); });
    return kept;
}

// A product with a positive id beats one without, whatever their dates: id 12 replaces id 0.
// Otherwise the later creation date wins, and equal dates keep the product already held.
bool StocksPageLists::preferProduct(const Produit& candidate, const Produit& held)
{
    const bool candidateOnServer = candidate.id() > 0;
    const bool heldOnServer = held.id() > 0;
    if (candidateOnServer != heldOnServer)
        return candidateOnServer;
    const QDateTime& candidateDate = candidate.createdAt() ? *candidate.createdAt() : epochLocal();
    const QDateTime& heldDate = held.createdAt() ? *held.createdAt() : epochLocal();
    return candidateDate > heldDate;
}

// Here the last line for a UUID wins but keeps the first one's position: quantities 5 and then 3
// give one line of 3.
std::vector<StockItem> StocksPageLists::stockItems(const StockData* data, const std::vector<Produit>& deduped)
{
    std::vector<StockItem> lines;
    std::unordered_map<std::string, std::size_t> position;
    if (data != nullptr) {
        for (const StockItem& line : data->stocks) {
            std::string key = keyNorm(line.produit.produitUuid());
            if (key.empty() || !validateProductUuid(key))
                continue;
            const auto [found, added] = position.try_emplace(std::move(key), lines.size());
            if (added)
                lines.push_back(line);
            else
                lines[found->second] = line;
        }
    }
    for (const Produit& product : deduped) {
        // Insertion succeeds only for a product that has no stock line yet, which then gets one
        // with quantity zero.
        if (position.try_emplace(keyNorm(product.produitUuid()), lines.size()).second)
            lines.push_back(StockItem{product.id(), product, 0.0});
    }
    sortByLowerName(lines, [](const StockItem& line) -> const std::string& { return line.produit.nom(); });
    return lines;
}

std::vector<const StockMovement*> StocksPageLists::validMovements(const StockData* data)
{
    if (data == nullptr)
        return {};
    std::vector<std::pair<qint64, const StockMovement*>> kept;
    std::unordered_set<std::string> seen;
    seen.reserve(data->mouvements.size());
    const qint64 missingDate = epochLocal().toMSecsSinceEpoch();
    for (const StockMovement& movement : data->mouvements) {
        // The resolved UUID is preferred to the candidate key, and whichever is used must pass the
        // same validation.
        const std::string productKey =
            keyNorm(movement.productUuidResolved ? *movement.productUuidResolved : movement.productKeyCandidate);
        if (productKey.empty() || !validateProductUuid(productKey))
            continue;
        // Written as a negation so that NaN is rejected along with zero and negative quantities.
        if (!(movement.quantite > 0))
            continue;
        std::string identity = keyNorm(movement.mouvementUuid);
        if (!identity.empty()) {
            identity.insert(0, "uuid:");
        } else {
            // Without its own UUID, a movement is recognised by product, type, quantity, minute
            // and reference; a second one matching in all five is taken as a repeat.
            identity = "biz:" + productKey + "|" + QString::fromStdString(movement.type).toUpper().toStdString() + "|" +
                threeDecimals(movement.quantite) + "|" + dateKey(movement.dateMouvement).toStdString() + "|" +
                foldedText(movement.reference.value_or(std::string())).toStdString();
        }
        if (!seen.insert(std::move(identity)).second)
            continue;
        kept.emplace_back(movement.dateMouvement ? movement.dateMouvement->toMSecsSinceEpoch() : missingDate, &movement);
    }
    // Newest first, with undated movements placed at 1970; equal times keep the snapshot's order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const StockMovement*> movements;
    movements.reserve(kept.size());
    for (const auto& entry : kept)
        movements.push_back(entry.second);
    return movements;
}

// Leaves out seconds and zero padding, so 5 March at 09:07:41 ends in "-3-5-9-7" and any other
// second of that minute gives the same key.
QString StocksPageLists::dateKey(const std::optional<QDateTime>& date)
{
    if (!date)
        return QStringLiteral("no-date");
    const QDate day = date->date();
    const QTime time = date->time();
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(day.year())
        .arg(day.month())
        .arg(day.day())
        .arg(time.hour())
        .arg(time.minute());
}

// The limit is inclusive: with a minimum of 5, a quantity of 5 is low and 5.5 is not.
bool StocksPageLists::isLow(const StockItem& line)
{
    return line.quantite <= safeDouble(Json(line.produit.stockMinimum()));
}

QString StocksPageLists::formatQuantity(double value)
{
    // Whole numbers lose their decimals, so 12.0 gives "12" and 2.5 gives "2,50". The bound keeps
    // the value well inside the range of qint64 for the cast.
    if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString StocksPageLists::formatDate(const std::optional<QDateTime>& date)
{
    if (!date)
        return {};
    return date->toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// The first match wins, so a type containing both "ENTREE" and "VENTE" counts as an entree.
// Adjustments and unknown types carry no sign.
StocksPageLists::MovementStyle StocksPageLists::movementStyle(const std::string& type)
{
    const QString upper = QString::fromStdString(type).toUpper();
    if (upper.contains(u"ENTREE"))
        return {MovementKind::entree, QStringLiteral("Entree"), QStringLiteral("+")};
    if (upper.contains(u"VENTE"))
        return {MovementKind::vente, QStringLiteral("Vente"), QStringLiteral("-")};
    if (upper.contains(u"SORTIE"))
        return {MovementKind::sortie, QStringLiteral("Sortie"), QStringLiteral("-")};
    if (upper.contains(u"AJUST"))
        return {MovementKind::ajustement, QStringLiteral("Ajustement"), QString()};
    return {MovementKind::other, QStringLiteral("Mouvement"), QString()};
}

QString StocksPageLists::movementCountText(std::size_t count)
{
    // Zero and one take the singular. The suffix fills both `%2` places, so 2 gives "2 operations
    // visibles localement."
    const QString plural = count >= 2 ? QStringLiteral("s") : QString();
    return QStringLiteral("%1 operation%2 visible%2 localement.").arg(count).arg(plural);
}
