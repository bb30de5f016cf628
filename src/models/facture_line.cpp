/*
 * Reads one sale line, keeping its numbers as texts; the line total is taken as received, not
 * computed from quantity and price.
 */
#include "models/facture_line.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

FactureLine FactureLine::fromJson(const Json& map)
{
    FactureLine line;
    line.id = safeInt(recordField(map, "id"));
    line.designation = textOr(map, {"designation"});
    line.quantite = textOr(map, {"quantite"}, "0.00");
    line.prixUnitaire = textOr(map, {"prix_unitaire"}, "0.00");
    line.totalLigne = textOr(map, {"total_ligne"}, "0.00");
    return line;
}
