#include "core/utils/async_task.h"

#include <QDebug>

#include <exception>

namespace {

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qWarning().noquote() << "ZONE ERROR:" << error.what();
    } catch (...) {
        qWarning().noquote() << "ZONE ERROR: unknown error";
    }
}

} // namespace

void launchDetached(QCoro::Task<> task)
{
    // The returned task is dropped on purpose: the coroutine frame outlives it.
    guarded(std::move(task));
}
