#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// One record per text key, in first-seen order: the first record of a key
// stays, except that a record the server does not know yet (id below 1) gives
// way to a later one that it knows (id above 0). Records whose key equals
// `droppedKey` are left out. `key` and `id` read a record.
template <typename T, typename KeyFn, typename IdFn>
std::vector<T> dedupeByKey(const std::vector<T>& records, KeyFn key, IdFn id, const std::string& droppedKey = {})
{
    std::vector<T> kept;
    kept.reserve(records.size());
    std::unordered_map<std::string, std::size_t> slotOf;
    slotOf.reserve(records.size());
    for (const T& record : records) {
        std::string k = key(record);
        if (!droppedKey.empty() && k == droppedKey)
            continue;
        const auto [it, inserted] = slotOf.try_emplace(std::move(k), kept.size());
        if (inserted) {
            kept.push_back(record);
            continue;
        }
        T& inPlace = kept[it->second];
        if (std::int64_t(id(inPlace)) < 1 && std::int64_t(id(record)) > 0)
            inPlace = record;
    }
    return kept;
}
