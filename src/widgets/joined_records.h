#pragma once

#include <vector>

// `first`, then `second`: what a list screen dedupes after a fetch (the
// fetched records before the shown or cached ones) or a cache change.
template <typename T>
std::vector<T> joinedRecords(std::vector<T> first, const std::vector<T>& second)
{
    first.reserve(first.size() + second.size());
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
