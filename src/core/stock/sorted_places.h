#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// Places of an echo collapse result (indexes into it) kept sorted ascending
// under one index key, and the latest-first walk over several such lists
// that finds the movement a newer one pairs with. Never throws beyond
// allocation failures.
using SortedPlaces = std::vector<std::size_t>;

void insertSortedPlace(SortedPlaces& places, std::size_t place);
// Nothing when the place is not held.
void eraseSortedPlace(SortedPlaces& places, std::size_t place);
// The latest place across `lists` for which `pairs` holds, each place tried
// once even when several lists hold it; none when no place pairs.
std::optional<std::size_t> latestPlaceWhere(const std::vector<const SortedPlaces*>& lists,
                                            const std::function<bool(std::size_t)>& pairs);
