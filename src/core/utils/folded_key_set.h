#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Keys compared with ASCII letters folded to lower case, held as views into
// texts that outlive the set: open addressing, no allocation per key (a set
// of a million strings costs a million allocations). Room for `expected`
// keys, never more.
class FoldedKeySet {
public:
    explicit FoldedKeySet(std::size_t expected)
    {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity <<= 1;
        m_slots.resize(capacity);
        m_mask = capacity - 1;
    }

    static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    static std::uint64_t hashOf(std::string_view key)
    {
        std::uint64_t hash = 1469598103934665603ULL;
        for (const char c : key)
            hash = (hash ^ static_cast<unsigned char>(fold(c))) * 1099511628211ULL;
        return hash;
    }

    // True when the key (whose hashOf is `hash`) was not held yet.
    bool insert(std::string_view key, std::uint64_t hash)
    {
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.data == nullptr) {
                slot = Slot{key.data() != nullptr ? key.data() : "", key.size(), hash};
                return true;
            }
            if (slot.hash == hash && slot.size == key.size() &&
                std::equal(key.begin(), key.end(), slot.data, [](char a, char b) { return fold(a) == fold(b); }))
                return false;
        }
    }

private:
    struct Slot {
        const char* data = nullptr;
        std::size_t size = 0;
        std::uint64_t hash = 0;
    };

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
};
