#pragma once

class QThreadPool;

// The threads a stock rebuild hands its long steps to, one thread each and
// kept for the life of the process. One thread, always the same: the memory
// a year of movements takes on a worker stays with that thread's allocator
// arena and is reused by the next rebuild, where a pool's changing threads
// each kept their own (the peak grew by that much). One thread also runs the
// writes in the order they were asked for.
namespace RebuildWorkerThreads {
// The count of a rebuild's movements.
QThreadPool& counting();
// The "stock_cache" writes.
QThreadPool& stockCacheWriting();
} // namespace RebuildWorkerThreads
