/*
 * Keeps running entry and exit totals for each register and turns them into the balances written
 * on the register payloads. The constructor indexes the texts of each register, apply finds
 * through that index which registers a movement touches and moves their totals by sign 1 or -1,
 * and withBalances combines the totals with the opening balances. Totals and registers are paired
 * by position alone, so the list must keep one order from textsOf through to withBalances.
 */
#include "repositories/caisse_balance_calculator.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kUnitsPerAmount = 10000.0;
// 9e13 times 10000 is 9e17, which still fits the 64-bit result of llround (about 9.2e18).
constexpr double kExactLimit = 9e13;

std::string twoDecimals(double value)
{
    return toStd(QString::number(value, 'f', 2));
}

} // namespace

void CashMovementSums::Amount::add(double amount, int sign)
{
    if (std::isfinite(amount) && std::fabs(amount) <= kExactLimit) {
        // The rounding comes before the sign, so adding and removing 12.34 both move the sum by
        // exactly 123400 units.
        units += static_cast<__int128>(std::llround(amount * kUnitsPerAmount)) * sign;
        return;
    }
    outside += amount * sign;
    outsideCount += sign;
    // Taking an infinity back leaves NaN, which no later addition would clear; the reset does.
    if (outsideCount == 0)
        outside = 0;
}

double CashMovementSums::Amount::value() const
{
    return static_cast<double>(static_cast<long double>(units) / static_cast<long double>(kUnitsPerAmount)) + outside;
}

CashMovementSums::CashMovementSums(std::vector<std::vector<std::string>> registerTexts)
    : m_texts(std::move(registerTexts)), m_sums(m_texts.size())
{
    for (std::size_t i = 0; i < m_texts.size(); ++i) {
        for (const std::string& text : m_texts[i]) {
            std::vector<std::size_t>& list = m_owners[text];
            // Registers are walked in ascending order, so a repeat of i can only be last: a
            // register whose server id and id are both "7" is listed once under "7".
            if (list.empty() || list.back() != i)
                list.push_back(i);
        }
    }
}

const std::vector<std::size_t>* CashMovementSums::ownersOf(const std::string& text) const
{
    const auto it = m_owners.find(text);
    return it != m_owners.end() ? &it->second : nullptr;
}

void CashMovementSums::apply(const CashMovementDigest& movement, int sign)
{
    if (movement.hidden)
        return;
    if (movement.transfer) {
        if (const auto* owners = ownersOf(movement.source))
            for (std::size_t i : *owners)
                m_sums[i].exits.add(movement.amount, sign);
        if (const auto* owners = ownersOf(movement.destination))
            for (std::size_t i : *owners)
                m_sums[i].entries.add(movement.amount, sign);
        return;
    }
    // A movement naming one register by several of its texts counts once for it.
    m_matched.clear();
    for (const std::string& reference : movement.references) {
        if (reference.empty())
            continue;
        if (const auto* owners = ownersOf(reference))
            for (std::size_t i : *owners)
                if (std::find(m_matched.begin(), m_matched.end(), i) == m_matched.end())
                    m_matched.push_back(i);
    }
    if (m_matched.empty())
        return;
    const CashMovementType::Effect effect = CashMovementType::effectOf(movement.type);
    for (std::size_t i : m_matched) {
        EntriesAndExits& sums = m_sums[i];
        // The branch depends on the movement alone, never on sign, so a removal undoes the same
        // total. A signed amount of 30 goes to the entries; one of -30 reaches the last branch and
        // is added to the exits as 30.
        if (effect == CashMovementType::Effect::entry ||
            (effect == CashMovementType::Effect::signedAmount && movement.amount >= 0))
            sums.entries.add(movement.amount, sign);
        else if (effect == CashMovementType::Effect::exit)
            sums.exits.add(movement.amount, sign);
        else
            sums.exits.add(-movement.amount, sign);
    }
}

std::vector<std::vector<std::string>> CaisseBalanceCalculator::textsOf(const std::vector<Json>& registers)
{
    std::vector<std::vector<std::string>> texts(registers.size());
    for (std::size_t i = 0; i < registers.size(); ++i) {
        for (const char* key : {"_server_id", "_entity_uuid", "_local_row_id", "id"}) {
            const auto it = registers[i].find(key);
            if (it != registers[i].end() && !it->is_null())
                texts[i].push_back(valueText(*it));
        }
    }
    return texts;
}

std::vector<Json> CaisseBalanceCalculator::withBalances(std::vector<Json> registers,
                                                        const std::vector<CashMovementSums::EntriesAndExits>& sums)
{
    for (std::size_t i = 0; i < registers.size(); ++i) {
        Json& payload = registers[i];
        const Json* opening = firstNonNull(payload, {"solde_initial", "solde"});
        // The number is taken out first, because the assignment to solde_initial overwrites the
        // value `opening` may point to.
        const double initial = opening != nullptr ? safeDouble(*opening) : 0.0;
        const CashMovementSums::EntriesAndExits counted =
            i < sums.size() ? sums[i] : CashMovementSums::EntriesAndExits();
        payload["solde_initial"] = twoDecimals(initial);
        // An opening of 100 with entries of 50 and exits of 30 gives "120.00"; a register without
        // a sum shows its opening.
        payload["solde_actuel"] = twoDecimals((counted.entries.value() + initial) - counted.exits.value());
    }
    return registers;
}
