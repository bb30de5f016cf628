#include "services/pos_catalog.h"

#include <QRegularExpression>


namespace {

const QRegularExpression& whiteSpace()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

bool isUuid(const QString& text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    return pattern.match(text).hasMatch();
}

} // namespace

std::string PosCatalog::productKey(const Produit& product)
{
    const QString key = toQt(product.produitUuid()).trimmed().toLower();
    return isUuid(key) ? toStd(key) : std::string();
}

std::vector<Produit> PosCatalog::mergeByUuid(const std::vector<Produit>& first, const std::vector<Produit>& second)
{
    std::vector<Produit> merged;
    merged.reserve(first.size() + second.size());
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(first.size() + second.size());
    for (const std::vector<Produit>* source : {&first, &second}) {
        for (const Produit& product : *source) {
            std::string key = productKey(product);
            if (key.empty())
                continue;
            const auto [it, added] = position.try_emplace(std::move(key), merged.size());
            if (added)
                merged.push_back(product);
            else
                merged[it->second] = product;
        }
    }
    return merged;
}

QString PosCatalog::searchText(const Produit& product)
{
    return toQt(product.nom()).toLower() + QLatin1Char('\t') + toQt(product.code()).toLower() + QLatin1Char('\t')
        + toQt(product.codeBarres().value_or(std::string())).toLower().trimmed();
}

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
        if (!key.empty())
            map[std::move(key)] = line.quantite;
    }
    return map;
}

QString PosCatalog::countText(std::size_t count)
{
    const QString plural = count >= 2 ? QStringLiteral("s") : QString();
    return QString::number(count) + QStringLiteral(" produit") + plural + QStringLiteral(" disponible") + plural;
}
