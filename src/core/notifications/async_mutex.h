#pragma once

#include <QObject>

#include <coroutine>
#include <deque>

// A first-in, first-out lock for coroutines on the user-interface thread:
// `auto guard = co_await mutex.lock();` suspends while another holder has it
// and releases when the guard goes. Ownership passes straight to the oldest
// waiter, so a newcomer can never overtake it.
class AsyncMutex final {
    Q_DISABLE_COPY_MOVE(AsyncMutex)

public:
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

    class Awaiter {
    public:
        explicit Awaiter(AsyncMutex& mutex) : m_mutex(mutex) {}
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> waiter) const;
        Guard await_resume() const { return Guard(&m_mutex); }

    private:
        AsyncMutex& m_mutex;
    };

    AsyncMutex() = default;
    // Waiters still queued are never resumed: their owner is going away.
    ~AsyncMutex() = default;

    Awaiter lock() { return Awaiter(*this); }
    bool isLocked() const { return m_locked; }

private:
    void release();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    // Resumptions are posted to this object, so they are dropped with the mutex.
    QObject m_context;
};
