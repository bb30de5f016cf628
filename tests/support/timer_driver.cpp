/*
 * Drives timers and queued events by hand, so that tests of timed behaviour need no real waiting.
 */
#include "support/timer_driver.h"

#include "core/utils/clock_timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

namespace testsupport {

void flushEvents()
{
    QCoreApplication::processEvents();
    // processEvents() alone may leave deleteLater() objects alive; the last pass handles events
    // their destruction posts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void advanceTimers(FakeClock& clock, std::chrono::milliseconds step)
{
    constexpr int kMaxSteps = 10000;
    flushEvents();
    // Fixed before the loop, as the clock moves inside it. From 0 with a step of 100, timers due
    // at 30 and 100 both fire; one due at 101 waits.
    const qint64 target = clock.monotonicMs() + step.count();
    for (int steps = 0;; ++steps) {
        const auto next = ClockTimer::nextDeadlineMs();
        if (!next || *next > target)
            break;
        if (steps == kMaxSteps) {
            ADD_FAILURE() << "timers keep re-arming at the same time";
            break;
        }
        // An overdue timer fires without moving the clock back.
        if (*next > clock.monotonicMs())
            clock.advance(std::chrono::milliseconds(*next - clock.monotonicMs()));
        ClockTimer::fireDue();
        flushEvents();
    }
    if (target > clock.monotonicMs())
        clock.advance(std::chrono::milliseconds(target - clock.monotonicMs()));
    flushEvents();
}

} // namespace testsupport
