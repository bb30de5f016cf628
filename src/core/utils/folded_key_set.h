#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Keys compared with ASCII letters folded to lower case, each held as the
// place of its text in a list the caller keeps (a movement's position): open
// addressing, no allocation per key (a set of a million strings costs a
// million allocations), room doubled as it fills. A held key's text is read
// back, through the caller, only when its hash matches; the caller may add
// to its list between inserts, never move the texts already held.
class FoldedKeySet {
public:
    explicit FoldedKeySet(std::size_t expected) { makeRoom(expected); }

    // Room for `keys` in all without making room again.
    void reserve(std::size_t keys)
    {
        if (keys * 2 + 2 > m_slots.size())
            makeRoom(keys);
    }

    static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    static std::uint64_t hashOf(std::string_view key)
    {
        std::uint64_t hash = 1469598103934665603ULL;
        for (const char c : key)
            hash = (hash ^ static_cast<unsigned char>(fold(c))) * 1099511628211ULL;
        return hash;
    }

    // True when the key (whose hashOf is `hash`, found at `place`) was not
    // held yet; textAt(place) gives back the text of a held key.
    template <typename TextAt>
    bool insert(std::string_view key, std::uint64_t hash, std::uint32_t place, const TextAt& textAt)
    {
        const auto shortHash = static_cast<std::uint32_t>(hash);
        for (std::size_t i = shortHash & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.placeAfter == 0) {
                slot = Slot{shortHash, place + 1};
                if (++m_size * 2 > m_slots.size())
                    makeRoom(m_size);
                return true;
            }
            if (slot.shortHash == shortHash) {
                const std::string_view held = textAt(slot.placeAfter - 1);
                if (held.size() == key.size() &&
                    std::equal(key.begin(), key.end(), held.begin(), [](char a, char b) { return fold(a) == fold(b); }))
                    return false;
            }
        }
    }

private:
    // The hash's low half: its lowest bits pick the slot (so a larger table
    // places it again without its text), the others skip most other texts.
    struct Slot {
        std::uint32_t shortHash = 0;
        // The place plus one; 0 when free.
        std::uint32_t placeAfter = 0;
    };

    // Room for twice `keys` or more, the keys held placed again.
    void makeRoom(std::size_t keys)
    {
        std::size_t capacity = 16;
        while (capacity < keys * 2 + 2)
            capacity <<= 1;
        std::vector<Slot> held(capacity);
        held.swap(m_slots);
        m_mask = capacity - 1;
        for (const Slot& slot : held) {
            if (slot.placeAfter == 0)
                continue;
            std::size_t i = slot.shortHash & m_mask;
            while (m_slots[i].placeAfter != 0)
                i = (i + 1) & m_mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_size = 0;
};
