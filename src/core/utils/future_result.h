#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>

// Awaits a future and moves its one result out. Awaiting the future itself
// copies the result on the awaiting (user-interface) thread, then frees the
// stored one there too: for a year of records that is a long stall. A failure
// stored in the future is thrown.
template <typename T>
QCoro::Task<T> takeFutureResult(QFuture<T> future)
{
    QFuture<void> done(future);
    co_await done;
    co_return future.takeResult();
}
