#pragma once

#include "core/utils/huge_page_allocator.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstddef>
#include <vector>

// Calls work(first, end) for each chunk [first, end) of `chunk` places out of
// [0, count), the chunks shared among the thread pool's threads, and returns
// once all are done. A count that fits one chunk runs on the calling thread.
template <typename Work>
void forEachChunk(std::size_t count, std::size_t chunk, const Work& work)
{
    if (count <= chunk) {
        if (count != 0)
            work(std::size_t{0}, count);
        return;
    }
    std::vector<std::size_t> firsts;
    firsts.reserve(count / chunk + 1);
    for (std::size_t first = 0; first < count; first += chunk)
        firsts.push_back(first);
    QtConcurrent::blockingMap(firsts, [&work, count, chunk](std::size_t first) {
        work(first, std::min(count, first + chunk));
    });
}

// std::sort of `items`, a long list sorted a part at a time on the thread
// pool, the parts then merged pairwise (on the pool too); `room` is lent for
// the merges, and may be swapped with `items`. Elements that compare equal
// may end in any order, as with std::sort.
template <typename T>
void sortInChunks(std::vector<T>& items, std::vector<T>& room)
{
    constexpr std::size_t kParts = 16;
    constexpr std::size_t kAlone = 1 << 16;
    const std::size_t count = items.size();
    if (count <= kAlone) {
        std::sort(items.begin(), items.end());
        return;
    }
    const std::size_t part = (count + kParts - 1) / kParts;
    const auto at = [](auto& list, std::size_t place) { return list.begin() + static_cast<std::ptrdiff_t>(place); };
    forEachChunk(count, part, [&items, &at](std::size_t first, std::size_t end) {
        std::sort(at(items, first), at(items, end));
    });
    room.resize(count);
    for (std::size_t run = part; run < count; run *= 2) {
        forEachChunk(count, 2 * run, [&items, &room, &at, run](std::size_t first, std::size_t end) {
            const std::size_t middle = std::min(first + run, end);
            std::merge(at(items, first), at(items, middle), at(items, middle), at(items, end), at(room, first));
        });
        items.swap(room);
    }
}

// reserveInHugePages(items, count), the new room then touched on the thread
// pool, a page of it at a time: a list then filled on one thread (default
// made, say) no longer waits alone for the kernel to map a year of it, which
// here took longer than the filling itself.
template <typename T, typename Allocator>
void reserveTouchedInHugePages(std::vector<T, Allocator>& items, std::size_t count)
{
    if (items.capacity() >= count)
        return;
    reserveInHugePages(items, count);
    constexpr std::size_t kPage = 4096;
    // The room of a vector just reserved: bytes no element lives in yet.
    auto* room = reinterpret_cast<volatile unsigned char*>(items.data() + items.size());
    const std::size_t bytes = (items.capacity() - items.size()) * sizeof(T);
    forEachChunk(bytes, HugePageAllocator<char>::kHugePage, [room](std::size_t first, std::size_t end) {
        for (std::size_t at = first; at < end; at += kPage)
            room[at] = 0;
    });
}
