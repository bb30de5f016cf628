#include "core/rebuild/rebuild_worker_threads.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {

QThreadPool* singleThreadPool()
{
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(1);
    // Never ended while idle: a new thread would start a new arena.
    pool->setExpiryTimeout(-1);
    return pool;
}

} // namespace

namespace RebuildWorkerThreads {

// Never deleted (a pool is not destroyed after the application object); the
// application waits for their work as it ends.
QThreadPool& counting()
{
    static QThreadPool* pool = [] {
        QThreadPool* made = singleThreadPool();
        qAddPostRoutine([] { counting().waitForDone(); });
        return made;
    }();
    return *pool;
}

QThreadPool& stockCacheWriting()
{
    static QThreadPool* pool = [] {
        QThreadPool* made = singleThreadPool();
        // A write under way ends before the objects it reads are destroyed.
        qAddPostRoutine([] { stockCacheWriting().waitForDone(); });
        return made;
    }();
    return *pool;
}

} // namespace RebuildWorkerThreads
