#pragma once

#include <QObject>

#include <coroutine>
#include <deque>

// An asynchronous lock for coroutines of one thread, handed to waiters in
// arrival order. A release with waiters passes the lock straight to the oldest
// one and resumes it in a later turn of the event loop, so a task that asks in
// between queues behind it. Not re-entrant. Waiters left when the mutex is
// destroyed are never resumed: their owner is going away.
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

    // Releases the lock when it goes.
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : m_mutex(mutex) {}
        AsyncMutex* m_mutex;
    };

    class GuardedAcquire {
    public:
        explicit GuardedAcquire(AsyncMutex& mutex) : m_acquire(mutex), m_mutex(mutex) {}
        bool await_ready() { return m_acquire.await_ready(); }
        void await_suspend(std::coroutine_handle<> waiter) { m_acquire.await_suspend(waiter); }
        Guard await_resume() const { return Guard(&m_mutex); }

    private:
        Acquire m_acquire;
        AsyncMutex& m_mutex;
    };

    AsyncMutex() = default;
    ~AsyncMutex() = default;

    // `co_await mutex.acquire();` ... `mutex.release();` (exactly once by the holder).
    Acquire acquire() { return Acquire(*this); }
    void release();
    // `auto guard = co_await mutex.lock();` releases with the guard.
    GuardedAcquire lock() { return GuardedAcquire(*this); }

    bool isLocked() const { return m_locked; }
    int waiterCount() const { return static_cast<int>(m_waiters.size()); }

private:
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    // Carries the queued hand-overs; destroying it drops those not yet delivered.
    QObject m_handOvers;
};
