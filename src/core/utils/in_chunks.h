#pragma once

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
