#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs the event loop until the task ends and returns its result or rethrows its
// error. Past the limit the test fails and this throws instead of hanging.
namespace testsupport {

struct TaskTimeout : std::runtime_error {
    TaskTimeout() : std::runtime_error("TASK_TIMEOUT") {}
};

namespace detail {

template <typename T>
struct AwaitState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

// Shared state keeps the runner safe when the waiter gives up first.
template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value = co_await std::move(task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop != nullptr)
        state->loop->quit();
}

// Runs the event loop until the task behind `state` ends, then gives its result.
template <typename T>
T finish(const std::shared_ptr<AwaitState<T>>& state, std::chrono::milliseconds limit)
{
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        ADD_FAILURE() << "task did not finish within " << limit.count() << " ms";
        throw TaskTimeout();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::runToEnd<T>(std::move(task), state);
    return detail::finish(state, limit);
}

} // namespace testsupport

namespace testsupport {

// Processes events until the condition holds or the limit passes; returns the condition.
template <typename Predicate>
bool waitUntil(Predicate condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace testsupport

namespace testsupport {

// A task started now and collected later, so that the test can act while it
// waits (move a fake clock, release the server, start another request).
template <typename T>
class StartedTask {
public:
    explicit StartedTask(QCoro::Task<T> task)
        : m_state(std::make_shared<detail::AwaitState<T>>())
    {
        detail::runToEnd<T>(std::move(task), m_state);
    }

    bool done() const { return m_state->done; }

    // Runs the event loop until the task ends; returns its result or rethrows.
    T result(std::chrono::milliseconds limit = std::chrono::seconds(10)) { return detail::finish(m_state, limit); }

private:
    std::shared_ptr<detail::AwaitState<T>> m_state;
};

template <typename T>
StartedTask<T> startTask(QCoro::Task<T> task)
{
    return StartedTask<T>(std::move(task));
}

} // namespace testsupport
