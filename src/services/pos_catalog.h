#pragma once

#include "core/cache/list_notifier.h"
#include "models/cart_item.h"
#include "models/produit.h"
#include "models/stock_data.h"

#include <QString>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The sale screen's catalogue rules, kept apart from the widgets: merging the
// product sources by uuid, the search, the barcode lookup and the stock map.
class PosCatalog final {
public:
    using StockMap = std::unordered_map<std::string, double>;

    PosCatalog() = delete;

    // Every product has a valid key and no key comes twice: the list is its own merge.
    static bool isClean(const std::vector<Produit>& products);
    // mergeByUuid for a clean `base`, answering `base` itself (nothing copied)
    // when `more` holds only products it already has, unchanged.
    static SharedList<Produit> mergeShared(const SharedList<Produit>& base, const std::vector<Produit>& more);
    // The trimmed, lower-cased uuid; empty when it is not a valid 8-4-4-4-12 uuid.
    static std::string productKey(const Produit& product);
    // A later source wins for a product but keeps the position where it first
    // came; products without a valid uuid are dropped.
    static std::vector<Produit> mergeByUuid(std::vector<Produit> first, const std::vector<Produit>& second);
    // The lower-cased name, code and trimmed barcode, tab-separated, searched by `filter`.
    static QString searchText(const Produit& product);
    // The rows whose search text holds the trimmed, lower-cased query; an
    // empty query (spaces only included) keeps every row.
    static std::vector<int> filterRows(const std::vector<QString>& searchTexts, const QString& query);
    // White space removed anywhere, lower-cased.
    static QString normalizeBarcode(const QString& text);
    // The first product whose barcode matches, else the first whose code
    // matches; `products` is the whole catalogue, not the filtered one.
    static std::optional<Produit> findByBarcodeOrCode(const std::vector<Produit>& products, const QString& text);
    // Lower-case product uuid → quantity; lines without a uuid are skipped.
    static StockMap stockMapOf(const StockData& data);
    // The entries of stockMapOf(the stock picture) for the products of `lines`
    // alone: a checkout reads its own products, not every line.
    static StockMap stockMapOf(const std::vector<CartItem>& lines);
    // "N produit(s) disponible(s)".
    static QString countText(std::size_t count);
};
