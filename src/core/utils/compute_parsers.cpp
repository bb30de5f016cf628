/*
 * Parses leniently, then keeps the result only if it is an object.
 */
#include "core/utils/compute_parsers.h"

Json parseResponseAsMap(const std::string& text)
{
    Json decoded = parseJsonLenient(text);
    if (decoded.is_object())
        return decoded;
    return Json::object();
}
