#include "core/network/network_service.h"

#include "core/logging/best_effort.h"
#include "core/network/connection_state.h"
#include "core/network/http_transport.h"
#include "core/network/qt_connectivity_source.h"
#include "core/network/server_address.h"
#include "core/platform/session_hooks.h"
#include "core/utils/async_task.h"
#include "core/utils/singleton_registry.h"

#include <QTimer>

namespace {

// A bare GET: no session header reaches the outside check or the ping.
QCoro::Task<int> statusOf(QString url, std::chrono::milliseconds timeout)
{
    const ApiResponse response
        = co_await HttpTransport::instance().send(HttpTransport::Method::Get, url, {}, std::nullopt, timeout);
    co_return response.statusCode;
}

} // namespace

NetworkService::NetworkService()
{
    connect(&m_debounce, &ClockTimer::timeout, this, [this] { launchDetached(evaluate()); });
    SessionHooks::set(SessionHooks::Hook::StopConnectivityMonitoring,
        [] { return NetworkService::instance().stopMonitoring(); });
}

NetworkService::~NetworkService() = default;

NetworkService& NetworkService::instance()
{
    return processInstance<NetworkService>();
}

QCoro::Task<bool> NetworkService::isOnline()
{
    return hasNetwork();
}

QCoro::Task<bool> NetworkService::hasNetwork()
{
    bool connected = false;
    try {
        connected = source().hasConnectivity();
    } catch (...) {
        // A platform that cannot tell counts as offline; asked on every check, so not logged.
        connected = false;
    }
    co_return connected;
}

QCoro::Task<bool> NetworkService::hasInternet()
{
    try {
        const int status = co_await statusOf(ServerAddress::outsideCheckUrl(), kOutsideCheckTimeout);
        co_return status == 204 || status == 200;
    } catch (...) {
        // Not reaching the outside is the answer this check exists to give, not a failure.
        co_return false;
    }
}

QCoro::Task<bool> NetworkService::canReachBackend(std::chrono::milliseconds timeout)
{
    try {
        const int status = co_await statusOf(ServerAddress::apiBase() + QStringLiteral("/ping"), timeout);
        // Any answer proves the server is there, even when its ping is not 200.
        ConnectionState::instance().recordAnswer();
        co_return status == 200;
    } catch (...) {
        // Not reaching the back office is the answer this check exists to give, not a failure.
        ConnectionState::instance().recordNetworkFailure();
        co_return false;
    }
}

void NetworkService::startMonitoring()
{
    try {
        if (!m_subscription) {
            m_subscription = connect(&source(), &ConnectivitySource::connectivityChanged, this,
                &NetworkService::onConnectivityChanged);
        }
        QTimer::singleShot(0, this, [this] { launchDetached(evaluate()); });
    } catch (...) {
        // Monitoring is a convenience: without it the quick checks still answer.
    }
}

QCoro::Task<> NetworkService::stopMonitoring()
{
    disconnect(m_subscription);
    m_subscription = {};
    m_debounce.stop();
    // An evaluation still running must not publish once monitoring has stopped.
    ++m_evaluation;
    co_return;
}

void NetworkService::setLocalRefresh(LocalRefresh refresh)
{
    m_localRefresh = std::move(refresh);
}

void NetworkService::setConnectivitySourceForTesting(ConnectivitySource* source)
{
    m_source = source;
}

ConnectivitySource& NetworkService::source()
{
    if (m_source)
        return *m_source;
    if (!m_ownSource)
        m_ownSource = std::make_unique<QtConnectivitySource>();
    return *m_ownSource;
}

void NetworkService::onConnectivityChanged()
{
    // A burst of changes gives one evaluation, kDebounce after the last one.
    m_debounce.start(kDebounce);
}

QCoro::Task<> NetworkService::evaluate()
{
    const quint64 ticket = ++m_evaluation;
    QPointer<NetworkService> self(this);

    NetworkStatus status = NetworkStatus::none;
    if (co_await hasNetwork()) {
        status = NetworkStatus::local;
        if (self && co_await hasInternet())
            status = self && co_await canReachBackend() ? NetworkStatus::backend : NetworkStatus::internet;
    }
    // A newer evaluation (or a stop) owns the level: an older result must
    // never overwrite what it publishes.
    if (!self || ticket != m_evaluation)
        co_return;
    publish(status);
}

void NetworkService::publish(NetworkStatus status)
{
    if (status == m_last)
        return;
    m_last = status;
    // Without any network the server cannot be reached, whatever was last heard.
    if (status == NetworkStatus::none)
        ConnectionState::instance().recordNetworkFailure();
    if ((status == NetworkStatus::none || status == NetworkStatus::local) && m_localRefresh) {
        // A failed refresh leaves the cache as it was; the next change retries.
        QTimer::singleShot(0, this, [refresh = m_localRefresh] {
            launchDetached(runBestEffortAsync("NETWORK_LOCAL_REFRESH_FAILED", refresh));
        });
    }
    try {
        emit statusChanged(status);
    } catch (...) {
        // A failing listener must not stop the others from hearing later levels.
    }
}
