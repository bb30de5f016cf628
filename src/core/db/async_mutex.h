#pragma once

#include <QObject>

#include <coroutine>
#include <deque>

// An asynchronous lock for coroutines of one thread, handed to waiters in
// arrival order. A release with waiters passes the lock straight to the oldest
// one and resumes it in a later turn of the event loop, so a task that asks in
// between queues behind it. Not re-entrant. Waiters left when the mutex is
// destroyed are never resumed.
class AsyncMutex final {
    Q_DISABLE_COPY_MOVE(AsyncMutex)

public:
    class Acquire {
    public:
        explicit Acquire(AsyncMutex& mutex) : m_mutex(mutex) {}
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const {}

    private:
        AsyncMutex& m_mutex;
    };

    AsyncMutex() = default;
    ~AsyncMutex() = default;

    // co_await it: completes when the caller holds the lock.
    Acquire acquire() { return Acquire(*this); }
    // Called exactly once by the holder.
    void release();

    bool isLocked() const { return m_locked; }
    int waiterCount() const { return static_cast<int>(m_waiters.size()); }

private:
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    // Carries the queued hand-overs; destroying it drops those not yet delivered.
    QObject m_handOvers;
};
