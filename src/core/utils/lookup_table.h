#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <utility>

// A mapping written once as a table of {key, value} rows instead of a switch
// per direction. Linear look-ups: the tables are a handful of rows.

// The value of `key`, or `fallback` when no row has it.
template <typename Key, typename Value, std::size_t N>
constexpr Value lookup(const std::array<std::pair<Key, Value>, N>& table, Key key, Value fallback)
{
    for (const auto& [rowKey, value] : table) {
        if (rowKey == key)
            return value;
    }
    return fallback;
}

// The key whose name is `text`, or `fallback` when no row names it.
template <typename Key, std::size_t N>
Key keyNamed(const std::array<std::pair<Key, const char*>, N>& table, const QString& text, Key fallback)
{
    for (const auto& [key, name] : table) {
        if (text == QLatin1String(name))
            return key;
    }
    return fallback;
}
