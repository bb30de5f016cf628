/*
 * Reads and writes the point-of-sale starting data as one JSON map. The three lists share one
 * reader, and each entry is converted by its own record type.
 */
#include "models/pos_data.h"

#include "core/utils/json_list.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

namespace {

// Works for a type with a static fromJson; `what` names the list for requiredMapList.
template <typename Record>
std::vector<Record> readList(const Json& map, const char* key, const std::string& what)
{
    std::vector<Record> records;
    // An exception from one entry abandons the whole read, so no partial list is returned.
    for (const Json& item : requiredMapList(map, key, what))
        records.push_back(Record::fromJson(item));
    return records;
}

} // namespace

PosData PosData::fromJson(const Json& map)
{
    PosData data;
    data.produits = readList<Produit>(map, "produits", "PosData.produits");
    data.clients = readList<Client>(map, "clients", "PosData.clients");
    data.caisses = readList<Caisse>(map, "caisses", "PosData.caisses");
    data.lastPosFacture = optionalText(map, {"lastPosFacture"});
    return data;
}

Json PosData::toJson() const
{
    return {
        {"produits", jsonList(produits)},
        {"clients", jsonList(clients)},
        {"caisses", jsonList(caisses)},
        {"lastPosFacture", orNull(lastPosFacture)},
    };
}
