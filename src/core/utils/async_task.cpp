#include "core/utils/async_task.h"

#include "core/utils/exception_text.h"

#include <QDebug>

namespace {

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("ZONE ERROR: ") + currentExceptionMessage();
        qWarning().noquote() << currentExceptionTypeName();
    }
}

} // namespace

void launchDetached(QCoro::Task<> task)
{
    // The returned task is dropped on purpose: the coroutine frame outlives it.
    guarded(std::move(task));
}
