/*
 * Keeps the lock flag and the waiter queue in step: awaiting takes a free lock at once or queues
 * the coroutine, and a release clears the flag only when nobody waits.
 */
#include "core/utils/async_mutex.h"

bool AsyncMutex::Acquire::await_ready()
{
    if (m_mutex.m_locked)
        return false;
    m_mutex.m_locked = true;
    return true;
}

void AsyncMutex::Acquire::await_suspend(std::coroutine_handle<> waiter)
{
    m_mutex.m_waiters.push_back(waiter);
}

AsyncMutex::Guard::Guard(Guard&& other) noexcept
    : m_mutex(other.m_mutex)
{
    // The emptied guard must not release as well, or one lock would be released twice.
    other.m_mutex = nullptr;
}

AsyncMutex::Guard::~Guard()
{
    if (m_mutex != nullptr)
        m_mutex->release();
}

void AsyncMutex::release()
{
    Q_ASSERT(m_locked);
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock stays taken: it now belongs to the waiter.
    const auto next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        &m_handOvers, [next] { next.resume(); }, Qt::QueuedConnection);
}
