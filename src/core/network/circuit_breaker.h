#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>

// Keeps the program from waiting on a back office that does not answer. The
// fourth network failure in a row opens the circuit: the user is told once
// that the program works offline, requests are refused for kCooldown (on the
// monotonic clock, so setting the system clock back cannot prolong it), and
// the server is probed every kCooldown until a request or a probe gets an
// answer. Never persisted: every start of the program begins closed.
class CircuitBreaker {
public:
    static constexpr std::chrono::milliseconds kCooldown{30000};
    // The circuit opens when the count of failures in a row goes above this.
    static constexpr int kFailureThreshold = 3;

    CircuitBreaker() = delete;

    // Time-outs, socket failures and the wrapper's OfflineException.
    static bool isNetworkFailure(const std::exception& error);

    // Every failure feeds ApiState; only network failures are counted.
    static void recordFailure(const std::exception& error);
    // Any answer below 500, or a successful probe.
    static void recordSuccess();
    // Asked before a request while the circuit is open.
    static bool allowsRequests();

    static bool isOpen();
    static int failureCount();

    // One probe of the back office's ping; never throws.
    static QCoro::Task<> _probeNow();

private:
    static void _scheduleProbe();
    static void _cancelProbe();
};
