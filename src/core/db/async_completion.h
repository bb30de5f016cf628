#pragma once

#include <QtGlobal>

#include <coroutine>
#include <exception>
#include <vector>

// A one-shot completion that any number of coroutines of one thread can wait
// for; used for an opening or a closing that concurrent callers share. Waiters
// resume, in arrival order, inside `complete` or `fail`; after a failure each
// of them receives the same error.
class AsyncCompletion final {
    Q_DISABLE_COPY_MOVE(AsyncCompletion)

public:
    class Wait {
    public:
        explicit Wait(AsyncCompletion& completion) : m_completion(completion) {}
        bool await_ready() const { return m_completion.m_done; }
        void await_suspend(std::coroutine_handle<> waiter) { m_completion.m_waiters.push_back(waiter); }
        void await_resume() const;

    private:
        AsyncCompletion& m_completion;
    };

    AsyncCompletion() = default;
    ~AsyncCompletion() = default;

    // co_await it; rethrows the failure, if any.
    Wait wait() { return Wait(*this); }
    void complete();
    void fail(std::exception_ptr error);
    bool isDone() const { return m_done; }

private:
    bool m_done = false;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};
