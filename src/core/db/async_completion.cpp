#include "core/db/async_completion.h"

#include <utility>

void AsyncCompletion::Wait::await_resume() const
{
    if (m_completion.m_error)
        std::rethrow_exception(m_completion.m_error);
}

void AsyncCompletion::complete()
{
    if (m_done)
        return;
    m_done = true;
    // A resumed waiter may wait again on something else; work on a copy.
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto waiter : waiters)
        waiter.resume();
}

void AsyncCompletion::fail(std::exception_ptr error)
{
    if (m_done)
        return;
    m_error = std::move(error);
    complete();
}
