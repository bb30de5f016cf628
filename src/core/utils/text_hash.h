#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// A hash of texts that takes a view as well as a string: with std::equal_to<>,
// an unordered container keyed by std::string is searched by a view without
// building a string for each look-up.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
