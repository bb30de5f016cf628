/*
 * Places stay ascending by binary search; equal ones go after those held, and erasing removes one
 * at most.
 */
#include "core/stock/sorted_places.h"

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
