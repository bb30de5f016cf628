#pragma once

#include <map>
#include <string>
#include <vector>

// Keeps one item per key, in the order in which each key first appears: a
// later item takes its key's place when `replaces(later, kept)` is true.
template <typename T, typename KeyOf, typename Replaces>
std::vector<T> keepOnePerKey(const std::vector<T>& items, KeyOf keyOf, Replaces replaces)
{
    std::vector<std::string> order;
    std::map<std::string, T> kept;
    for (const T& item : items) {
        const std::string key = keyOf(item);
        const auto it = kept.find(key);
        if (it == kept.end()) {
            order.push_back(key);
            kept.emplace(key, item);
        } else if (replaces(item, it->second)) {
            it->second = item;
        }
    }
    std::vector<T> result;
    result.reserve(order.size());
    for (const std::string& key : order)
        result.push_back(kept.at(key));
    return result;
}
