#pragma once

#include "core/utils/json.h"
#include "repositories/cash_movement_digest.h"

#include <vector>

// Current balances of the registers: opening balance plus entries minus exits
// over the visible movements that belong to each register (or transfers naming
// it). Pure; each register's sums run in movement order.
class CaisseBalanceCalculator {
public:
    CaisseBalanceCalculator() = delete;

    // `registers` are payload copies carrying the working keys `_server_id`,
    // `_entity_uuid`, `_local_row_id` and `id`; `movements` the visible movements
    // in reading order, their texts as `ids`. Gives each payload with `solde_initial` and
    // `solde_actuel` written with two decimals.
    static std::vector<Json> withBalances(std::vector<Json> registers,
                                          const std::vector<const CompactCashMovement*>& movements, const TextIds& ids);
};
