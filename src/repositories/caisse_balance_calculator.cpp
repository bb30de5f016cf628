#include "repositories/caisse_balance_calculator.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <QString>

#include <optional>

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
                                                        const std::vector<const CompactCashMovement*>& movements,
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

    std::vector<Sums> sums(registers.size());
    std::vector<std::size_t> matched;
    std::vector<char> seen(registers.size(), 0);
    for (const CompactCashMovement* movement : movements) {
        if (movement->transfer) {
            for (std::size_t i : owners[static_cast<std::size_t>(movement->source)])
                sums[i].exits += movement->amount;
            for (std::size_t i : owners[static_cast<std::size_t>(movement->destination)])
                sums[i].entries += movement->amount;
            continue;
        }
        matched.clear();
        for (int reference : movement->references) {
            for (std::size_t i : owners[static_cast<std::size_t>(reference)]) {
                if (!seen[i]) {
                    seen[i] = 1;
                    matched.push_back(i);
                }
            }
        }
        for (std::size_t i : matched) {
            seen[i] = 0;
            if (movement->effect == CashMovementType::Effect::entry ||
                (movement->effect == CashMovementType::Effect::signedAmount && movement->amount >= 0))
                sums[i].entries += movement->amount;
            else if (movement->effect == CashMovementType::Effect::exit)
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
