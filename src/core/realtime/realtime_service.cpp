/*
 * Holds one tenant's connection to the channel service and turns its channel events into
 * "realtime" events on the notification bus. init() stores the tenant and token, wires the
 * client's callbacks, registers the channels and waits for the connection; a failure leads through
 * _scheduleReconnect() and the timer to reconnectNow(), which calls init() again. Incoming events
 * pass through _handleEvent(), which drops those of this device and repeated batches. The
 * coroutines share m_generation: disconnect() raises it, and an init() that resumes with an older
 * number neither reports success nor retries.
 */
#include "core/realtime/realtime_service.h"

#include "core/logging/best_effort.h"
#include "core/logging/outside_json.h"
#include "core/network/http_transport.h"
#include "core/network/server_address.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/realtime_hooks.h"
#include "core/platform/session_hooks.h"
#include "core/realtime/realtime_channels.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <stdexcept>

namespace {

// The channel authorisation lives on the back office itself, outside the API path.
QString authEndpoint()
{
    // Only a trailing API path is cut off; a base address that does not end with it is used whole.
    QString origin = ServerAddress::apiBase();
    if (origin.endsWith(ServerAddress::kApiPath))
        origin.chop(ServerAddress::kApiPath.size());
    return origin + QStringLiteral("/broadcasting/auth");
}

} // namespace

RealtimeService::RealtimeService()
    : m_settings(RealtimeSettings::fromEnvironment())
{
    // The tenant is read when the timer fires, so the retry uses the one stored by the latest
    // _scheduleReconnect().
    connect(&m_reconnectTimer, &ClockTimer::timeout, this, [this] { launchDetached(reconnectNow(m_reconnectTenantId)); });
    SessionHooks::set(SessionHooks::Hook::DisconnectRealtime, []() -> QCoro::Task<> {
        RealtimeService::instance().disconnect();
        co_return;
    });
    // The token is taken by value because this coroutine may still be suspended after its caller's
    // string is gone.
    RealtimeHooks::setChannelStart([](qint64 tenantId, QString token) -> QCoro::Task<> {
        co_await RealtimeService::instance().init(tenantId, std::move(token));
    });
}

RealtimeService::~RealtimeService() = default;

RealtimeService& RealtimeService::instance()
{
    return processInstance<RealtimeService>();
}

void RealtimeService::log(const QString& message)
{
    // noquote() keeps Qt from wrapping the text in quotes and escaping it, so each line starts
    // with the bare prefix.
    qInfo().noquote() << QStringLiteral("RealtimeService: ") + message;
}

QCoro::Task<> RealtimeService::init(qint64 tenantId, QString token)
{
    if (!m_settings.enabled()) {
        log(QStringLiteral("Realtime disabled on Windows"));
        co_return;
    }
    // m_connected is set by a successful init() and cleared only by disconnect(). It stays true
    // while the client reconnects by itself after a drop, so a repeated call with the same tenant
    // and token does not disturb that.
    if (m_connected && m_tenantId == tenantId && m_token == token) {
        log(QStringLiteral("REALTIME ALREADY INITIALIZED"));
        co_return;
    }
    // A call made during a running attempt is dropped, not queued, even when it names another
    // tenant or token.
    if (m_initialising) {
        log(QStringLiteral("REALTIME INIT ALREADY IN PROGRESS"));
        co_return;
    }
    m_initialising = true;
    // This attempt replaces a retry that was waiting.
    m_reconnectTimer.stop();
    // The service may be destroyed while the connection is awaited. The pointer then reads null,
    // and the coroutine must return without touching a member.
    QPointer self(this);
    quint64 generation = m_generation;
    std::exception_ptr failure;
    try {
        // The full disconnect() also clears the retry count and the batches seen. It is skipped
        // after a failed attempt, where m_connected is false, so the count carries over from one
        // retry to the next.
        if (m_connected)
            disconnect();
        // Channels of a failed attempt for another tenant must not come back.
        m_client.disconnect();
        // Read again because the disconnect() above may have raised the number; with the old one
        // this attempt would take itself for cancelled.
        generation = m_generation;
        // Both are set before the client is started, because _onAuthorizer() reads them when a
        // channel needs its authorisation.
        m_token = token;
        m_tenantId = tenantId;

        log(QStringLiteral("PUSHER INIT STARTING..."));
        RealtimeClient::Callbacks callbacks;
        callbacks.onStateChange = [this](const QString& current, const QString& previous) {
            _onConnectionStateChange(current, previous);
        };
        callbacks.onError = [this](const QString& message, std::optional<int> code, const QString& error) {
            _onError(message, code, error);
        };
        callbacks.onEvent = [this](const RealtimeClient::Event& event) { handleRawEvent(event); };
        callbacks.onSubscriptionError = [this](const QString& message, const QString& error) {
            _onSubscriptionError(message, error);
        };
        RealtimeClient::Authorizer authorizer = [this](QString channel, QString socketId) {
            return _onAuthorizer(std::move(channel), std::move(socketId));
        };
        m_client.configure(m_settings.socketUrl(), std::move(authorizer), std::move(callbacks));
        log(QStringLiteral("PUSHER INIT DONE, subscribing channels..."));

        // The channels are registered before the socket opens, so the client can authorise and
        // subscribe them as soon as it is established.
        subscribeChannels(tenantId);
        log(QStringLiteral("CHANNELS SUBSCRIBED, calling connect()..."));
        const bool connected = co_await m_client.connectToServer(kConnectTimeout);
        if (!self)
            co_return;
        // A disconnect while waiting ends this attempt without a retry.
        if (generation == m_generation) {
            // Throwing sends a plain "not connected" down the same path as a real exception:
            // printed, closed and scheduled for a retry.
            if (!connected)
                throw std::runtime_error("REALTIME_CONNECT_FAILED");
            m_connected = true;
            log(QStringLiteral("REALTIME CONNECTED SUCCESSFULLY"));
        }
    } catch (...) { // told below on the console
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The generation is compared again because an exception can also arrive after a disconnect(),
    // and that must not start a retry.
    if (failure && generation == m_generation) {
        log(QStringLiteral("REALTIME INIT ERROR => ") + exceptionMessage(failure));
        // Only the client is closed here. The service's own disconnect() would set
        // m_reconnectAttempts back to 0, and the retries would stay at 1 s without ever reaching
        // their limit.
        m_client.disconnect();
        _scheduleReconnect(tenantId);
    }
    m_initialising = false;
}

void RealtimeService::disconnect()
{
    // Raised before the client closes, so an init() waiting in connectToServer() sees the new
    // number whenever it resumes, even during that call.
    ++m_generation;
    m_reconnectTimer.stop();
    runBestEffort("REALTIME_DISCONNECT_FAILED", [this] { m_client.disconnect(); });
    m_connected = false;
    m_token.reset();
    m_tenantId.reset();
    m_processedBatches.clear();
    m_reconnectAttempts = 0;
}

// Runs before connecting and again on each "connected" state. The repetition is harmless to a live
// subscription, since the client keeps it and takes the new callbacks.
void RealtimeService::subscribeChannels(qint64 tenantId)
{
    const QString channels[] = {
        RealtimeChannels::stock(tenantId), RealtimeChannels::dashboard(tenantId), RealtimeChannels::sync(tenantId)};
    for (const QString& channel : channels) {
        RealtimeClient::ChannelCallbacks callbacks;
        // Exceptions derived from std::exception end in these callbacks and do not travel back
        // into the client's frame handling.
        callbacks.onEvent = [this](const RealtimeClient::Event& event) {
            try {
                _handleEvent(event);
            } catch (const std::exception& error) { // the console line is enough: sync still brings the data
                log(QStringLiteral("SUBSCRIBE_EVENT_ERROR => ") + QString::fromUtf8(error.what()));
            }
        };
        callbacks.onSubscribed = [channel](const Json& data) {
            try {
                // The channel name is captured by copy, because the array it comes from is gone
                // when the confirmation arrives.
                log(QStringLiteral("SUBSCRIBED => ") + (data.is_string() ? toQt(data.get<std::string>()) : channel));
            } catch (const std::exception& error) { // the console line is enough: sync still brings the data
                log(QStringLiteral("SUBSCRIBE_SUCC_ERROR => ") + QString::fromUtf8(error.what()));
            }
        };
        m_client.subscribe(channel, std::move(callbacks));
    }
}

QCoro::Task<std::optional<Json>> RealtimeService::_onAuthorizer(QString channelName, QString socketId)
{
    // Read before the request: the service may be reset while it runs.
    const QByteArray token = m_token.value_or(QString()).toUtf8();
    // Without a tenant or token the headers are still sent, with an empty value or a bare "Bearer
    // "; the back office then decides, and its answer is checked below.
    const QByteArray tenant = m_tenantId ? QByteArray::number(*m_tenantId) : QByteArray();
    try {
        HttpTransport::Headers headers{{"Accept", "application/json"},
            {"Authorization", "Bearer " + token},
            {"X-Tenant-ID", tenant},
            {"Content-Type", "application/x-www-form-urlencoded"}};
        // Both values are percent-encoded, so a "&" or "=" inside one cannot split the form into
        // other fields.
        QByteArray form = "socket_id=" + QUrl::toPercentEncoding(socketId) + "&channel_name="
            + QUrl::toPercentEncoding(channelName);
        // From here on the coroutine uses only its locals, its parameters and the static log(), so
        // a service reset during the request does not change what it works with.
        const ApiResponse response = co_await HttpTransport::instance().send(
            HttpTransport::Method::Post, authEndpoint(), std::move(headers), std::move(form), kAuthTimeout);
        // Only status 200 counts as granted. Any other answer, other 2xx codes included, returns
        // nothing, which the client takes as a refusal.
        if (response.statusCode != 200) {
            // The body is inserted last, so a "%1" inside it is printed as it stands and not taken
            // for a placeholder.
            log(QStringLiteral("AUTH ERROR %1: %2")
                    .arg(response.statusCode)
                    .arg(QString::fromUtf8(response.body).left(kMaxLoggedBodyChars)));
            co_return std::nullopt;
        }
        Json answer = response.json();
        // Only the signature goes on to the channel service; anything else is refused.
        if (!answer.is_object() || !answer.contains("auth") || !answer["auth"].is_string())
            throw std::runtime_error("AUTH_ANSWER_INVALID");
        log(QStringLiteral("AUTH SUCCESS for ") + channelName);
        co_return answer;
    } catch (const std::exception& error) { // the console line is enough: sync still brings the data
        log(QStringLiteral("AUTH CALLBACK ERROR => ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

void RealtimeService::_handleEvent(const RealtimeClient::Event& event)
{
    log(QStringLiteral("EVENT => ") + event.name + QStringLiteral(" on ") + event.channel);
    try {
        Json data = event.data;
        // Data may be JSON text or already an object. The text is fully parsed before the result
        // replaces it, so the reference into data holds for as long as it is read.
        if (data.is_string()) {
            data = parseOutsideJson(data.get_ref<const std::string&>(), "realtime_event");
            // A discarded value marks text that did not parse; the throw leads to the EVENT PARSE
            // ERROR line below and nothing reaches the bus.
            if (data.is_discarded())
                throw std::runtime_error("INVALID_JSON");
        }
        if (!data.is_object()) {
            log(QStringLiteral("EVENT_DATA SKIPPED: expected map, got ") + QString::fromLatin1(data.type_name()));
            return;
        }
        const Json* device = firstNonNull(data, {"device_id"});
        const auto& ownDevice = SessionManager::deviceId();
        // Ids are compared as text, so a numeric device_id can match too. When this device has no
        // id, or the event names none, the event is let through.
        if (device != nullptr && ownDevice && !ownDevice->isEmpty() && toQt(valueText(*device)) == *ownDevice) {
            log(QStringLiteral("IGNORING_OWN_EVENT: ") + *ownDevice);
            return;
        }
        // Only events with a batch_uuid are checked for repeats; those without one pass each time.
        if (const Json* batch = firstNonNull(data, {"batch_uuid"})) {
            const QString batchId = toQt(valueText(*batch));
            if (m_processedBatches.contains(batchId)) {
                log(QStringLiteral("DUPLICATE_BATCH: ") + batchId);
                return;
            }
            m_processedBatches.insert(batchId);
            // The 1001st distinct id empties the whole set, itself included. Memory stays bounded,
            // at the price that ids seen before then count as new again.
            if (m_processedBatches.size() > kMaxProcessedBatches)
                m_processedBatches.clear();
        }
        // The payload carries the fields that RealtimeNotificationHandler reads for its resource:
        // {"table": "clients"} leads to a pull with the reason "realtime_clients" and a reload of
        // the clients. Moving data is possible because device and batch, which point into it, are
        // no longer used.
        NotificationBus::instance().emitEvent(Json{{"type", "realtime"},
            {"event", toStd(event.name)},
            {"channel", toStd(event.channel)},
            {"payload", std::move(data)},
            {"at", toStd(SyncTime::nowLocalIso())}});
    } catch (const std::exception& error) { // the console line is enough: sync still brings the data
        log(QStringLiteral("EVENT PARSE ERROR => ") + QString::fromUtf8(error.what()));
    }
}

void RealtimeService::handleRawEvent(const RealtimeClient::Event& event)
{
    // Channel events arrive through their channel's callback only, so each
    // reaches the bus once.
    try {
        log(QStringLiteral("RAW_EVENT_RECEIVED: ") + event.name);
    } catch (const std::exception& error) { // the console line is enough: sync still brings the data
        log(QStringLiteral("EVENT_DYNAMIC_ERROR => ") + QString::fromUtf8(error.what()));
    }
}

void RealtimeService::_onConnectionStateChange(const QString& current, const QString& previous)
{
    try {
        log(QStringLiteral("STATE CHANGE: ") + previous + QStringLiteral(" -> ") + current);
        if (current != QLatin1String(RealtimeClient::kConnected))
            return;
        // After disconnect() there is no tenant, so a late state change subscribes nothing.
        if (m_tenantId) {
            log(QStringLiteral("CONNECTED, re-subscribing channels"));
            subscribeChannels(*m_tenantId);
        }
    } catch (const std::exception& error) { // the console line is enough: sync still brings the data
        log(QStringLiteral("CONN_STATE_HANDLER_ERROR => ") + QString::fromUtf8(error.what()));
        return;
    }
    // Sent on the first connection and after each reconnection, because events may have been
    // missed in between. RealtimeNotificationHandler turns it into a pull with the reason
    // "realtime_sync"; no cached list matches "sync", so it reloads nothing and sends no signal.
    runBestEffort("REALTIME_CONNECTED_NOTICE_FAILED", [] {
        NotificationBus::instance().emitEvent(Json{{"type", "realtime"},
            {"event", "realtime_connected"},
            {"payload", Json{{"resource", "sync"}}},
            {"at", toStd(SyncTime::nowLocalIso())}});
    });
}

void RealtimeService::_onError(const QString& message, std::optional<int> code, const QString& error)
{
    try {
        // The three texts go into one arg() call, which fills the placeholders in a single pass,
        // so a "%2" inside the message is not replaced. A missing code prints as empty text.
        log(QStringLiteral("PUSHER ERROR => %1 | code=%2 | error=%3")
                .arg(message, code ? QString::number(*code) : QString(), error));
    } catch (const std::exception& failure) { // the console line is enough: sync still brings the data
        log(QStringLiteral("ERROR_DYNAMIC_ERROR => ") + QString::fromUtf8(failure.what()));
    }
}

void RealtimeService::_onSubscriptionError(const QString& message, const QString& error)
{
    try {
        log(QStringLiteral("SUBSCRIPTION ERROR => ") + message + QStringLiteral(" | ") + error);
    } catch (const std::exception& failure) { // the console line is enough: sync still brings the data
        log(QStringLiteral("SUB_ERR_DYNAMIC_ERROR => ") + QString::fromUtf8(failure.what()));
    }
}

void RealtimeService::_scheduleReconnect(qint64 tenantId)
{
    // After five scheduled attempts the timer is not started again. The count returns to 0 through
    // disconnect() or a retry that connects.
    if (m_reconnectAttempts >= kMaxReconnectAttempts) {
        log(QStringLiteral("RECONNECT_MAX_ATTEMPTS_REACHED"));
        return;
    }
    const int done = m_reconnectAttempts++;
    // The count before the increment is the exponent: 0 gives 1000 ms, 1 gives 2000 ms and 4 gives
    // 16000 ms.
    const std::chrono::milliseconds delay(1000LL << done);
    log(QStringLiteral("RECONNECT_SCHEDULED: attempt %1 after %2ms").arg(done + 1).arg(delay.count()));
    m_reconnectTenantId = tenantId;
    m_reconnectTimer.start(delay);
}

QCoro::Task<> RealtimeService::reconnectNow(qint64 tenantId)
{
    // The client may have connected since the timer was set, and a new init() would close that
    // connection first.
    if (m_client.state() == QLatin1String(RealtimeClient::kConnected))
        co_return;
    const auto& session = SessionManager::currentSession();
    // The token comes from the current session, not from the failed attempt, so one renewed in the
    // meantime is used. It is copied because the session can change during the await. Without a
    // session the retries end here.
    const QString token = session ? session->token : QString();
    if (token.isEmpty()) {
        log(QStringLiteral("RECONNECT_NO_TOKEN"));
        co_return;
    }
    QPointer self(this);
    std::exception_ptr failure;
    try {
        // An ordinary connection failure is handled inside init(), which schedules the next retry
        // itself and returns normally. The catch covers only what escapes it, so one failure is
        // not scheduled twice.
        co_await init(tenantId, token);
    } catch (...) { // told below on the console, then retried
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("RECONNECT_FAILED: ") + exceptionMessage(failure));
        _scheduleReconnect(tenantId);
        co_return;
    }
    // init() also returns normally after a failure, so the flag decides: the count goes back to 0
    // only on a real connection, and otherwise the delays keep growing.
    if (m_connected)
        m_reconnectAttempts = 0;
}
