/*
 * Reads cash movements leniently from several key spellings, writes them back under one spelling,
 * and derives what the screens need from the raw texts. Reading prefers the movement's own
 * register fields over the nested `caisse` map. The predicates build on each other: visibility
 * combines the deletion and orphan tests, and the title falls back to the type label.
 */
#include "models/mouvement_caisse.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

#include <QString>

#include <algorithm>
#include <initializer_list>

namespace {

bool isBlank(const std::optional<std::string>& text)
{
    return !text || trimmedText(*text).empty();
}

} // namespace

MouvementCaisse MouvementCaisse::fromJson(const Json& map)
{
    // Only a map serves as the nested register; any other value yields no fallbacks.
    const Json& nested = recordField(map, "caisse");

    MouvementCaisse movement;
    movement.id = safeInt(recordField(map, "id"));
    movement.mouvementUuid = optionalText(map, {"mouvement_uuid", "mouvementUuid", "entity_uuid"});
    // The nested map names its fields differently: its plain `id` and `nom` are the register's,
    // not the movement's.
    movement.caisseUuid = optionalValueText(ownOrNested(map, {"caisse_uuid", "caisseUuid"}, nested, "caisse_uuid"));
    movement.caisseId = safeIntNullable(ownOrNested(map, {"caisse_id", "caisseId"}, nested, "id"));
    movement.caisseNom = optionalValueText(ownOrNested(map, {"caisse_nom", "caisseNom"}, nested, "nom"));
    movement.type = textOr(map, {"type"});
    movement.montant = textOr(map, {"montant"}, "0");
    movement.dateMouvement = textOr(map, {"date_mouvement", "dateMouvement", "created_at"});
    movement.reference = optionalText(map, {"reference"});
    movement.libelle = optionalText(map, {"libelle"});
    movement.motif = optionalText(map, {"motif"});
    movement.observation = optionalText(map, {"observation"});
    movement.sourceType = optionalText(map, {"source_type", "sourceType"});
    movement.sourceId = optionalInt(map, {"source_id", "sourceId"});
    movement.readSyncBookkeeping(map);
    movement.deletedAt = optionalText(map, {"deleted_at"});
    return movement;
}

Json MouvementCaisse::toJson() const
{
    // Each inner pair starts with a text, which makes the JSON library build an object instead of
    // an array.
    Json all = {
        {"id", id},
        {"mouvement_uuid", orNull(mouvementUuid)},
        {"entity_uuid", orNull(mouvementUuid)},
        {"caisse_uuid", orNull(caisseUuid)},
        {"caisse_id", orNull(caisseId)},
        {"caisse_nom", orNull(caisseNom)},
        {"type", type},
        {"montant", montant},
        {"date_mouvement", dateMouvement},
        {"reference", orNull(reference)},
        {"libelle", orNull(libelle)},
        {"motif", orNull(motif)},
        {"observation", orNull(observation)},
        {"source_type", orNull(sourceType)},
        {"source_id", orNull(sourceId)},
    };
    appendSyncBookkeeping(all);
    all["deleted_at"] = orNull(deletedAt);
    // Runs last so that it also covers the bookkeeping keys and `deleted_at` added after the list.
    return withoutNulls(std::move(all));
}

bool MouvementCaisse::isDeleted() const
{
    // A `deleted_at` of blanks only counts as not deleted.
    return !isBlank(deletedAt);
}

bool MouvementCaisse::isLocalDepenseOrphan() const
{
    // " Depense " with a source id that is absent or 0 is an orphan; with source id 7 it is not.
    return sourceType && lowerText(trimmedText(*sourceType)) == "depense" && (!sourceId || *sourceId < 1);
}

bool MouvementCaisse::isBusinessVisible() const
{
    return !isDeleted() && !isLocalDepenseOrphan();
}

bool MouvementCaisse::isSortie() const
{
    // Letter case is ignored but blanks are not trimmed, so "sortie" matches and " SORTIE" does
    // not.
    const QString upper = toQt(type).toUpper();
    return upper == u"SORTIE" || upper == u"DECAISSEMENT_DEPENSE" || upper == u"FERMETURE";
}

std::string MouvementCaisse::labelType() const
{
    std::string label = type;
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

std::string MouvementCaisse::title() const
{
    // Blank texts are passed over like absent ones: `libelle` "  " with `motif` " Loyer " gives
    // "Loyer".
    if (!isBlank(libelle))
        return trimmedText(*libelle);
    if (!isBlank(motif))
        return trimmedText(*motif);
    return labelType();
}

void to_json(Json& json, const MouvementCaisse& movement)
{
    // The JSON library finds this function by argument-dependent lookup, so it must stay in the
    // namespace of MouvementCaisse.
    json = movement.toJson();
}
