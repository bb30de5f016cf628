#include "core/rebuild/rebuild_worker_threads.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <array>

namespace {

QThreadPool* singleThreadPool()
{
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(1);
    // Never ended while idle: a new thread would start a new arena.
    pool->setExpiryTimeout(-1);
    return pool;
}

void waitForRebuildThreads();

// Never deleted (a pool is not destroyed after the application object); the
// application waits for their work as it ends, before the objects they read go.
QThreadPool& keptPool(std::size_t which)
{
    static const std::array<QThreadPool*, 2> pools = [] {
        qAddPostRoutine(&waitForRebuildThreads);
        return std::array<QThreadPool*, 2>{singleThreadPool(), singleThreadPool()};
    }();
    return *pools[which];
}

void waitForRebuildThreads()
{
    keptPool(0).waitForDone();
    keptPool(1).waitForDone();
}

} // namespace

namespace RebuildWorkerThreads {

QThreadPool& counting()
{
    return keptPool(0);
}

QThreadPool& stockCacheWriting()
{
    return keptPool(1);
}

} // namespace RebuildWorkerThreads
