#include "core/utils/text_arena.h"

#include <algorithm>
#include <cstring>
#include <iterator>

std::string_view TextArena::keep(std::string_view text)
{
    if (text.empty())
        return {};
    if (m_blocks.empty() || m_used + text.size() > m_blocks.back().get_deleter().size) {
        // A text longer than a block gets a block of its own, then full.
        const std::size_t size = std::max(kBlockSize, text.size());
        m_blocks.emplace_back(HugePageAllocator<char>().allocate(size), BlockFree{size});
        m_used = 0;
    }
    char* at = m_blocks.back().get() + m_used;
    std::memcpy(at, text.data(), text.size());
    m_used += text.size();
    return {at, text.size()};
}

void TextArena::adopt(TextArena&& other)
{
    if (m_blocks.empty()) {
        *this = std::move(other);
    } else {
        // Before the block being filled, which stays the one filled.
        m_blocks.insert(std::prev(m_blocks.end()), std::make_move_iterator(other.m_blocks.begin()),
                        std::make_move_iterator(other.m_blocks.end()));
    }
    other.m_blocks.clear();
    other.m_used = 0;
}
