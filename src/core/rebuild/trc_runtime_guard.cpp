/*
 * Measures how long the interface has been idle and answers whether heavy work may start.
 * markUiActivity() restarts the countdown, remainingIdleDelay() derives what is left of it, and
 * isSafeForHeavyWork() is true once nothing is left.
 */
#include "core/rebuild/trc_runtime_guard.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/clock.h"
#include "core/utils/json.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

// Construction counts as activity, so the full idle delay must pass before the first heavy work.
TrcRuntimeGuard::TrcRuntimeGuard()
    : m_lastActivityMs(Clock::instance().monotonicMs()), m_lastActivityAt(Clock::instance().now())
{
}

TrcRuntimeGuard& TrcRuntimeGuard::instance()
{
    return processInstance<TrcRuntimeGuard>();
}

std::chrono::milliseconds TrcRuntimeGuard::remainingIdleDelay() const
{
    // Measured on the monotonic clock, so a change of the system time neither shortens nor
    // lengthens the wait. After 12000 ms the result is 18000 ms; from 30000 ms on it is zero,
    // never negative.
    const qint64 elapsed = Clock::instance().monotonicMs() - m_lastActivityMs;
    return elapsed >= kIdleDelay.count() ? std::chrono::milliseconds(0)
                                         : std::chrono::milliseconds(kIdleDelay.count() - elapsed);
}

bool TrcRuntimeGuard::isSafeForHeavyWork() const
{
    return remainingIdleDelay().count() == 0;
}

void TrcRuntimeGuard::markUiActivity(const std::optional<QString>& route)
{
    m_lastActivityMs = Clock::instance().monotonicMs();
    // The wall-clock time is kept only for the log record; the idle computation does not use it.
    m_lastActivityAt = Clock::instance().now();
    if (route && !route->trimmed().isEmpty())
        m_route = route->trimmed();
}

void TrcRuntimeGuard::logBlocked(const QString& reason) const
{
    try {
        SyncFileLogger::logFailure(Json{{"event", "TRC_REBUILD_BLOCKED_UI_ACTIVE"},
                                        {"reason", toStd(reason)},
                                        {"route", toStd(m_route)},
                                        {"busy_count", m_busyCount},
                                        {"last_ui_activity_at", toStd(SyncTime::toLocalIso(m_lastActivityAt))},
                                        {"timestamp", toStd(SyncTime::nowLocalIso())}});
    } catch (...) { // a lost diagnostic never blocks a rebuild
    }
}
