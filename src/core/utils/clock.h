#pragma once

#include <QDateTime>

// The one source of time for program logic, so tests can move it.
// `now()` is the wall clock; `monotonicMs()` never goes back and serves
// spacing rules (cooldowns, guards) that a clock set back must not freeze.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const;
    virtual qint64 monotonicMs() const;

    static const Clock& instance();
    // Tests install a fake; nullptr restores the system clock. Not owned.
    static void setInstanceForTesting(const Clock* clock);
};
