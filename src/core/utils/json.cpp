#include "core/utils/json.h"

// Out of line: the parser's templates are then instantiated here once, not in every file that
// reads JSON text.
Json parseJsonLenient(const std::string& text)
{
    return Json::parse(text, nullptr, false);
}
