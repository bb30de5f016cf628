#pragma once

#include "core/utils/json.h"
#include "repositories/cash_movement_type.h"

#include <string>
#include <vector>

// What a register balance needs of one cash movement, kept between reads so
// the payload is decoded once per change of its row.
struct CashMovementDigest {
    // Deleted or a local expense orphan: counts nowhere.
    bool hidden = false;
    // A demo row: counts only while the demo workspace is shown.
    bool demo = false;
    std::string type; // upper-cased
    double amount = 0;
    bool transfer = false;
    std::string source;      // transfers: the source register's text ("" for null)
    std::string destination; // transfers: the destination register's text
    // The non-null register-reference values as text, in key order.
    std::vector<std::string> references;

    static CashMovementDigest of(const Json& payload, bool demo);
};
