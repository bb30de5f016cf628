#pragma once

#include <optional>
#include <string>
#include <unordered_map>

// Small integer ids for texts, so that balances compare integers instead of
// hashing the same register texts on every read.
class TextIds {
public:
    int idOf(const std::string& text)
    {
        const auto [it, added] = m_ids.emplace(text, static_cast<int>(m_ids.size()));
        return it->second;
    }
    std::optional<int> find(const std::string& text) const
    {
        const auto it = m_ids.find(text);
        return it != m_ids.end() ? std::optional<int>(it->second) : std::nullopt;
    }
    int size() const { return static_cast<int>(m_ids.size()); }

private:
    std::unordered_map<std::string, int> m_ids;
};
