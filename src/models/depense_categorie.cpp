/*
 * Converts an expense category from and to JSON and derives the key by which duplicates are
 * recognized. The sync fields are handled by the inherited helpers, as in Depense.
 */
#include "models/depense_categorie.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

#include <utility>

namespace {

std::string trimmedLower(const std::string& text)
{
    return toStd(toQt(text).trimmed().toLower());
}

} // namespace

DepenseCategorie DepenseCategorie::fromJson(const Json& map)
{
    DepenseCategorie c;
    c.id = safeInt(recordField(map, "id"));
    c.depenseCategorieUuid = optionalText(map, {"depense_categorie_uuid", "depenseCategorieUuid", "entity_uuid"});
    c.nom = textOr(map, {"nom"});
    c.description = optionalText(map, {"description"});
    const Json& active = recordField(map, "active");
    // A boolean is taken as it is. Null and any text other than "1", even "true", give false.
    c.active = active.is_boolean() ? active.get<bool>() : !active.is_null() && valueText(active) == "1";
    c.readSyncBookkeeping(map);
    return c;
}

Json DepenseCategorie::toJson() const
{
    Json out = {
        {"id", id},
        {"depense_categorie_uuid", orNull(depenseCategorieUuid)},
        {"entity_uuid", orNull(depenseCategorieUuid)},
        {"nom", nom},
        {"description", orNull(description)},
        {"active", active},
    };
    appendSyncBookkeeping(out);
    return withoutNulls(std::move(out));
}

// Takes the first usable identity: UUID " AB-1 " gives "uuid:ab-1"; a blank UUID with id 7 gives
// "id:7"; with id 0 and name " Loyer " it gives "name:loyer". The prefixes keep a category named
// "7" apart from the one with id 7.
std::string DepenseCategorie::stableKey() const
{
    if (const std::string uuid = trimmedLower(depenseCategorieUuid.value_or("")); !uuid.empty())
        return "uuid:" + uuid;
    if (id >= 1)
        return "id:" + std::to_string(id);
    return "name:" + trimmedLower(nom);
}

// True exactly when stableKey() uses the UUID, since both ignore blanks.
bool DepenseCategorie::hasUuid() const
{
    return !toQt(depenseCategorieUuid.value_or("")).trimmed().isEmpty();
}
