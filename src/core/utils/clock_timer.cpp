/*
 * Runs one-shot delays against the program's clock, with a QTimer only as the wake-up. Starting
 * stores a deadline; when the QTimer wakes, that deadline is checked again and the timer either
 * fires or waits out the rest. A shared list of live timers lets a test read the next deadline and
 * fire what is due after moving its clock.
 */
#include "core/utils/clock_timer.h"

#include "core/utils/clock.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Every live timer, so a fake clock can be stepped through their deadlines.
std::vector<ClockTimer*>& liveTimers()
{
    static std::vector<ClockTimer*> timers;
    return timers;
}

qint64 nowMs()
{
    return Clock::instance().monotonicMs();
}

} // namespace

ClockTimer::ClockTimer(QObject* parent)
    : QObject(parent)
{
    m_systemTimer.setSingleShot(true);
    m_systemTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_systemTimer, &QTimer::timeout, this, &ClockTimer::onSystemTimer);
    liveTimers().push_back(this);
}

ClockTimer::~ClockTimer()
{
    auto& timers = liveTimers();
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void ClockTimer::start(std::chrono::milliseconds delay)
{
    const qint64 step = std::max<qint64>(0, delay.count());
    m_deadlineMs = nowMs() + step;
    m_active = true;
    // QTimer takes an int here, so a longer delay is cut to just under 25 days; onSystemTimer()
    // then finds time left and waits again.
    m_systemTimer.start(static_cast<int>(std::min<qint64>(step, std::numeric_limits<int>::max())));
}

void ClockTimer::stop()
{
    m_active = false;
    m_systemTimer.stop();
}

std::chrono::milliseconds ClockTimer::remaining() const
{
    if (!m_active)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::max<qint64>(0, m_deadlineMs - nowMs()));
}

void ClockTimer::onSystemTimer()
{
    if (!m_active)
        return;
    const qint64 left = m_deadlineMs - nowMs();
    if (left > 0) {
        // Woken early (or the clock is a fake that has not moved): wait the rest.
        m_systemTimer.start(static_cast<int>(std::min<qint64>(left, std::numeric_limits<int>::max())));
        return;
    }
    fire();
}

void ClockTimer::fire()
{
    // Cleared before the signal, so a slot may call start() again without its new deadline being
    // wiped.
    m_active = false;
    m_systemTimer.stop();
    emit timeout();
}

std::optional<qint64> ClockTimer::nextDeadlineMs()
{
    std::optional<qint64> next;
    for (const ClockTimer* timer : liveTimers()) {
        if (timer->m_active && (!next || timer->m_deadlineMs < *next))
            next = timer->m_deadlineMs;
    }
    return next;
}

void ClockTimer::fireDue()
{
    // Collected first, because a slot may create or delete timers and so change the list being
    // walked; a QPointer turns null when its timer is deleted.
    std::vector<QPointer<ClockTimer>> due;
    for (ClockTimer* timer : liveTimers()) {
        if (timer->m_active && timer->m_deadlineMs <= nowMs())
            due.emplace_back(timer);
    }
    // Stable, so timers with equal deadlines fire in their order of creation.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->m_deadlineMs < b->m_deadlineMs;
    });
    for (const auto& timer : due) {
        // An earlier timeout may have stopped, restarted or deleted this one.
        if (timer && timer->m_active && timer->m_deadlineMs <= nowMs())
            timer->fire();
    }
}
