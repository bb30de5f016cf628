#pragma once

#include "core/utils/huge_page_allocator.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// Texts kept end to end in large blocks: a year of rows holds a few blocks
// instead of a heap block per text, and each block is filled once, in order
// (on this machine a first-touched page costs far more than the copy).
// A view kept here stays valid as long as the arena lives, moves included:
// the blocks never move, a new one is added when the last is full.
class TextArena {
public:
    static constexpr std::size_t kBlockSize = HugePageAllocator<char>::kHugePage;

    TextArena() = default;
    TextArena(TextArena&&) noexcept = default;
    TextArena& operator=(TextArena&&) noexcept = default;
    // A copy would hold texts no view points into.
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // A copy of `text` held here (an empty text takes no room).
    std::string_view keep(std::string_view text);
    // Holds the texts of `other`, left empty: their views stay valid as long as this arena.
    void adopt(TextArena&& other);

private:
    struct BlockFree {
        std::size_t size = 0;
        void operator()(char* block) const { HugePageAllocator<char>().deallocate(block, size); }
    };
    using Block = std::unique_ptr<char[], BlockFree>;

    std::vector<Block> m_blocks;
    // Bytes used of the last block.
    std::size_t m_used = 0;
};
