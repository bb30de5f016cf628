#pragma once

#include "support/fake_clock.h"

#include <chrono>

namespace testsupport {

// Moves the fake clock forward by `step`, stopping at every ClockTimer deadline
// on the way so that timers fire in order, each with the clock at its deadline.
// Posted events are processed after each step (queued signals, coroutine resumes).
void advanceTimers(FakeClock& clock, std::chrono::milliseconds step);

// Processes posted events, deferred deletions included.
void flushEvents();

} // namespace testsupport
