/*
 * Reads an expense from a flat or a nested payload, writes it back flat, and makes copies with
 * other display names. Category and register details are looked up under the record's own keys and
 * in the nested maps, so both shapes fill the same fields. The inherited sync fields are read and
 * written by the base's own helpers.
 */
#include "models/depense.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

#include <utility>

Depense Depense::fromJson(const Json& map)
{
    // A nested value that is not a map yields nothing from the lookups below.
    const Json& categorie = recordField(map, "categorie");
    const Json& caisse = recordField(map, "caisse");

    Depense d;
    d.id = safeInt(recordField(map, "id"));
    d.depenseUuid = optionalText(map, {"depense_uuid", "depenseUuid", "entity_uuid"});
    d.depenseCategorieUuid = optionalValueText(
        ownOrNested(map, {"depense_categorie_uuid", "depenseCategorieUuid"}, categorie, "depense_categorie_uuid"));
    // Inside `categorie` the key is plain `id`: a payload with {"categorie": {"id": 7}} and no
    // flat key gives 7.
    d.depenseCategorieId =
        safeIntNullable(ownOrNested(map, {"depense_categorie_id", "depenseCategorieId"}, categorie, "id"));
    d.categorieNom = optionalValueText(ownOrNested(map, {"categorie_nom", "categorieNom"}, categorie, "nom"));
    d.caisseUuid = optionalValueText(ownOrNested(map, {"caisse_uuid", "caisseUuid"}, caisse, "caisse_uuid"));
    d.caisseId = safeIntNullable(ownOrNested(map, {"caisse_id", "caisseId"}, caisse, "id"));
    d.caisseNom = optionalValueText(ownOrNested(map, {"caisse_nom", "caisseNom"}, caisse, "nom"));
    d.reference = textOr(map, {"reference"});
    // `created_at` comes last, so it dates an expense only when no expense date is found.
    d.dateDepense = textOr(map, {"date_depense", "dateDepense", "created_at"});
    d.montant = textOr(map, {"montant"}, "0");
    d.beneficiaire = optionalText(map, {"beneficiaire"});
    d.statut = textOr(map, {"statut"}, "BROUILLON");
    d.motif = textOr(map, {"motif"});
    d.pieceJustificative = optionalText(map, {"piece_justificative", "pieceJustificative"});
    d.readSyncBookkeeping(map);
    return d;
}

Json Depense::toJson() const
{
    Json out = {
        {"id", id},
        {"depense_uuid", orNull(depenseUuid)},
        {"entity_uuid", orNull(depenseUuid)},
        {"depense_categorie_uuid", orNull(depenseCategorieUuid)},
        {"depense_categorie_id", orNull(depenseCategorieId)},
        {"categorie_nom", orNull(categorieNom)},
        {"caisse_uuid", orNull(caisseUuid)},
        {"caisse_id", orNull(caisseId)},
        {"caisse_nom", orNull(caisseNom)},
        {"reference", reference},
        {"date_depense", dateDepense},
        {"montant", montant},
        {"beneficiaire", orNull(beneficiaire)},
        {"statut", statut},
        {"motif", motif},
        {"piece_justificative", orNull(pieceJustificative)},
    };
    // Appended before the nulls are removed, so the sync entries pass through the same filter.
    appendSyncBookkeeping(out);
    return withoutNulls(std::move(out));
}

// Changes display names only: ids, UUIDs and sync fields stay as they were, and the copy is not
// marked as pending. An empty optional keeps the old name, so a name cannot be cleared here.
Depense Depense::copyWith(const std::optional<std::string>& newCaisseNom,
                          const std::optional<std::string>& newCategorieNom) const
{
    Depense copy = *this;
    if (newCaisseNom)
        copy.caisseNom = newCaisseNom;
    if (newCategorieNom)
        copy.categorieNom = newCategorieNom;
    return copy;
}
