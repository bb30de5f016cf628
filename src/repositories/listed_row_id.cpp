/*
 * Picks the number that stands for a stored row in a list, preferring the server id over the row's
 * own id.
 */
#include "repositories/listed_row_id.h"

#include "core/sync/entity_resolver.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

Json listedRowId(const Json& row)
{
    const Json* serverId = firstNonNull(row, {"server_id"});
    if (serverId == nullptr) {
        const Json* id = firstNonNull(row, {"id"});
        return EntityResolver::localNegativeIdFromUuid(toQt(id != nullptr ? valueText(*id) : std::string()));
    }
    if (serverId->is_number_integer())
        return *serverId;
    if (const std::optional<std::int64_t> parsed = safeIntNullable(*serverId))
        return *parsed;
    // The text "42" was returned as 42 above; a server id that reads as no integer, such as "abc",
    // gets its negative id here.
    return EntityResolver::localNegativeIdFromUuid(toQt(valueText(*serverId)));
}
