#pragma once

#include "widgets/list_text.h"

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

// The records ordered by their lower-cased `nom`, by character codes (not the
// locale's collation); records of one name keep their order. Each name is
// lower-cased once, and each record moved once.
template <typename T>
std::vector<T> sortedByName(std::vector<T> records)
{
    std::vector<std::pair<QString, std::size_t>> order;
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        order.emplace_back(ListText::lowerQ(records[i].nom), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(records.size());
    for (const auto& [name, index] : order)
        sorted.push_back(std::move(records[index]));
    return sorted;
}
