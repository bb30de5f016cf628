/*
 * Turns change notices into delayed dataChanged signals. Each notice stores its label and starts
 * one shared timer, whose timeout launches flush. A flush restarts the timer when navigation or
 * spacing forbids sending; otherwise it compares fingerprints and queues the signal. The last
 * fingerprint and emission time carry over from one flush to the next.
 */
#include "core/sync/data_changed_broadcast.h"

#include "core/logging/best_effort.h"
#include "core/platform/navigation_activity.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"

#include <QPointer>
#include <QScopeGuard>

DataChangedBroadcast::DataChangedBroadcast()
{
    connect(&m_timer, &ClockTimer::timeout, this, [this] { launchDetached(flush(m_pendingReason)); });
}

DataChangedBroadcast& DataChangedBroadcast::instance()
{
    return processInstance<DataChangedBroadcast>();
}

void DataChangedBroadcast::add()
{
    emitWithReason(QStringLiteral("legacy_add"));
}

void DataChangedBroadcast::emitWithReason(const QString& reason, std::chrono::milliseconds delay)
{
    // One label is kept for the pending flush, so the latest notice replaces the earlier ones.
    m_pendingReason = reason;
    m_timer.start(NavigationActivity::instance().isActive() ? kNavigationDelay : delay);
}

void DataChangedBroadcast::setFingerprintSource(FingerprintSource source)
{
    m_fingerprintSource = std::move(source);
}

QCoro::Task<> DataChangedBroadcast::flush(QString reason)
{
    if (m_isFlushing)
        co_return;
    m_isFlushing = true;
    // The object may be destroyed during the co_await below, so members are touched afterwards
    // only while self is still set.
    QPointer self(this);
    // A failure clears the flag and goes on to the detached-task handler.
    const auto clearFlag = qScopeGuard([this, self] {
        if (self)
            m_isFlushing = false;
    });

    if (NavigationActivity::instance().isActive()) {
        emitWithReason(QStringLiteral("navigation_active_") + reason, kNavigationRetryDelay);
        co_return;
    }
    const qint64 now = Clock::instance().monotonicMs();
    // With the last signal at 10000 ms, a flush at 10300 finds 300 < 500 and restarts the timer
    // for 600 ms, landing near 10900.
    if (m_lastEmitMs && now - *m_lastEmitMs < kMinSpacing.count()) {
        emitWithReason(QStringLiteral("emit_spacing_") + reason, kSpacingRetryDelay);
        co_return;
    }
    const QString current = co_await fingerprint();
    if (!self)
        co_return; // the controller went while the fingerprint was computed
    // An empty fingerprint means unknown and never counts as unchanged; the first known one passes
    // too, since m_lastFingerprint starts unset.
    if (!current.isEmpty() && m_lastFingerprint == current)
        co_return;
    m_lastFingerprint = current;
    m_lastEmitMs = Clock::instance().monotonicMs();
    QMetaObject::invokeMethod(this, [this] { emit dataChanged(); }, Qt::QueuedConnection);
}

QCoro::Task<QString> DataChangedBroadcast::fingerprint()
{
    if (!m_fingerprintSource)
        co_return QString();
    // Bound first: the source may be replaced while it runs.
    const FingerprintSource source = m_fingerprintSource;
    try {
        co_return co_await source();
    } catch (const std::exception& error) {
        // An unknown fingerprint lets the event through; the failure is kept.
        logSwallowedFailure("DATA_CHANGE_FINGERPRINT_FAILED", error.what());
    } catch (...) {
        logSwallowedFailure("DATA_CHANGE_FINGERPRINT_FAILED", "unknown error");
    }
    co_return QString();
}
