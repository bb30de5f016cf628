#pragma once

#include "core/utils/json.h"

#include <string>

// What the program reads of a server answer: the status code and the body text
// (UTF-8). Error statuses are answers too; only transport failures throw.
struct ApiResponse {
    int statusCode = 0;
    std::string body;

    // The body decoded leniently: a discarded value when it is not JSON.
    Json json() const;
};
