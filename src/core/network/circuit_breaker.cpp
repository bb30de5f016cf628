/*
 * Counts network failures in one process-wide state and opens the circuit when too many follow
 * each other. recordFailure() opens it and starts the probe timer; recordSuccess(), reached from a
 * request's answer or a good probe, is the one way back: it clears the count, closes the circuit
 * and drops the timer. Nothing here blocks a request: the sender has to ask isOpen() and
 * allowsRequests() first.
 */
#include "core/network/circuit_breaker.h"

#include "core/feedback/feedback_service.h"
#include "core/network/api_state.h"
#include "core/network/network_service.h"
#include "core/network/network_timeout_error.h"
#include "core/network/offline_exception.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "core/utils/clock_timer.h"
#include "core/utils/singleton_registry.h"
#include "core/values/network_socket_error.h"

#include <QDebug>

#include <memory>
#include <optional>

namespace {

// The probe may close the circuit from inside the timer's own tick.
struct StopAndDeleteLater {
    void operator()(ClockTimer* timer) const
    {
        // Stopped first because deleteLater() leaves the timer alive until the event loop runs,
        // and it must not fire in between.
        timer->stop();
        timer->deleteLater();
    }
};

struct BreakerState {
    int failureCount = 0;
    bool isOpen = false;
    // Meaningful only while isOpen is true: closing leaves the old value, and the next opening
    // overwrites it.
    std::optional<qint64> openedAtMs; // monotonic
    std::unique_ptr<ClockTimer, StopAndDeleteLater> probeTimer;
};

BreakerState& state()
{
    return processInstance<BreakerState>();
}

void launchProbe()
{
    launchDetached(CircuitBreaker::_probeNow());
}

} // namespace

bool CircuitBreaker::isNetworkFailure(const std::exception& error)
{
    return dynamic_cast<const OfflineException*>(&error) != nullptr
        || dynamic_cast<const NetworkSocketError*>(&error) != nullptr
        || dynamic_cast<const NetworkTimeoutError*>(&error) != nullptr;
}

void CircuitBreaker::recordFailure(const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    ApiState::markFailure(text);
    if (!isNetworkFailure(error)) {
        qInfo().noquote() << "CircuitBreaker: non-network failure, not counted as network failure:" << text;
        return;
    }
    BreakerState& breaker = state();
    ++breaker.failureCount;
    qInfo().noquote() << QStringLiteral("CircuitBreaker: failure recorded (%1)").arg(breaker.failureCount);
    // With the threshold at 3, failures one to three return here and the fourth opens the circuit.
    // While it is open, further failures only raise the count, so the user is not told again and
    // the timer is not restarted.
    if (breaker.isOpen || breaker.failureCount <= kFailureThreshold)
        return;

    breaker.isOpen = true;
    breaker.openedAtMs = Clock::instance().monotonicMs();
    ApiState::setBackendOffline(true);
    FeedbackService::instance().showPersistentSyncError(launchProbe);
    _scheduleProbe();
}

void CircuitBreaker::recordSuccess()
{
    BreakerState& breaker = state();
    breaker.failureCount = 0;
    if (breaker.isOpen) {
        qInfo().noquote() << "CircuitBreaker: closing circuit after success";
        breaker.isOpen = false;
        ApiState::setBackendOffline(false);
        FeedbackService::instance().showSuccess(QStringLiteral("Connexion retablie"));
    }
    ApiState::markSuccess();
    _cancelProbe();
}

bool CircuitBreaker::allowsRequests()
{
    const BreakerState& breaker = state();
    if (!breaker.isOpen)
        return true;
    if (!breaker.openedAtMs)
        return false;
    // Opened at 100000 ms, the circuit lets requests through from 130000 ms on. Later failures do
    // not move openedAtMs.
    return Clock::instance().monotonicMs() - *breaker.openedAtMs >= kCooldown.count();
}

bool CircuitBreaker::isOpen()
{
    return state().isOpen;
}

int CircuitBreaker::failureCount()
{
    return state().failureCount;
}

QCoro::Task<> CircuitBreaker::_probeNow()
{
    qInfo().noquote() << "CircuitBreaker: probing backend reachability";
    try {
        // A failed probe is not passed to recordFailure(): the count stays as it is and the timer
        // brings the next probe.
        if (co_await NetworkService::instance().canReachBackend())
            recordSuccess();
        else
            qInfo().noquote() << "CircuitBreaker: probe failed";
    } catch (const std::exception& error) { // an unreachable server is expected here
        qInfo().noquote() << "CircuitBreaker: probe error" << error.what();
    } catch (...) { // an unreachable server is expected here
        qInfo().noquote() << "CircuitBreaker: probe error (unknown)";
    }
}

void CircuitBreaker::_scheduleProbe()
{
    _cancelProbe();
    auto* periodic = new ClockTimer();
    QObject::connect(periodic, &ClockTimer::timeout, periodic, [periodic] {
        // Rearmed before the probe, because a probe that succeeds at once stops the timer through
        // recordSuccess(); in the other order, start() would set the stopped timer going again.
        periodic->start(kCooldown);
        launchProbe();
    });
    periodic->start(kCooldown);
    state().probeTimer.reset(periodic);
}

void CircuitBreaker::_cancelProbe()
{
    state().probeTimer.reset();
}
