#pragma once

#include "core/utils/async_mutex.h"

#include <QCoro/QCoroTask>

#include <functional>

// Lets one canonical stock merge run at a time. Waiters queue on an async lock
// and the next one starts as soon as the running task ends, failed or not.
class StockMergeGuardService final {
public:
    StockMergeGuardService();
    static StockMergeGuardService& instance();

    bool locked() const { return m_mutex.isLocked(); }

    // Runs the task once the guard is free and gives its result; a failure of
    // the task frees the guard and reaches the caller unchanged.
    template <typename T>
    QCoro::Task<T> runWithLock(std::function<QCoro::Task<T>()> task)
    {
        auto guard = co_await m_mutex.lock();
        co_return co_await task();
    }

    // Removes the never-written "applied_movements_cache_v1" preference; never fails.
    void reset();

private:
    AsyncMutex m_mutex;
};
