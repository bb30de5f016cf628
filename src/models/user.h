#pragma once

#include "core/utils/json.h"

#include <string>

// The signed-in user of a login answer.
struct User {
    std::string email;
    // The server's id of the user, as text ("" when the answer has none).
    std::string id;

    // Never throws.
    static User fromJson(const Json& map);
};
