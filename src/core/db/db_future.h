#pragma once

#include "core/db/database_worker_host.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dbdetail {

// The result slot of one database job: written once by the worker thread, read
// by the coroutine that awaits it on the host's thread.
class CompletionBase {
public:
    explicit CompletionBase(DatabaseWorkerHost* host) : m_host(host) {}
    virtual ~CompletionBase() = default;
    CompletionBase(const CompletionBase&) = delete;
    CompletionBase& operator=(const CompletionBase&) = delete;

    bool isDone() const;
    // False when the result is already there and the caller must not suspend.
    bool suspend(std::coroutine_handle<> waiter);
    void fail(std::exception_ptr error);

protected:
    template <typename Store>
    void finishWith(Store store)
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_mutex);
            store();
            m_done = true;
            waiter = std::exchange(m_waiter, {});
        }
        if (waiter)
            m_host->resumeLater(waiter);
    }
    void rethrowIfFailed() const;

private:
    mutable std::mutex m_mutex;
    DatabaseWorkerHost* m_host;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
    std::exception_ptr m_error;
};

template <typename T>
class Completion final : public CompletionBase {
public:
    using CompletionBase::CompletionBase;
    void succeed(T value)
    {
        finishWith([&] { m_value.emplace(std::move(value)); });
    }
    T take()
    {
        rethrowIfFailed();
        return std::move(*m_value);
    }

private:
    std::optional<T> m_value;
};

template <>
class Completion<void> final : public CompletionBase {
public:
    using CompletionBase::CompletionBase;
    void succeed()
    {
        finishWith([] {});
    }
    void take() { rethrowIfFailed(); }
};

} // namespace dbdetail

// What a database job gives back: awaited once, on the host's thread.
template <typename T>
class DbFuture {
public:
    explicit DbFuture(std::shared_ptr<dbdetail::Completion<T>> state) : m_state(std::move(state)) {}

    bool await_ready() const { return m_state->isDone(); }
    bool await_suspend(std::coroutine_handle<> waiter) { return m_state->suspend(waiter); }
    T await_resume() { return m_state->take(); }

private:
    std::shared_ptr<dbdetail::Completion<T>> m_state;
};
