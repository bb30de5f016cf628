/*
 * Lets a test drive wall and monotonic time by hand, installed as the Clock instance from
 * construction to destruction.
 */
#include "support/fake_clock.h"

FakeClock::FakeClock(QDateTime start)
    : m_now(std::move(start))
{
    Clock::setInstanceForTesting(this);
}

FakeClock::~FakeClock()
{
    Clock::setInstanceForTesting(nullptr);
}

void FakeClock::advance(std::chrono::milliseconds step)
{
    m_now = m_now.addMSecs(step.count());
    m_monotonicMs += step.count();
}
