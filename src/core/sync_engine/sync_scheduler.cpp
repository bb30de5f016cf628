/*
 * Turns sync requests into timed calls of the two steps given at construction. `request` stores
 * flags and reason in the pending fields and arms the debounce timer; when it fires,
 * `fireDebounce` hands them to the run step. The periodic timer calls the tick step and is
 * re-armed on each firing, while `periodicPullDue` lets the caller space the actual pulls further
 * apart.
 */
#include "core/sync_engine/sync_scheduler.h"

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/json.h"
#include "core/values/sync_time.h"

SyncScheduler::SyncScheduler(RunStep runDue, TickStep periodicTick, std::chrono::milliseconds periodicInterval)
    : m_runDue(std::move(runDue)), m_periodicTick(std::move(periodicTick)), m_periodicInterval(periodicInterval)
{
    // The lambdas capture `this`, so the object must stay at its address; the connections end with
    // the timers, which are its members.
    QObject::connect(&m_debounceTimer, &ClockTimer::timeout, &m_debounceTimer, [this] { fireDebounce(); });
    QObject::connect(&m_periodicTimer, &ClockTimer::timeout, &m_periodicTimer, [this] { firePeriodic(); });
}

void SyncScheduler::request(std::chrono::milliseconds debounce, bool force, bool pullOnly, QString reason)
{
    // An armed full run already pulls: a pull-only request adds nothing.
    if (pullOnly && m_debounceTimer.isActive() && !m_pendingPullOnly) {
        Json record{{"event", "SYNC_PULL_ONLY_IGNORED_FULL_SYNC_ALREADY_SCHEDULED"},
                    {"reason", toStd(reason)},
                    {"existing_reason", toStd(m_pendingReason)},
                    {"timestamp", toStd(SyncTime::nowLocalIso())}};
        runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
        return;
    }
    // Flags are replaced, not merged, and the delay starts over. A forced request with 500 ms
    // followed 100 ms later by an unforced full one with 2000 ms gives one unforced run, 2100 ms
    // after the first request.
    m_debounceTimer.stop();
    m_pendingPullOnly = pullOnly;
    m_pendingReason = std::move(reason);
    m_pendingForce = force;
    m_debounceTimer.start(debounce);
}

void SyncScheduler::fireDebounce()
{
    // Values are copied out and the fields reset before the step runs. A `request` made from
    // within the step then keeps its own values instead of having them wiped afterwards.
    const bool pullOnly = m_pendingPullOnly;
    const bool force = m_pendingForce;
    const QString reason = m_pendingReason;
    m_pendingPullOnly = true;
    m_pendingReason = QStringLiteral("none");
    m_pendingForce = false;
    m_runDue(force, pullOnly, reason);
}

void SyncScheduler::startPeriodic()
{
    m_periodicTimer.start(m_periodicInterval);
}

void SyncScheduler::stopPeriodic()
{
    m_periodicTimer.stop();
}

// The time of the last periodic pull is kept, so the spacing checked by `periodicPullDue` still
// holds after a restart of the timer.
void SyncScheduler::stop()
{
    m_debounceTimer.stop();
    m_pendingPullOnly = true;
    m_pendingReason = QStringLiteral("stopped");
    m_pendingForce = false;
    m_periodicTimer.stop();
}

void SyncScheduler::firePeriodic()
{
    // Re-armed before the tick, so a tick that calls `stopPeriodic` or `stop` really ends the
    // cycle; the other order would start the timer again.
    m_periodicTimer.start(m_periodicInterval);
    m_periodicTick();
}

bool SyncScheduler::periodicPullDue(const QDateTime& now, std::chrono::milliseconds spacing) const
{
    // Due when no pull has been noted yet. With a spacing of 60000 ms, 59999 ms since the last one
    // is too early and exactly 60000 ms is due.
    return !m_lastPeriodicPullAt || m_lastPeriodicPullAt->msecsTo(now) >= spacing.count();
}
