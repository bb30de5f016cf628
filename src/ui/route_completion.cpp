/*
 * Stores the result, then queues the waiter if there is one; an opener that awaits later finds the
 * result ready and does not suspend.
 */
#include "ui/route_completion.h"

#include <QCoreApplication>

void RouteCompletion::complete(QVariant result)
{
    if (m_done)
        return;
    m_done = true;
    m_result = std::move(result);
    if (!m_waiter)
        return;
    const std::coroutine_handle<> waiter = std::exchange(m_waiter, {});
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}
