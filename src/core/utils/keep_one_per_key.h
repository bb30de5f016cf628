#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// Keeps one item per key, in the order in which each key first appears: a
// later item takes its key's place when `replaces(later, kept)` is true.
template <typename T, typename KeyOf, typename Replaces>
std::vector<T> keepOnePerKey(const std::vector<T>& items, KeyOf keyOf, Replaces replaces)
{
    std::vector<T> kept;
    std::unordered_map<std::string, std::size_t> placeOf;
    placeOf.reserve(items.size());
    for (const T& item : items) {
        const auto [found, added] = placeOf.try_emplace(keyOf(item), kept.size());
        if (added)
            kept.push_back(item);
        else if (replaces(item, kept[found->second]))
            kept[found->second] = item;
    }
    return kept;
}
