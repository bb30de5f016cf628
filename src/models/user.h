#pragma once

#include "core/utils/json.h"

#include <string>

// The signed-in user of a login answer.
struct User {
    std::string email;

    // Never throws.
    static User fromJson(const Json& map);
};
