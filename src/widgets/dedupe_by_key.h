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
std::vector<T> dedupeByKey(std::vector<T> records, KeyFn key, IdFn id, const std::string& droppedKey = {})
{
    // Slots hold indices so that records are moved once, at the end.
    std::vector<std::size_t> kept;
    kept.reserve(records.size());
    std::unordered_map<std::string, std::size_t> slotOf;
    slotOf.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string k = key(records[i]);
        if (!droppedKey.empty() && k == droppedKey)
            continue;
        const auto [it, inserted] = slotOf.try_emplace(std::move(k), kept.size());
        if (inserted) {
            kept.push_back(i);
            continue;
        }
        std::size_t& inPlace = kept[it->second];
        if (std::int64_t(id(records[inPlace])) < 1 && std::int64_t(id(records[i])) > 0)
            inPlace = i;
    }
    std::vector<T> out;
    out.reserve(kept.size());
    for (std::size_t index : kept)
        out.push_back(std::move(records[index]));
    return out;
}
