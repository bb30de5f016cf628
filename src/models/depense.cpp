#include "models/depense.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

#include <utility>

namespace {

std::optional<std::string> textWithFallback(const Json& map, std::initializer_list<const char*> keys,
                                            const Json& nested, const char* nestedKey)
{
    if (auto text = optionalText(map, keys))
        return text;
    return optionalText(nested, {nestedKey});
}

std::optional<std::int64_t> intWithFallback(const Json& map, std::initializer_list<const char*> keys,
                                            const Json& nested, const char* nestedKey)
{
    if (firstNonNull(map, keys) != nullptr)
        return optionalInt(map, keys);
    return optionalInt(nested, {nestedKey});
}

} // namespace

Depense Depense::fromJson(const Json& map)
{
    // A nested value that is not a map yields nothing from the lookups below.
    const Json& categorie = recordField(map, "categorie");
    const Json& caisse = recordField(map, "caisse");

    Depense d;
    d.id = safeInt(recordField(map, "id"));
    d.depenseUuid = optionalText(map, {"depense_uuid", "depenseUuid", "entity_uuid"});
    d.depenseCategorieUuid = textWithFallback(map, {"depense_categorie_uuid", "depenseCategorieUuid"},
                                              categorie, "depense_categorie_uuid");
    d.depenseCategorieId = intWithFallback(map, {"depense_categorie_id", "depenseCategorieId"}, categorie, "id");
    d.categorieNom = textWithFallback(map, {"categorie_nom", "categorieNom"}, categorie, "nom");
    d.caisseUuid = textWithFallback(map, {"caisse_uuid", "caisseUuid"}, caisse, "caisse_uuid");
    d.caisseId = intWithFallback(map, {"caisse_id", "caisseId"}, caisse, "id");
    d.caisseNom = textWithFallback(map, {"caisse_nom", "caisseNom"}, caisse, "nom");
    d.reference = textOr(map, {"reference"});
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
    appendSyncBookkeeping(out);
    return withoutNulls(std::move(out));
}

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
