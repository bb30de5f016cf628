#include "core/utils/json.h"

// Out of line: the parser's templates are then instantiated here once, not in every file that
// reads JSON text.
Json parseJsonLenient(const std::string& text)
{
    return Json::parse(text, nullptr, false);
}

bool isTrue(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

Json optionalJson(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}
