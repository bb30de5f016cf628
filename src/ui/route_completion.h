#pragma once

#include <QVariant>

#include <coroutine>
#include <memory>

// The result a page hands back to its opener. Awaiting `wait()` suspends until
// the page is closed; the opener resumes in a later event-loop turn, never
// inside the call that closed the page.
class RouteCompletion : public std::enable_shared_from_this<RouteCompletion> {
public:
    // The awaiter shares the state, so a copy made by the compiler still waits on it.
    struct Awaiter {
        std::shared_ptr<RouteCompletion> state;

        bool await_ready() const noexcept { return state->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { state->m_waiter = waiter; }
        QVariant await_resume() const { return state->m_result; }
    };

    // The first call wins; later ones are ignored.
    void complete(QVariant result);
    Awaiter wait() { return Awaiter{shared_from_this()}; }

private:
    QVariant m_result;
    std::coroutine_handle<> m_waiter;
    bool m_done = false;
};
