#pragma once

#include "core/utils/json.h"

#include <string>

// One product below its stock threshold in a dashboard answer.
struct LowStock {
    std::string code;
    std::string nom;

    // Throws RecordError unless `code` and `nom` are both texts.
    static LowStock fromJson(const Json& row);
};
