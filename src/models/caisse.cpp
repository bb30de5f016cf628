/*
 * Converts a cash register between JSON and the struct, and formats its two balances for display.
 * The reader accepts several spellings of the balance and UUID keys; the writer uses only the
 * snake_case ones.
 */
#include "models/caisse.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

Caisse Caisse::fromJson(const Json& map)
{
    Caisse caisse;
    caisse.id = safeInt(recordField(map, "id"));
    caisse.nom = requiredRecordText(map, "nom", "Caisse");
    caisse.code = requiredRecordText(map, "code", "Caisse");
    // A bare `solde` is the opening balance only when `solde_initial` is missing,
    // and the current balance only when neither current key is set.
    caisse.soldeInitial = textOr(map, {"solde_initial", "solde", "soldeInitial"}, "0.00");
    // Has to follow the opening balance, which is its last fallback. With only `solde` "250", both
    // balances are "250"; with `solde_initial` "100" and `solde` "250", they are "100" and "250";
    // with only `solde_initial` "100", both are "100".
    caisse.soldeActuel = textOr(map, {"solde_actuel", "soldeActuel", "solde"}, caisse.soldeInitial);
    caisse.active = recordFlag(recordField(map, "active"));
    caisse.caisseUuid = optionalText(map, {"caisse_uuid", "caisseUuid"});
    caisse.clientUuid = optionalText(map, {"client_uuid", "clientUuid"});
    caisse.mouvementsCount = safeInt(recordField(map, "mouvements_count"));
    return caisse;
}

Json Caisse::toJson() const
{
    return {
        {"id", id},
        {"nom", nom},
        {"code", code},
        {"solde_initial", soldeInitial},
        {"solde_actuel", soldeActuel},
        {"active", active},
        {"caisse_uuid", orNull(caisseUuid)},
        {"client_uuid", orNull(clientUuid)},
        {"mouvements_count", mouvementsCount},
    };
}

std::string Caisse::formattedSoldeInitial() const
{
    return displayAmount(soldeInitial);
}

std::string Caisse::formattedSoldeActuel() const
{
    return displayAmount(soldeActuel);
}
