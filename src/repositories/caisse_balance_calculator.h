#pragma once

#include "core/utils/json.h"
#include "repositories/cash_movement_digest.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The visible cash movements of a workspace summed by what decides where they
// count: the register texts a plain movement names, or the two ends of a
// transfer. A movement is added or taken back on its own, so the sums follow
// each written row and a balance read costs the registers and their reference
// sets, never the history. Amounts are summed exactly to the ten-thousandth,
// so taking a movement back leaves no rounding behind and the order of the
// rows does not matter.
class CashMovementSums {
public:
    // An exact sum; an amount beyond ±9e13 or not finite is summed apart as a
    // double (never seen in practice), and that part is dropped when the last
    // such amount is taken back.
    struct Amount {
        __int128 units = 0;
        double outside = 0;
        std::int64_t outsideCount = 0;

        void add(double amount, int sign);
        void add(const Amount& other);
        double value() const;
    };
    struct EntriesAndExits {
        Amount entries;
        Amount exits;
        std::int64_t movements = 0;
    };

    void add(const CompactCashMovement& movement) { apply(movement, 1); }
    void remove(const CompactCashMovement& movement) { apply(movement, -1); }

    // What each register counts: register i answers to the texts
    // `registerTexts[i]` (see CaisseBalanceCalculator::textsOf). Worked out
    // from the groups below when the registers or their texts differ from the
    // last call, then moved by each movement added or taken back, so a read
    // with the same registers costs the registers alone.
    const std::vector<EntriesAndExits>& perRegister(const std::vector<std::vector<std::string>>& registerTexts,
                                                    TextIds& ids);

    // Plain movements by the sorted, distinct text ids they name.
    std::map<std::vector<int>, EntriesAndExits> byReferences;
    // Transfers: exits by source text id, entries by destination text id.
    std::unordered_map<int, EntriesAndExits> transfers;

private:
    struct RegisterView {
        std::vector<std::vector<std::string>> texts;
        // Text id -> registers that answer to it (each register once per text).
        std::unordered_map<int, std::vector<std::size_t>> owners;
        std::vector<EntriesAndExits> sums;
    };
    std::optional<RegisterView> m_view;

    void apply(const CompactCashMovement& movement, int sign);
    void applyToView(const CompactCashMovement& movement, int sign);
};

// Current balances of the registers: opening balance plus entries minus exits
// over the visible movements that belong to each register (or transfers naming
// it). Pure.
class CaisseBalanceCalculator {
public:
    CaisseBalanceCalculator() = delete;

    // `registers` are payload copies carrying the working keys `_server_id`,
    // `_entity_uuid`, `_local_row_id` and `id`: the texts each answers to.
    static std::vector<std::vector<std::string>> textsOf(const std::vector<Json>& registers);
    // `sums` what each register counts, in the same order (see
    // CashMovementSums::perRegister). Gives each payload with `solde_initial`
    // and `solde_actuel` written with two decimals.
    static std::vector<Json> withBalances(std::vector<Json> registers,
                                          const std::vector<CashMovementSums::EntriesAndExits>& sums);
};
