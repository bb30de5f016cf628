/*
 * Turns a type name into its balance effect by exact comparison, so "sortie" in lower case or an
 * unknown name gives signedAmount.
 */
#include "repositories/cash_movement_type.h"

CashMovementType::Effect CashMovementType::effectOf(const std::string& upperType)
{
    if (upperType == "ENTREE" || upperType == "ENCAISSEMENT_VENTE" || upperType == "OUVERTURE" ||
        upperType == "AJUSTEMENT" || upperType == "TRANSFERT")
        return Effect::entry;
    if (upperType == "SORTIE" || upperType == "DECAISSEMENT_DEPENSE" || upperType == "FERMETURE")
        return Effect::exit;
    return Effect::signedAmount;
}
