/*
 * Builds a stock snapshot from a payload whose `data` map holds three lists. Each list may stand
 * directly under its key or be wrapped once more in a map with its own `data`; a missing or
 * otherwise shaped list reads as empty. Elements are stricter: one that is not a map stops the
 * whole read.
 */
#include "models/stock_data.h"

#include "core/values/record_error.h"
#include "models/record_readers.h"

namespace {

// A list as it is, or the list under a wrapping map's `data`; anything else is empty.
const Json& extractList(const Json& value)
{
    // Static because callers iterate over a returned reference.
    static const Json kEmpty = Json::array();
    if (value.is_array())
        return value;
    if (const Json& inner = recordField(value, "data"); inner.is_array())
        return inner;
    return kEmpty;
}

template <typename Record>
std::vector<Record> readStockList(const Json& data, const char* key)
{
    std::vector<Record> records;
    for (const Json& element : extractList(recordField(data, key))) {
        if (!element.is_object())
            throw RecordError(std::string("StockData.") + key + ": expected a list of maps, got " + element.type_name());
        records.push_back(Record::fromJson(element));
    }
    return records;
}

} // namespace

StockData StockData::fromJson(const Json& map)
{
    const Json& data = recordField(map, "data");
    if (!data.is_object())
        throw RecordError(std::string("StockData.data: expected a map, got ") + data.type_name());
    // The lists are read in this order, so an error in `stocks` is thrown before the other two are
    // looked at.
    return {
        .stocks = readStockList<StockItem>(data, "stocks"),
        .mouvements = readStockList<StockMovement>(data, "mouvements"),
        .produits = readStockList<Produit>(data, "produits"),
    };
}
