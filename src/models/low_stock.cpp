/*
 * Reads one low-stock row strictly: a number such as 12 under either key is refused rather than
 * turned into text, while an empty text passes.
 */
#include "models/low_stock.h"

#include "core/values/record_error.h"
#include "models/record_readers.h"

namespace {

std::string requiredText(const Json& row, const char* key)
{
    const Json& value = recordField(row, key);
    if (!value.is_string())
        throw RecordError(std::string("LowStock.") + key + ": expected a text");
    return value.get<std::string>();
}

} // namespace

LowStock LowStock::fromJson(const Json& row)
{
    return LowStock{requiredText(row, "code"), requiredText(row, "nom")};
}
