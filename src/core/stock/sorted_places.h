#pragma once

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// Places of an echo collapse result (indexes into it) kept sorted ascending
// under one index key, and the latest-first walk over several such lists
// that finds the movement a newer one pairs with. Never throws beyond
// allocation failures. Most lists hold one or two places: those stay inline,
// with no allocation of their own.
using SortedPlaces = QVarLengthArray<std::size_t, 2>;

void insertSortedPlace(SortedPlaces& places, std::size_t place);
// Nothing when the place is not held.
void eraseSortedPlace(SortedPlaces& places, std::size_t place);

// The lists an echo of one movement is looked for in: under its loose key
// and in three tolerance slots.
struct PlaceLists {
    std::array<const SortedPlaces*, 4> lists{};
    std::size_t count = 0;
    void add(const SortedPlaces* list) { lists[count++] = list; }
};

// The latest place across `lists` for which `pairs` holds, each place tried
// once even when several lists hold it; none when no place pairs. Called once
// per movement: no allocation, no type erasure.
template <typename Pairs>
std::optional<std::size_t> latestPlaceWhere(const PlaceLists& lists, Pairs&& pairs)
{
    // Walk the lists together from the latest place down.
    std::array<std::size_t, 4> cursors{};
    for (std::size_t i = 0; i < lists.count; ++i)
        cursors[i] = lists.lists[i]->size();
    std::optional<std::size_t> lastTried;
    while (true) {
        std::optional<std::size_t> best;
        std::size_t bestList = 0;
        for (std::size_t i = 0; i < lists.count; ++i) {
            if (cursors[i] == 0)
                continue;
            const std::size_t place = (*lists.lists[i])[cursors[i] - 1];
            if (!best || place > *best) {
                best = place;
                bestList = i;
            }
        }
        if (!best)
            return std::nullopt;
        --cursors[bestList];
        if (lastTried == best)
            continue;
        lastTried = best;
        if (pairs(*best))
            return best;
    }
}
