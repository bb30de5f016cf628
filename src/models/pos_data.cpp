#include "models/pos_data.h"

#include "core/utils/value_text.h"
#include "models/record_readers.h"

namespace {

template <typename Record>
std::vector<Record> readList(const Json& map, const char* key, const std::string& what)
{
    std::vector<Record> records;
    for (const Json& item : requiredMapList(map, key, what))
        records.push_back(Record::fromJson(item));
    return records;
}

template <typename Record>
Json writeList(const std::vector<Record>& records)
{
    Json list = Json::array();
    for (const Record& record : records)
        list.push_back(record.toJson());
    return list;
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
        {"produits", writeList(produits)},
        {"clients", writeList(clients)},
        {"caisses", writeList(caisses)},
        {"lastPosFacture", orNull(lastPosFacture)},
    };
}
