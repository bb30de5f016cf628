#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QTimer>

namespace testsupport {

// Holds the coroutines that pass it while it is closed, until `release()`
// lets them all go in a later event-loop turn.
class TaskGate {
public:
    TaskGate() { m_timer.setSingleShot(true); }

    void close() { m_closed = true; }
    void release()
    {
        m_closed = false;
        m_timer.start(0);
    }
    QCoro::Task<> pass()
    {
        if (m_closed)
            co_await qCoro(&m_timer, &QTimer::timeout);
    }

private:
    QTimer m_timer;
    bool m_closed = false;
};

} // namespace testsupport
