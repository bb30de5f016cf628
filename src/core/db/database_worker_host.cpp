/*
 * Passes finished jobs back to the host's thread and holds only weak references to its workers, so
 * attaching one does not keep it alive.
 */
#include "core/db/database_worker_host.h"

#include "core/db/database_worker.h"

DatabaseWorkerHost::~DatabaseWorkerHost()
{
    for (const auto& weak : m_workers) {
        if (const auto worker = weak.lock())
            worker->stop();
    }
}

void DatabaseWorkerHost::resumeLater(std::coroutine_handle<> waiter)
{
    // Queued even on the host's own thread, so the coroutine does not resume inside its caller.
    QMetaObject::invokeMethod(
        this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void DatabaseWorkerHost::attach(const std::shared_ptr<DatabaseWorker>& worker)
{
    // Forget the workers that are gone so the list stays short.
    std::erase_if(m_workers, [](const std::weak_ptr<DatabaseWorker>& weak) { return weak.expired(); });
    m_workers.push_back(worker);
}
