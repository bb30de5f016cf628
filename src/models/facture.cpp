#include "models/facture.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

#include <QString>

Facture Facture::fromJson(const Json& map)
{
    Facture f;
    f.id = safeInt(recordField(map, "id"));
    f.numero = textOr(map, {"numero"});
    f.dateFacture = textOr(map, {"date_facture"}, "-");
    f.statut = textOr(map, {"statut"}, "-");
    f.total = textOr(map, {"total"}, "0.00");
    f.montantPaye = textOr(map, {"montant_paye"}, "0.00");
    f.resteAPayer = textOr(map, {"reste_a_payer"}, "0.00");
    // A `client` that is not a map (or has no `nom`) is a walk-in customer.
    f.clientNom = textOr(recordField(map, "client"), {"nom"}, "Client occasionnel");
    f.observation = optionalText(map, {"observation"});
    // Written only by the stable snapshot of a device's sales.
    const auto awaiting = map.is_object() ? map.find("awaiting_send") : map.end();
    f.awaitingSend = map.is_object() && awaiting != map.end() && awaiting->is_boolean() && awaiting->get<bool>();
    return f;
}

bool Facture::isCancelledPayload(const Json& payload)
{
    if (!trimmedText(textOr(payload, {"deleted_at", "deletedAt"})).empty())
        return true;
    return QString::fromStdString(textOr(payload, {"statut"})).trimmed().toUpper() == QLatin1String("ANNULEE");
}
