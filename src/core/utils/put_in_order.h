#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// Puts `items` in the order `source` gives (place i receives the item that
// stood at source[i]; `source` a permutation of their indexes) in place, each
// item moved once along its cycle: no second copy of a large list.
template <typename T, typename Allocator, typename Index>
void putInOrder(std::vector<T, Allocator>& items, std::vector<Index> source)
{
    for (std::size_t start = 0; start < items.size(); ++start) {
        if (static_cast<std::size_t>(source[start]) == start)
            continue;
        T held = std::move(items[start]);
        std::size_t place = start;
        while (true) {
            const std::size_t from = static_cast<std::size_t>(source[place]);
            source[place] = static_cast<Index>(place);
            if (from == start) {
                items[place] = std::move(held);
                break;
            }
            items[place] = std::move(items[from]);
            place = from;
        }
    }
}
