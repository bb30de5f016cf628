/*
 * Merges product lists, searches them and maps stock quantities for the point of sale. Merging
 * identifies a product by the normalized uuid from productKey, and products without a valid one
 * are dropped. Text search works on strings prepared by searchText, while barcode lookup compares
 * texts stripped of white space. The stock maps use their own key, the lower-cased uuid without
 * trimming or a format check, so they must be read with that same form.
 */
#include "services/pos_catalog.h"

#include "core/cache/stock_facade.h"

#include <QRegularExpression>

#include <cctype>
#include <unordered_set>


namespace {

const QRegularExpression& whiteSpace()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

// 8-4-4-4-12 lower-case hexadecimal digits.
bool isUuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Every field, so that an unchanged product is not copied again.
bool sameProduct(const Produit& a, const Produit& b)
{
    return a.id() == b.id() && a.produitUuid() == b.produitUuid() && a.nom() == b.nom() && a.code() == b.code()
        && a.codeBarres() == b.codeBarres() && a.prixVente() == b.prixVente() && a.prixAchat() == b.prixAchat()
        && a.stockMinimum() == b.stockMinimum() && a.actif() == b.actif() && a.description() == b.description()
        && a.icon() == b.icon() && a.createdAt() == b.createdAt() && a.clientUuid() == b.clientUuid();
}

} // namespace

// Trims and lower-cases the uuid before isUuid, which accepts lower case only; two spellings that
// differ in case or outer spaces thus share one key. An empty result means no usable uuid.
std::string PosCatalog::productKey(const Produit& product)
{
    const std::string& uuid = product.produitUuid();
    const auto first = uuid.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos)
        return {};
    std::string key = uuid.substr(first, uuid.find_last_not_of(" \t\n\r\f\v") - first + 1);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can have.
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return isUuid(key) ? key : std::string();
}

// On a shared key the later product wins but takes the place of the earlier one, so the order of
// first appearance is kept.
std::vector<Produit> PosCatalog::mergeByUuid(std::vector<Produit> first, const std::vector<Produit>& second)
{
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(first.size() + second.size());
    // `first` is compacted in place: its products are not copied again.
    std::size_t kept = 0;
    // `kept` is the next free slot and never passes `i`. For A, a product without key, B, A2 (same
    // key as A): A stays in slot 0, the second is skipped, B moves to slot 1, A2 replaces slot 0,
    // leaving A2, B.
    for (std::size_t i = 0; i < first.size(); ++i) {
        std::string key = productKey(first[i]);
        if (key.empty())
            continue;
        const auto [it, added] = position.try_emplace(std::move(key), kept);
        if (!added)
            first[it->second] = std::move(first[i]);
        else if (kept++ != i)
            first[kept - 1] = std::move(first[i]);
    }
    // The leftover tail must go before the second loop, which records first.size() as the index of
    // each product it appends.
    first.erase(first.begin() + static_cast<std::ptrdiff_t>(kept), first.end());
    first.reserve(first.size() + second.size());
    for (const Produit& product : second) {
        std::string key = productKey(product);
        if (key.empty())
            continue;
        const auto [it, added] = position.try_emplace(std::move(key), first.size());
        if (added)
            first.push_back(product);
        else if (!sameProduct(first[it->second], product))
            first[it->second] = product;
    }
    return first;
}

bool PosCatalog::isClean(const std::vector<Produit>& products)
{
    std::unordered_set<std::string> keys;
    keys.reserve(products.size());
    for (const Produit& product : products) {
        std::string key = productKey(product);
        // The empty test comes first, then the insert reports a duplicate by returning false. An
        // empty list passes.
        if (key.empty() || !keys.insert(std::move(key)).second)
            return false;
    }
    return true;
}

// Returns the very same shared list when `more` changes nothing, so no copy is made. The first new
// or different product stops the scan and hands both lists to mergeByUuid. Duplicates inside
// `base` are removed only when that merge runs. `base` must not be null.
SharedList<Produit> PosCatalog::mergeShared(const SharedList<Produit>& base, const std::vector<Produit>& more)
{
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(base->size());
    for (std::size_t i = 0; i < base->size(); ++i)
        position.emplace(productKey((*base)[i]), i);
    for (const Produit& product : more) {
        const std::string key = productKey(product);
        if (key.empty())
            continue;
        const auto found = position.find(key);
        if (found == position.end() || !sameProduct((*base)[found->second], product))
            return makeSharedList(mergeByUuid(*base, more));
    }
    return base;
}

QString PosCatalog::searchText(const Produit& product)
{
    // The tabs keep fields apart: with name "Riz" and code "LE1", the query "rizle" finds nothing.
    return toQt(product.nom()).toLower() + QLatin1Char('\t') + toQt(product.code()).toLower() + QLatin1Char('\t')
        + toQt(product.codeBarres().value_or(std::string())).toLower().trimmed();
}

// Returns indexes into `searchTexts`, in order, so that list must line up with the products shown.
// The match is case-sensitive and only the query is lowered here; the texts must already be in
// lower case. An empty query keeps every row.
std::vector<int> PosCatalog::filterRows(const std::vector<QString>& searchTexts, const QString& query)
{
    const QString q = query.toLower().trimmed();
    std::vector<int> rows;
    rows.reserve(searchTexts.size());
    for (std::size_t i = 0; i < searchTexts.size(); ++i) {
        if (q.isEmpty() || searchTexts[i].contains(q))
            rows.push_back(static_cast<int>(i));
    }
    return rows;
}

QString PosCatalog::normalizeBarcode(const QString& text)
{
    QString normalized = text;
    return normalized.remove(whiteSpace()).trimmed().toLower();
}

std::optional<Produit> PosCatalog::findByBarcodeOrCode(const std::vector<Produit>& products, const QString& text)
{
    const QString t = normalizeBarcode(text);
    if (t.isEmpty())
        return std::nullopt;
    // All barcodes are tried before any code, so a barcode match wins even over an earlier product
    // whose code equals the text. Empty fields never match.
    for (const Produit& product : products) {
        const QString barcode = normalizeBarcode(toQt(product.codeBarres().value_or(std::string())));
        if (!barcode.isEmpty() && barcode == t)
            return product;
    }
    for (const Produit& product : products) {
        const QString code = normalizeBarcode(toQt(product.code()));
        if (!code.isEmpty() && code == t)
            return product;
    }
    return std::nullopt;
}

PosCatalog::StockMap PosCatalog::stockMapOf(const StockData& data)
{
    StockMap map;
    map.reserve(data.stocks.size());
    for (const StockItem& line : data.stocks) {
        std::string key = toStd(toQt(line.produit.produitUuid()).toLower());
        // When two stock lines share a key, the later quantity replaces the earlier one; they are
        // not added up.
        if (!key.empty())
            map[std::move(key)] = line.quantite;
    }
    return map;
}

PosCatalog::StockMap PosCatalog::stockMapOf(const std::vector<CartItem>& lines)
{
    StockMap map;
    for (const CartItem& item : lines) {
        std::string key = toStd(toQt(item.produit.produitUuid()).toLower());
        // A product on several cart lines is looked up once. One without a matching stock line
        // gets no entry, which differs from a quantity of zero.
        if (key.empty() || map.contains(key))
            continue;
        // The line found by the trimmed key is the one stockMapOf files under this exact key only when its own
        // lower-cased uuid is that key.
        const StockItem* line = StockFacade::stockLine(item.produit.produitUuid());
        if (line != nullptr && toStd(toQt(line->produit.produitUuid()).toLower()) == key)
            map.emplace(std::move(key), line->quantite);
    }
    return map;
}

QString PosCatalog::countText(std::size_t count)
{
    // French uses the singular for 0 and 1: "0 produit disponible", then "2 produits disponibles".
    const QString plural = count >= 2 ? QStringLiteral("s") : QString();
    return QString::number(count) + QStringLiteral(" produit") + plural + QStringLiteral(" disponible") + plural;
}
