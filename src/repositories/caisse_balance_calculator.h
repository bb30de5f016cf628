#pragma once

#include "core/utils/json.h"
#include "repositories/cash_movement_digest.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The visible cash movements of a workspace summed for one list of
// registers: what each register counts, by the texts it answers to (its
// server id, uuid, row id and id). A movement is added or taken back on its
// own, so the sums follow each written row and a balance read costs the
// registers, never the history; another list of registers needs the sums
// made again from the movements. Amounts are summed exactly to the
// ten-thousandth, so taking a movement back leaves no rounding behind and the
// order of the rows does not matter.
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
        double value() const;
    };
    struct EntriesAndExits {
        Amount entries;
        Amount exits;
    };

    CashMovementSums() = default;
    // Register i answers to the texts `registerTexts[i]` (see CaisseBalanceCalculator::textsOf).
    explicit CashMovementSums(std::vector<std::vector<std::string>> registerTexts);

    bool answersTo(const std::vector<std::vector<std::string>>& registerTexts) const
    {
        return m_texts == registerTexts;
    }
    // A hidden movement counts nowhere; the caller picks the workspace.
    void add(const CashMovementDigest& movement) { apply(movement, 1); }
    void remove(const CashMovementDigest& movement) { apply(movement, -1); }
    // In the order of the registers.
    const std::vector<EntriesAndExits>& perRegister() const { return m_sums; }

private:
    std::vector<std::vector<std::string>> m_texts;
    // Text -> registers that answer to it (each register once per text).
    std::unordered_map<std::string, std::vector<std::size_t>> m_owners;
    std::vector<EntriesAndExits> m_sums;
    std::vector<std::size_t> m_matched;

    void apply(const CashMovementDigest& movement, int sign);
    const std::vector<std::size_t>* ownersOf(const std::string& text) const;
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
    // CashMovementSums). Gives each payload with `solde_initial`
    // and `solde_actuel` written with two decimals.
    static std::vector<Json> withBalances(std::vector<Json> registers,
                                          const std::vector<CashMovementSums::EntriesAndExits>& sums);
};
