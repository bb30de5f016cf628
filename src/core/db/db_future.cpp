#include "core/db/db_future.h"

#include <QThread>

namespace dbdetail {

bool CompletionBase::isDone() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

bool CompletionBase::suspend(std::coroutine_handle<> waiter)
{
    // The resumption is delivered on the host's thread, so only that thread may wait.
    Q_ASSERT(QThread::currentThread() == m_host->thread());
    std::lock_guard lock(m_mutex);
    if (m_done)
        return false;
    m_waiter = waiter;
    return true;
}

void CompletionBase::fail(std::exception_ptr error)
{
    finishWith([&] { m_error = std::move(error); });
}

void CompletionBase::rethrowIfFailed() const
{
    std::lock_guard lock(m_mutex);
    if (m_error)
        std::rethrow_exception(m_error);
}

} // namespace dbdetail
