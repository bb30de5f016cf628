#include "core/stock/sorted_places.h"

#include <algorithm>

void insertSortedPlace(SortedPlaces& places, std::size_t place)
{
    places.insert(std::upper_bound(places.begin(), places.end(), place), place);
}

void eraseSortedPlace(SortedPlaces& places, std::size_t place)
{
    const auto found = std::lower_bound(places.begin(), places.end(), place);
    if (found != places.end() && *found == place)
        places.erase(found);
}

std::optional<std::size_t> latestPlaceWhere(const std::vector<const SortedPlaces*>& lists,
                                            const std::function<bool(std::size_t)>& pairs)
{
    // Walk the lists together from the latest place down.
    std::vector<std::size_t> cursors;
    cursors.reserve(lists.size());
    for (const SortedPlaces* list : lists)
        cursors.push_back(list->size());
    std::optional<std::size_t> lastTried;
    while (true) {
        std::optional<std::size_t> best;
        std::size_t bestList = 0;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (cursors[i] == 0)
                continue;
            const std::size_t place = (*lists[i])[cursors[i] - 1];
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
