#pragma once

#include "core/utils/json.h"
#include "repositories/cash_movement_type.h"
#include "repositories/text_ids.h"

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

// The same with its texts turned into ids and its type into its effect: what
// the kept movements hold between reads.
struct CompactCashMovement {
    bool hidden = false;
    bool demo = false;
    bool transfer = false;
    CashMovementType::Effect effect = CashMovementType::Effect::signedAmount;
    double amount = 0;
    int source = -1;
    int destination = -1;
    // Ids of the non-empty register-reference texts.
    std::vector<int> references;

    static CompactCashMovement of(const CashMovementDigest& digest, TextIds& ids);
};
