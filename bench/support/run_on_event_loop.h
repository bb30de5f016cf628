/*
 * Lets synchronous code wait for a coroutine: a small runner awaits the task, keeps its value or
 * exception and quits a nested event loop, after which the caller gets the value or the rethrown
 * exception. The void form wraps its task in one that returns a bool.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>

namespace benchdata {

// Spins the event loop of the calling (user-interface) thread until the task ends.
template <typename T>
T runOnEventLoop(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = [](QCoro::Task<T> inner, std::optional<T>& out, std::exception_ptr& failure, bool& finished,
                     QEventLoop& owner) -> QCoro::Task<> {
        try {
            out.emplace(co_await std::move(inner));
        } catch (...) {
            failure = std::current_exception();
        }
        // Set before quit(), which does nothing on a loop not yet running: a task that ends
        // without suspending is noticed through this flag, and exec() is skipped.
        finished = true;
        owner.quit();
    };
    auto running = runner(std::move(task), value, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void runOnEventLoop(QCoro::Task<> task)
{
    runOnEventLoop([](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

} // namespace benchdata
