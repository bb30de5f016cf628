#include "repositories/caisse_balance_calculator.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kUnitsPerAmount = 10000.0;
constexpr double kExactLimit = 9e13;

std::string twoDecimals(double value)
{
    return toStd(QString::number(value, 'f', 2));
}

} // namespace

void CashMovementSums::Amount::add(double amount, int sign)
{
    if (std::isfinite(amount) && std::fabs(amount) <= kExactLimit) {
        units += static_cast<__int128>(std::llround(amount * kUnitsPerAmount)) * sign;
        return;
    }
    outside += amount * sign;
    outsideCount += sign;
    if (outsideCount == 0)
        outside = 0;
}

void CashMovementSums::Amount::add(const Amount& other)
{
    units += other.units;
    outside += other.outside;
    outsideCount += other.outsideCount;
}

double CashMovementSums::Amount::value() const
{
    return static_cast<double>(static_cast<long double>(units) / static_cast<long double>(kUnitsPerAmount)) + outside;
}

void CashMovementSums::apply(const CompactCashMovement& movement, int sign)
{
    if (movement.transfer) {
        EntriesAndExits& source = transfers[movement.source];
        source.exits.add(movement.amount, sign);
        source.movements += sign;
        EntriesAndExits& destination = transfers[movement.destination];
        destination.entries.add(movement.amount, sign);
        destination.movements += sign;
        for (const int end : {movement.source, movement.destination})
            if (const auto it = transfers.find(end); it != transfers.end() && it->second.movements == 0)
                transfers.erase(it);
        return;
    }
    std::vector<int> references = movement.references;
    std::sort(references.begin(), references.end());
    references.erase(std::unique(references.begin(), references.end()), references.end());
    const auto [it, added] = byReferences.try_emplace(std::move(references));
    EntriesAndExits& sums = it->second;
    if (movement.effect == CashMovementType::Effect::entry ||
        (movement.effect == CashMovementType::Effect::signedAmount && movement.amount >= 0))
        sums.entries.add(movement.amount, sign);
    else if (movement.effect == CashMovementType::Effect::exit)
        sums.exits.add(movement.amount, sign);
    else
        sums.exits.add(-movement.amount, sign);
    sums.movements += sign;
    if (sums.movements == 0)
        byReferences.erase(it);
}

std::vector<Json> CaisseBalanceCalculator::withBalances(std::vector<Json> registers, const CashMovementSums& movements,
                                                        const TextIds& ids)
{
    // Text id -> registers that answer to it (each register once per text).
    std::vector<std::vector<std::size_t>> owners(static_cast<std::size_t>(ids.size()));
    for (std::size_t i = 0; i < registers.size(); ++i) {
        for (const char* key : {"_server_id", "_entity_uuid", "_local_row_id", "id"}) {
            const auto it = registers[i].find(key);
            if (it == registers[i].end() || it->is_null())
                continue;
            const std::optional<int> id = ids.find(valueText(*it));
            if (!id)
                continue; // no movement names it
            std::vector<std::size_t>& list = owners[static_cast<std::size_t>(*id)];
            if (list.empty() || list.back() != i)
                list.push_back(i);
        }
    }
    const auto ownersOf = [&owners](int id) -> const std::vector<std::size_t>& {
        static const std::vector<std::size_t> none;
        return id >= 0 && static_cast<std::size_t>(id) < owners.size() ? owners[static_cast<std::size_t>(id)] : none;
    };

    std::vector<CashMovementSums::EntriesAndExits> sums(registers.size());
    for (const auto& [id, transfer] : movements.transfers) {
        for (std::size_t i : ownersOf(id)) {
            sums[i].entries.add(transfer.entries);
            sums[i].exits.add(transfer.exits);
        }
    }
    // A movement naming one register by several of its texts counts once for it.
    std::vector<std::size_t> matched;
    std::vector<char> seen(registers.size(), 0);
    for (const auto& [references, group] : movements.byReferences) {
        matched.clear();
        for (int reference : references) {
            for (std::size_t i : ownersOf(reference)) {
                if (!seen[i]) {
                    seen[i] = 1;
                    matched.push_back(i);
                }
            }
        }
        for (std::size_t i : matched) {
            seen[i] = 0;
            sums[i].entries.add(group.entries);
            sums[i].exits.add(group.exits);
        }
    }

    for (std::size_t i = 0; i < registers.size(); ++i) {
        Json& payload = registers[i];
        const Json* opening = firstNonNull(payload, {"solde_initial", "solde"});
        const double initial = opening != nullptr ? safeDouble(*opening) : 0.0;
        payload["solde_initial"] = twoDecimals(initial);
        payload["solde_actuel"] = twoDecimals((sums[i].entries.value() + initial) - sums[i].exits.value());
    }
    return registers;
}
