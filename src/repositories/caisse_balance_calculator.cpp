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

namespace {

// Where a plain movement's amount goes: entries, or exits (as a positive amount).
void addPlain(CashMovementSums::EntriesAndExits& sums, const CompactCashMovement& movement, int sign)
{
    if (movement.effect == CashMovementType::Effect::entry ||
        (movement.effect == CashMovementType::Effect::signedAmount && movement.amount >= 0))
        sums.entries.add(movement.amount, sign);
    else if (movement.effect == CashMovementType::Effect::exit)
        sums.exits.add(movement.amount, sign);
    else
        sums.exits.add(-movement.amount, sign);
}

} // namespace

void CashMovementSums::apply(const CompactCashMovement& movement, int sign)
{
    if (m_view)
        applyToView(movement, sign);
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
    addPlain(sums, movement, sign);
    sums.movements += sign;
    if (sums.movements == 0)
        byReferences.erase(it);
}

void CashMovementSums::applyToView(const CompactCashMovement& movement, int sign)
{
    RegisterView& view = *m_view;
    const auto ownersOf = [&view](int id) -> const std::vector<std::size_t>* {
        const auto it = view.owners.find(id);
        return it != view.owners.end() ? &it->second : nullptr;
    };
    if (movement.transfer) {
        if (const auto* owners = ownersOf(movement.source))
            for (std::size_t i : *owners)
                view.sums[i].exits.add(movement.amount, sign);
        if (const auto* owners = ownersOf(movement.destination))
            for (std::size_t i : *owners)
                view.sums[i].entries.add(movement.amount, sign);
        return;
    }
    // A movement naming one register by several of its texts counts once for it.
    std::vector<std::size_t> matched;
    for (int reference : movement.references)
        if (const auto* owners = ownersOf(reference))
            for (std::size_t i : *owners)
                if (std::find(matched.begin(), matched.end(), i) == matched.end())
                    matched.push_back(i);
    for (std::size_t i : matched)
        addPlain(view.sums[i], movement, sign);
}

const std::vector<CashMovementSums::EntriesAndExits>&
CashMovementSums::perRegister(const std::vector<std::vector<std::string>>& registerTexts, TextIds& ids)
{
    if (m_view && m_view->texts == registerTexts)
        return m_view->sums;
    RegisterView view;
    view.texts = registerTexts;
    for (std::size_t i = 0; i < registerTexts.size(); ++i) {
        for (const std::string& text : registerTexts[i]) {
            std::vector<std::size_t>& list = view.owners[ids.idOf(text)];
            if (list.empty() || list.back() != i)
                list.push_back(i);
        }
    }
    const auto ownersOf = [&view](int id) -> const std::vector<std::size_t>* {
        const auto it = view.owners.find(id);
        return it != view.owners.end() ? &it->second : nullptr;
    };
    view.sums.assign(registerTexts.size(), EntriesAndExits());
    for (const auto& [id, transfer] : transfers) {
        if (const auto* owners = ownersOf(id)) {
            for (std::size_t i : *owners) {
                view.sums[i].entries.add(transfer.entries);
                view.sums[i].exits.add(transfer.exits);
            }
        }
    }
    // A movement naming one register by several of its texts counts once for it.
    std::vector<std::size_t> matched;
    std::vector<char> seen(registerTexts.size(), 0);
    for (const auto& [references, group] : byReferences) {
        matched.clear();
        for (int reference : references) {
            if (const auto* owners = ownersOf(reference)) {
                for (std::size_t i : *owners) {
                    if (!seen[i]) {
                        seen[i] = 1;
                        matched.push_back(i);
                    }
                }
            }
        }
        for (std::size_t i : matched) {
            seen[i] = 0;
            view.sums[i].entries.add(group.entries);
            view.sums[i].exits.add(group.exits);
        }
    }
    m_view = std::move(view);
    return m_view->sums;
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
        const double initial = opening != nullptr ? safeDouble(*opening) : 0.0;
        const CashMovementSums::EntriesAndExits counted =
            i < sums.size() ? sums[i] : CashMovementSums::EntriesAndExits();
        payload["solde_initial"] = twoDecimals(initial);
        payload["solde_actuel"] = twoDecimals((counted.entries.value() + initial) - counted.exits.value());
    }
    return registers;
}
