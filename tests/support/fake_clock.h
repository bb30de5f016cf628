#pragma once

#include "core/utils/clock.h"

#include <chrono>

// A clock that only moves when told. Installs itself for its lifetime.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC));
    ~FakeClock() override;

    QDateTime now() const override { return m_now; }
    qint64 monotonicMs() const override { return m_monotonicMs; }

    // Moves both clocks forward.
    void advance(std::chrono::milliseconds step);
    // Moves the wall clock only (as when a user changes the system time).
    void setNow(const QDateTime& now) { m_now = now; }

private:
    QDateTime m_now;
    qint64 m_monotonicMs = 1'000'000;
};
