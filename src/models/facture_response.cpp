/*
 * Reads a ticket from a map that may wrap the sale: the sale map is chosen first, then `id` and
 * `numero` are taken from it, and the untouched input is kept in `raw`.
 */
#include "models/facture_response.h"

#include "core/utils/value_text.h"
#include "core/values/record_error.h"
#include "models/record_readers.h"

#include <limits>

FactureResponse FactureResponse::fromJson(const Json& map)
{
    const Json* sale = &map;
    if (const Json& data = recordField(map, "data"); data.is_object())
        sale = &data;
    else if (const Json& facture = recordField(map, "facture"); facture.is_object())
        sale = &facture;

    FactureResponse r;
    const Json& id = recordField(*sale, "id");
    if (!id.is_null()) {
        if (!id.is_number_integer())
            throw RecordError("FactureResponse.id: expected an integer");
        // The JSON library holds large positive integers as unsigned, so 9223372036854775808 is
        // refused here before the signed read below could wrap it.
        constexpr auto kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (id.is_number_unsigned() && id.get<std::uint64_t>() > kMaxId)
            throw RecordError("FactureResponse.id: out of range");
        r.id = id.get<std::int64_t>();
    }

    const Json* numero = firstNonNull(*sale, {"numero"});
    // A wrapped sale without a number can still take the one beside the wrapper.
    if (numero == nullptr)
        numero = firstNonNull(map, {"numero"});
    if (numero != nullptr) {
        if (!numero->is_string())
            throw RecordError("FactureResponse.numero: expected a text");
        r.numero = numero->get<std::string>();
    }
    r.raw = map;
    return r;
}
