#pragma once

#include <sys/mman.h>

#include <cstddef>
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
