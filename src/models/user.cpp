/*
 * Reads both fields as text, in the order User declares them.
 */
#include "models/user.h"

#include "core/utils/value_text.h"

User User::fromJson(const Json& map)
{
    return User{textOr(map, {"email"}), textOr(map, {"id"})};
}
