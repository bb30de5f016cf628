/*
 * Keeps an optional text as a pointer to one shared, counted heap block, null meaning absent.
 * Constructors from text make a block with a count of 1, copies add to the count, moves hand the
 * pointer over, and reset takes one off and frees the block at zero. The text is written only at
 * construction, which is why holders can share it without a lock.
 */
#include "core/utils/optional_text.h"

#include <atomic>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>

// The text follows the header in the same heap block.
struct OptionalText::Block {
    std::atomic<std::uint32_t> references{1};
    std::uint32_t size = 0;

    // The bytes start right after the header and have no closing zero, so they must be read
    // together with `size`.
    char* text() { return reinterpret_cast<char*>(this + 1); }
};

OptionalText::OptionalText(std::string_view text)
{
    if (text.size() > UINT32_MAX)
        throw std::length_error("OptionalText: text too long");
    // An empty text still gets a block, which is what sets it apart from an absent one.
    void* memory = ::operator new(sizeof(Block) + text.size());
    m_block = new (memory) Block;
    m_block->size = static_cast<std::uint32_t>(text.size());
    if (!text.empty())
        std::memcpy(m_block->text(), text.data(), text.size());
}

OptionalText::OptionalText(const std::optional<std::string>& text)
{
    if (text)
        *this = OptionalText(std::string_view(*text));
}

OptionalText::OptionalText(const std::optional<std::string_view>& text)
{
    if (text)
        *this = OptionalText(*text);
}

OptionalText::OptionalText(const OptionalText& other) noexcept : m_block(other.m_block)
{
    // Relaxed order is enough: `other` already holds a reference, so the block cannot go away
    // during the copy.
    if (m_block != nullptr)
        m_block->references.fetch_add(1, std::memory_order_relaxed);
}

OptionalText& OptionalText::operator=(const OptionalText& other) noexcept
{
    Block* taken = other.m_block;
    // The new reference is taken before the old one is dropped. On self-assignment by the only
    // holder, the reverse order would free the block and then keep a pointer to it.
    if (taken != nullptr)
        taken->references.fetch_add(1, std::memory_order_relaxed);
    reset();
    m_block = taken;
    return *this;
}

OptionalText& OptionalText::operator=(OptionalText&& other) noexcept
{
    // Without this test, moving an object onto itself would drop its own text.
    if (this != &other) {
        reset();
        m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
}

std::string_view OptionalText::operator*() const noexcept
{
    return m_block != nullptr ? std::string_view(m_block->text(), m_block->size) : std::string_view();
}

void OptionalText::reset() noexcept
{
    Block* block = std::exchange(m_block, nullptr);
    // fetch_sub gives the count before the subtraction, so 1 means this was the last holder. The
    // acquire-release order makes the other holders' use of the block finish before it is freed.
    if (block != nullptr && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~Block();
        ::operator delete(block);
    }
}

void to_json(Json& json, const OptionalText& text)
{
    if (text)
        json = std::string(*text);
    else
        json = nullptr;
}

std::ostream& operator<<(std::ostream& out, const OptionalText& text)
{
    return text ? out << *text : out << "nullopt";
}
