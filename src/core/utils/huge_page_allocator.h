#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// An allocator whose large blocks are asked of the kernel as huge pages
// (where it gives them on request): a block filled once, such as a year of
// movement rows, is then mapped 2 MiB at a time instead of 4 KiB, and on a
// virtual machine those first touches were most of the cost of filling it.
// Small blocks are ordinary ones.
template <typename T>
class HugePageAllocator {
public:
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePage)
            return std::allocator<T>().allocate(count);
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, rounded);
        if (block == nullptr)
            throw std::bad_alloc();
        // Advice only: without huge pages the block is mapped as usual.
        madvise(block, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count)
    {
        if (count * sizeof(T) < kHugePage)
            std::allocator<T>().deallocate(block, count);
        else
            std::free(block);
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// The same advice for a large block not touched yet that another allocator
// gave (the room a std::vector of a fixed type just reserved, say): its
// 2 MiB-aligned part is then mapped 2 MiB at a time on first touch.
inline void adviseHugePages(const void* block, std::size_t bytes)
{
    constexpr std::uintptr_t huge = HugePageAllocator<char>::kHugePage;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + huge - 1) / huge * huge;
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) / huge * huge;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// items.reserve(count), the room it takes advised as above.
template <typename T, typename Allocator>
void reserveInHugePages(std::vector<T, Allocator>& items, std::size_t count)
{
    if (items.capacity() >= count)
        return;
    items.reserve(count);
    adviseHugePages(items.data() + items.size(), (items.capacity() - items.size()) * sizeof(T));
}

// items.assign(count, value), the room it lacks reserved as above.
template <typename T, typename Allocator>
void assignInHugePages(std::vector<T, Allocator>& items, std::size_t count, const T& value)
{
    if (items.capacity() < count) {
        items.clear();
        reserveInHugePages(items, count);
    }
    items.assign(count, value);
}
