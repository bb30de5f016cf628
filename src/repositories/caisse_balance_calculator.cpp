#include "repositories/caisse_balance_calculator.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "repositories/cash_movement_type.h"

#include <QString>

#include <unordered_map>

namespace {

struct Sums {
    double entries = 0;
    double exits = 0;
};

std::string twoDecimals(double value)
{
    return toStd(QString::number(value, 'f', 2));
}

} // namespace

std::vector<Json> CaisseBalanceCalculator::withBalances(std::vector<Json> registers,
                                                        const std::vector<const CashMovementDigest*>& movements)
{
    // Identity text -> registers that answer to it (each register once per text).
    std::unordered_map<std::string, std::vector<std::size_t>> owners;
    for (std::size_t i = 0; i < registers.size(); ++i) {
        for (const char* key : {"_server_id", "_entity_uuid", "_local_row_id", "id"}) {
            const auto it = registers[i].find(key);
            if (it == registers[i].end() || it->is_null())
                continue;
            std::vector<std::size_t>& list = owners[valueText(*it)];
            if (list.empty() || list.back() != i)
                list.push_back(i);
        }
    }
    const auto ownersOf = [&owners](const std::string& text) -> const std::vector<std::size_t>* {
        const auto it = owners.find(text);
        return it != owners.end() ? &it->second : nullptr;
    };

    std::vector<Sums> sums(registers.size());
    std::vector<std::size_t> matched;
    std::vector<char> seen(registers.size(), 0);
    for (const CashMovementDigest* movement : movements) {
        if (movement->transfer) {
            if (const auto* from = ownersOf(movement->source))
                for (std::size_t i : *from)
                    sums[i].exits += movement->amount;
            if (const auto* to = ownersOf(movement->destination))
                for (std::size_t i : *to)
                    sums[i].entries += movement->amount;
            continue;
        }
        matched.clear();
        for (const std::string& reference : movement->references) {
            if (reference.empty())
                continue;
            if (const auto* list = ownersOf(reference)) {
                for (std::size_t i : *list) {
                    if (!seen[i]) {
                        seen[i] = 1;
                        matched.push_back(i);
                    }
                }
            }
        }
        if (matched.empty())
            continue;
        const CashMovementType::Effect effect = CashMovementType::effectOf(movement->type);
        for (std::size_t i : matched) {
            seen[i] = 0;
            if (effect == CashMovementType::Effect::entry ||
                (effect == CashMovementType::Effect::signedAmount && movement->amount >= 0))
                sums[i].entries += movement->amount;
            else if (effect == CashMovementType::Effect::exit)
                sums[i].exits += movement->amount;
            else
                sums[i].exits += -movement->amount;
        }
    }

    for (std::size_t i = 0; i < registers.size(); ++i) {
        Json& payload = registers[i];
        const Json* opening = firstNonNull(payload, {"solde_initial", "solde"});
        const double initial = opening != nullptr ? safeDouble(*opening) : 0.0;
        payload["solde_initial"] = twoDecimals(initial);
        payload["solde_actuel"] = twoDecimals((sums[i].entries + initial) - sums[i].exits);
    }
    return registers;
}
