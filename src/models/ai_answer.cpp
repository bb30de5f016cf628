/*
 * Reads an assistant answer from JSON, with defaults for the texts and a strict check on `meta`.
 */
#include "models/ai_answer.h"

#include "core/utils/value_text.h"
#include "models/record_readers.h"

AiAnswer AiAnswer::fromJson(const Json& map)
{
    AiAnswer a;
    const Json& success = recordField(map, "success");
    // The type test comes first because get<bool>() throws on a value of another type.
    a.success = success.is_boolean() && success.get<bool>();
    a.answer = textOr(map, {"answer"});
    a.message = optionalText(map, {"message"});
    a.meta = requiredMap(map, "meta", "AiAnswer.meta");
    return a;
}
