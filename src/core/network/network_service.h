#pragma once

#include "core/network/connectivity_source.h"
#include "core/network/network_status.h"
#include "core/utils/clock_timer.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

// How far the network reaches. `isOnline` and `canReachBackend` answer the
// quick questions services ask before trying the server; while monitoring, a
// change reported by the platform leads (after a quiet period) to an
// evaluation whose level is published when it differs from the last one.
// Creating the service registers `stopMonitoring` as a session reset step.
class NetworkService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkService)

public:
    static constexpr std::chrono::milliseconds kPingTimeout{3000};
    static constexpr std::chrono::milliseconds kOutsideCheckTimeout{2000};
    static constexpr std::chrono::milliseconds kDebounce{800};

    using LocalRefresh = std::function<QCoro::Task<>()>;

    NetworkService();
    ~NetworkService() override;
    static NetworkService& instance();

    // Any network at all; contacts no server.
    QCoro::Task<bool> isOnline();
    // False when the platform reports no network or its check fails.
    QCoro::Task<bool> hasNetwork();
    // The outside check answers 204 or 200 within kOutsideCheckTimeout.
    QCoro::Task<bool> hasInternet();
    // The back office's "/ping" answers 200 (any body) within `timeout`. False
    // for any other status, a time-out or an error; the circuit breaker is not asked.
    QCoro::Task<bool> canReachBackend(std::chrono::milliseconds timeout = kPingTimeout);

    // Subscribes to the platform's changes (once) and evaluates at once. Never throws.
    void startMonitoring();
    // Unsubscribes and drops the pending and running evaluations; the last
    // published level is kept. Never throws.
    QCoro::Task<> stopMonitoring();
    NetworkStatus lastStatus() const { return m_last; }

    // Run when the level becomes none or local (the memory cache reloads what
    // the device holds); its errors are ignored.
    void setLocalRefresh(LocalRefresh refresh);

    // Not owned. Without one, Qt's network information is used.
    void setConnectivitySourceForTesting(ConnectivitySource* source);

signals:
    // Only levels that differ from the previous one.
    void statusChanged(NetworkStatus status);

private:
    ConnectivitySource& source();
    void onConnectivityChanged();
    QCoro::Task<> evaluate();
    void publish(NetworkStatus status);

    std::unique_ptr<ConnectivitySource> m_ownSource;
    QPointer<ConnectivitySource> m_source;
    QMetaObject::Connection m_subscription;
    ClockTimer m_debounce;
    NetworkStatus m_last = NetworkStatus::none;
    quint64 m_evaluation = 0;
    LocalRefresh m_localRefresh;
};
