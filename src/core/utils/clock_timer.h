#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

// A one-shot timer whose deadline is read on `Clock::monotonicMs()`, so a test
// that moves a fake clock also moves every pending delay (see `fireDue`).
// With the system clock it behaves like a single-shot QTimer. UI thread only.
class ClockTimer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClockTimer)

public:
    explicit ClockTimer(QObject* parent = nullptr);
    ~ClockTimer() override;

    // Restarts the timer: any pending deadline is dropped.
    void start(std::chrono::milliseconds delay);
    void stop();
    bool isActive() const { return m_active; }
    // Time left on the clock; zero when inactive or due.
    std::chrono::milliseconds remaining() const;

    // Earliest deadline of all active timers, on the monotonic clock.
    static std::optional<qint64> nextDeadlineMs();
    // Fires every active timer that is due on the current clock, earliest first.
    static void fireDue();

signals:
    void timeout();

private:
    void onSystemTimer();
    void fire();

    QTimer m_systemTimer;
    qint64 m_deadlineMs = 0;
    bool m_active = false;
};
