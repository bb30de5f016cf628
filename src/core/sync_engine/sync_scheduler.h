#pragma once

#include "core/utils/clock_timer.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// When the engine runs: one debounced request at a time (the last accepted
// request decides delay, reason, flags and force; a pull-only request never
// replaces an armed full run) and the periodic pull's timer. Runs nothing
// itself: it calls the steps the engine gave it. UI thread only.
class SyncScheduler {
public:
    using RunStep = std::function<void(bool force, bool pullOnly, QString reason)>;
    using TickStep = std::function<void()>;

    SyncScheduler(RunStep runDue, TickStep periodicTick, std::chrono::milliseconds periodicInterval);
    Q_DISABLE_COPY_MOVE(SyncScheduler)

    void request(std::chrono::milliseconds debounce, bool force, bool pullOnly, QString reason);
    void startPeriodic();
    void stopPeriodic();
    // Drops the armed request and the periodic timer.
    void stop();

    bool hasScheduledRun() const { return m_debounceTimer.isActive(); }
    bool pendingPullOnly() const { return m_pendingPullOnly; }
    QString pendingReason() const { return m_pendingReason; }
    bool isPeriodicActive() const { return m_periodicTimer.isActive(); }

    // False while the last periodic pull is less than `spacing` before `now`.
    bool periodicPullDue(const QDateTime& now, std::chrono::milliseconds spacing) const;
    void notePeriodicPull(const QDateTime& now) { m_lastPeriodicPullAt = now; }

private:
    void fireDebounce();
    void firePeriodic();

    RunStep m_runDue;
    TickStep m_periodicTick;
    std::chrono::milliseconds m_periodicInterval;
    ClockTimer m_debounceTimer;
    bool m_pendingPullOnly = true;
    QString m_pendingReason = QStringLiteral("none");
    // The force of the request that armed the debounce timer.
    bool m_pendingForce = false;
    ClockTimer m_periodicTimer;
    std::optional<QDateTime> m_lastPeriodicPullAt;
};
