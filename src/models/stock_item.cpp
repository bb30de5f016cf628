/*
 * Reads one stock line by converting its id and quantity leniently and handing an embedded product
 * map to Produit::fromJson, whose errors pass through.
 */
#include "models/stock_item.h"

#include "core/utils/product_id_utils.h"
#include "core/values/record_error.h"
#include "models/record_readers.h"

StockItem StockItem::fromJson(const Json& map)
{
    StockItem item;
    item.id = safeInt(recordField(map, "id"));
    const Json& produit = recordField(map, "produit");
    // An absent key and an explicit null both land here; an empty product map goes through
    // Produit::fromJson instead.
    if (produit.is_null())
        item.produit = Produit({.prixAchat = "0.00"});
    else if (produit.is_object())
        item.produit = Produit::fromJson(produit);
    else
        throw RecordError(std::string("StockItem.produit: expected a map, got ") + produit.type_name());
    item.quantite = safeDouble(recordField(map, "quantite"));
    return item;
}
