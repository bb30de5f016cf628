#include "models/pos_data.h"

#include "core/utils/value_text.h"
#include "models/record_readers.h"

PosData PosData::fromJson(const Json& map)
{
    PosData data;
    data.produits = requiredMapList(map, "produits", "PosData.produits");
    data.clients = requiredMapList(map, "clients", "PosData.clients");
    data.caisses = requiredMapList(map, "caisses", "PosData.caisses");
    data.lastPosFacture = optionalText(map, {"lastPosFacture"});
    return data;
}

Json PosData::toJson() const
{
    return {
        {"produits", produits},
        {"clients", clients},
        {"caisses", caisses},
        {"lastPosFacture", orNull(lastPosFacture)},
    };
}
