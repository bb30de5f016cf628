#include "core/notifications/async_mutex.h"

#include <QMetaObject>

AsyncMutex::Guard::Guard(Guard&& other) noexcept : m_mutex(other.m_mutex)
{
    other.m_mutex = nullptr;
}

AsyncMutex::Guard::~Guard()
{
    if (m_mutex != nullptr)
        m_mutex->release();
}

bool AsyncMutex::Awaiter::await_ready() const
{
    if (m_mutex.m_locked)
        return false;
    m_mutex.m_locked = true;
    return true;
}

void AsyncMutex::Awaiter::await_suspend(std::coroutine_handle<> waiter) const
{
    m_mutex.m_waiters.push_back(waiter);
}

void AsyncMutex::release()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock stays held on behalf of the next waiter. It resumes in a later
    // turn of the event loop, not on the stack of the guard being destroyed.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(&m_context, [next] { next.resume(); }, Qt::QueuedConnection);
}
