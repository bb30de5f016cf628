/*
 * Keeps one websocket that speaks the Pusher protocol, subscribes the registered channels on it
 * and hands incoming events to callbacks. connectToServer opens the socket, but only the server's
 * connection_established frame makes the client connected and starts runSubscriptions. Each socket
 * gets a serial, and signals that carry an older one are ignored. Losses noticed by signals or
 * timers meet in onSocketClosed, which gives up or schedules a retry. Callbacks run in the middle
 * of this work and may call back in, so code that follows them must check the state again.
 */
#include "core/realtime/realtime_client.h"

#include "core/logging/outside_json.h"
#include "core/utils/async_task.h"

#include <QCoro/QCoroSignal>
#include <QDebug>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// Deletion is deferred because this can run inside one of the socket's own signals, where deleting
// the sender at once would break the emission.
void closeLater(QWebSocket* socket)
{
    if (socket == nullptr)
        return;
    socket->abort();
    socket->deleteLater();
}

// Frame data usually arrives as JSON text; text that is not JSON stays text.
Json decodeData(const Json& data)
{
    if (!data.is_string())
        return data;
    Json decoded = parseOutsideJson(data.get_ref<const std::string&>(), "realtime_data");
    return decoded.is_discarded() ? data : decoded;
}

// A missing key, a value of another type and a map that is no object all give an empty string, so
// callers need only test isEmpty().
QString textField(const Json& map, const char* key)
{
    if (!map.is_object())
        return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQt(it->get<std::string>()) : QString();
}

// A callback's failure must not stop the reading of later frames.
template <typename Call>
void guarded(const char* what, Call&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        qWarning().noquote() << "RealtimeClient:" << what << "callback failed:" << error.what();
    } catch (...) {
        qWarning().noquote() << "RealtimeClient:" << what << "callback failed";
    }
}

} // namespace

RealtimeClient::RealtimeClient()
    : m_socket(nullptr, &closeLater)
{
    // A socket may open and still never be established. Past the limit it counts as closed, so
    // giving up or retrying takes the same path as a real loss.
    connect(&m_attemptLimit, &ClockTimer::timeout, this, [this] {
        if (m_socket && !m_established)
            onSocketClosed(m_socketSerial);
    });
    connect(&m_retryTimer, &ClockTimer::timeout, this, [this] {
        if (m_state == QLatin1String(kReconnecting))
            openSocket();
    });
    connect(&m_activityTimer, &ClockTimer::timeout, this, &RealtimeClient::onActivityTimeout);
    connect(&m_pongTimer, &ClockTimer::timeout, this, [this] {
        qInfo().noquote() << "RealtimeClient: no pong within the limit, reconnecting";
        if (m_socket)
            onSocketClosed(m_socketSerial);
    });
}

RealtimeClient::~RealtimeClient()
{
    // Closing the socket reports its end; by then the timers are gone.
    if (QWebSocket* socket = m_socket.release()) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        closeLater(socket);
    }
}

void RealtimeClient::configure(QUrl socketUrl, Authorizer authorizer, Callbacks callbacks)
{
    m_url = std::move(socketUrl);
    m_authorizer = std::move(authorizer);
    m_callbacks = std::move(callbacks);
}

void RealtimeClient::subscribe(const QString& channel, ChannelCallbacks callbacks)
{
    // A known channel keeps its status and only swaps its callbacks, so it is not subscribed twice
    // on one socket. A new one stays Pending until a runner takes it, which onEstablished starts
    // if there is no connection yet.
    if (Channel* known = findChannel(channel))
        known->callbacks = std::move(callbacks);
    else
        m_channels.push_back(Channel{channel, std::move(callbacks), Subscription::Pending});
    if (m_established)
        launchDetached(runSubscriptions());
}

QCoro::Task<bool> RealtimeClient::connectToServer(std::chrono::milliseconds limit)
{
    if (m_state == QLatin1String(kConnected))
        co_return true;
    if (!m_url.isValid())
        co_return false;
    if (m_state == QLatin1String(kDisconnected)) {
        setState(QString::fromLatin1(kConnecting));
        openSocket();
    } else if (m_state == QLatin1String(kReconnecting) && m_retryTimer.isActive()) {
        // A caller asking now does not sit out the backoff: the waiting retry is made at once.
        m_retryTimer.stop();
        openSocket();
    }
    // Comes after openSocket, which has started this timer with kAttemptTimeout, so the caller's
    // limit replaces it. It also restarts the limit of an attempt already under way.
    m_attemptLimit.start(limit);

    // The client may be destroyed while this coroutine is suspended; self shows that before any
    // member is read again.
    QPointer self(this);
    // A settlement queued by an earlier attempt may arrive first: wait on
    // while this attempt is still under way.
    do {
        co_await qCoro(this, &RealtimeClient::attemptSettled);
        if (!self)
            co_return false;
    } while (m_state == QLatin1String(kConnecting));
    co_return m_state == QLatin1String(kConnected);
}

// Forgets the channels as well, so they have to be subscribed again for a later connection. It
// also ends a wait between retries, when there is no socket but the state is still reconnecting.
void RealtimeClient::disconnect()
{
    m_keepReconnecting = false;
    m_retryTimer.stop();
    m_channels.clear();
    if (m_state == QLatin1String(kDisconnected) && !m_socket)
        return;
    setState(QString::fromLatin1(kDisconnecting));
    m_activityTimer.stop();
    m_pongTimer.stop();
    m_attemptLimit.stop();
    // The signals are cut first, so the end of this socket cannot reach onSocketClosed. Unlike
    // abort(), close() starts the closing handshake with the server.
    if (QWebSocket* socket = m_socket.release()) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->close();
        socket->deleteLater();
    }
    m_established = false;
    m_socketId.clear();
    setState(QString::fromLatin1(kDisconnected));
    settleAttempt();
}

void RealtimeClient::setState(const QString& state)
{
    if (state == m_state)
        return;
    // m_state changes before the callback runs, so a callback that calls disconnect() or
    // connectToServer() works from the new state.
    const QString previous = std::exchange(m_state, state);
    if (m_callbacks.onStateChange)
        guarded("state", [&] { m_callbacks.onStateChange(state, previous); });
}

void RealtimeClient::openSocket()
{
    dropSocket();
    // The lambdas below keep this number, so a signal from a socket that has since been replaced
    // no longer matches and changes nothing.
    const quint64 serial = ++m_socketSerial;
    m_established = false;
    m_socketId.clear();
    m_socket.reset(new QWebSocket());
    // Frames past the limit are dropped below; far larger ones end the connection here.
    m_socket->setMaxAllowedIncomingMessageSize(4 * kMaxFrameBytes);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, [this, serial](const QString& text) {
        if (serial == m_socketSerial)
            onTextMessage(text);
    });
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this, serial] { onSocketClosed(serial); });
    connect(m_socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, serial](QAbstractSocket::SocketError) {
        if (serial != m_socketSerial || !m_socket)
            return;
        if (m_callbacks.onError) {
            // Taken before the callback, which may drop the socket by calling disconnect().
            const QString message = m_socket->errorString();
            guarded("error", [&] { m_callbacks.onError(message, std::nullopt, QStringLiteral("SOCKET_ERROR")); });
        }
        onSocketClosed(serial);
    });
    m_attemptLimit.start(kAttemptTimeout);
    m_socket->open(m_url);
}

void RealtimeClient::dropSocket()
{
    m_activityTimer.stop();
    m_pongTimer.stop();
    m_attemptLimit.stop();
    // release() empties m_socket before the abort and the signals are cut, so closing cannot lead
    // back into onSocketClosed.
    if (QWebSocket* socket = m_socket.release()) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        closeLater(socket);
    }
    m_established = false;
}

// One loss can be reported twice, as an error and then as disconnected. The first call drops the
// socket, and the second finds none and returns.
void RealtimeClient::onSocketClosed(quint64 serial)
{
    if (serial != m_socketSerial || !m_socket)
        return;
    // Read before dropSocket takes the socket away, since the code decides between giving up, an
    // immediate retry and a backoff.
    const int code = m_socket->closeCode();
    dropSocket();
    if (m_state == QLatin1String(kDisconnecting) || m_state == QLatin1String(kDisconnected))
        return;
    // A first connection that fails is the caller's to retry; codes 4000-4099 say never retry.
    if (!m_keepReconnecting || (code >= 4000 && code <= 4099)) {
        m_keepReconnecting = false;
        m_socketId.clear();
        setState(QString::fromLatin1(kDisconnected));
        settleAttempt();
        return;
    }
    // Nothing is settled on this path: a waiting connectToServer goes on waiting until a retry
    // connects or the client ends up disconnected.
    setState(QString::fromLatin1(kReconnecting));
    if (code >= 4200 && code <= 4299) {
        m_retryTimer.start(std::chrono::milliseconds(0));
        return;
    }
    // The wait doubles with each failure: the first three use factors 1, 2 and 4. The exponent
    // stops at 10, a factor of 1024, so the shift cannot overflow however long the server stays
    // away, and kMaxBackoff caps the result. onEstablished sets the count back to 0.
    const int doublings = std::min(m_retries++, 10);
    m_retryTimer.start(std::min<std::chrono::milliseconds>(kFirstBackoff * (1 << doublings), kMaxBackoff));
}

void RealtimeClient::onTextMessage(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxFrameBytes) {
        qWarning().noquote() << "RealtimeClient: frame of" << bytes.size() << "bytes dropped";
        return;
    }
    // Each frame within the size limit, not only a pong, proves the connection alive and puts off
    // the next ping.
    m_pongTimer.stop();
    m_activityTimer.start(m_activityTimeout);

    const Json frame = parseOutsideJson(std::string_view(bytes.constData(), std::size_t(bytes.size())), "realtime_frame");
    if (!frame.is_object())
        return;
    const Json data = frame.contains("data") ? frame["data"] : Json();
    const Event event{textField(frame, "channel"), textField(frame, "event"), data};
    const quint64 serial = m_socketSerial;

    if (event.name == QLatin1String("pusher:connection_established")) {
        onEstablished(decodeData(data));
    } else if (event.name == QLatin1String("pusher:ping")) {
        send(Json{{"event", "pusher:pong"}, {"data", Json::object()}});
    } else if (event.name == QLatin1String("pusher:error")) {
        const Json details = decodeData(data);
        std::optional<int> code;
        if (details.is_object() && details.contains("code") && details["code"].is_number_integer())
            code = details["code"].get<int>();
        if (m_callbacks.onError)
            guarded("error", [&] { m_callbacks.onError(textField(details, "message"), code, QString()); });
    } else if (event.name == QLatin1String("pusher_internal:subscription_succeeded")) {
        Channel* channel = findChannel(event.channel);
        if (channel == nullptr)
            return;
        channel->status = Subscription::Subscribed;
        // Copied out of the channel because the callback may call disconnect(), which clears
        // m_channels and would destroy the function while it runs.
        if (const auto onSubscribed = channel->callbacks.onSubscribed)
            guarded("subscribed", [&] { onSubscribed(decodeData(data)); });
        return;
    } else if (event.name == QLatin1String("pusher:subscription_error")) {
        Channel* channel = findChannel(event.channel);
        if (channel != nullptr)
            channel->status = Subscription::Refused;
        const Json details = decodeData(data);
        // The data may be plain text or an object; an object gives its "type" as the message and
        // its "error" as the detail.
        const QString message = details.is_string() ? toQt(details.get<std::string>()) : textField(details, "type");
        if (m_callbacks.onSubscriptionError)
            guarded("subscription error", [&] { m_callbacks.onSubscriptionError(message, textField(details, "error")); });
        return;
    } else if (!event.channel.isEmpty()) {
        // Only a channel subscribed on this socket hears its events.
        const Channel* channel = findChannel(event.channel);
        // Sent is enough, so an event that overtakes the server's confirmation is still heard; a
        // Pending, Authorising or Refused channel hears nothing.
        if (channel == nullptr
            || (channel->status != Subscription::Sent && channel->status != Subscription::Subscribed))
            return;
        if (const auto onEvent = channel->callbacks.onEvent)
            guarded("event", [&] { onEvent(event); });
        return;
    }
    // A callback above may have closed this socket.
    if (serial == m_socketSerial && m_callbacks.onEvent)
        guarded("event", [&] { m_callbacks.onEvent(event); });
}

void RealtimeClient::onEstablished(const Json& data)
{
    const QString socketId = textField(data, "socket_id");
    // Authorising a channel needs the socket id, so a frame without one leaves the attempt running
    // until its limit. A repeated frame must not reset channels already subscribed.
    if (socketId.isEmpty() || m_established)
        return;
    // A socket id was found, so data is known to be an object and can be searched by key.
    if (data.contains("activity_timeout") && data["activity_timeout"].is_number() && data["activity_timeout"].get<double>() > 0) {
        // Clamped as seconds first: a huge number would overflow once in milliseconds.
        const double seconds = std::clamp(data["activity_timeout"].get<double>(), 0.0, 1e6);
        // For example, 30 seconds become 30000 ms, which the next line holds between
        // kMinActivityTimeout and kMaxActivityTimeout.
        const auto asked = std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
        m_activityTimeout = std::clamp(asked, kMinActivityTimeout, kMaxActivityTimeout);
    }
    m_socketId = socketId;
    m_established = true;
    m_keepReconnecting = true;
    m_retries = 0;
    m_attemptLimit.stop();
    m_activityTimer.start(m_activityTimeout);
    // Subscriptions belong to one socket, so a new one starts them all over, including those
    // refused before.
    for (Channel& channel : m_channels)
        channel.status = Subscription::Pending;
    setState(QString::fromLatin1(kConnected));
    settleAttempt();
    // The state callback may have called disconnect(), which leaves nothing to subscribe on.
    if (m_established)
        launchDetached(runSubscriptions());
}

void RealtimeClient::onActivityTimeout()
{
    if (!m_established)
        return;
    // The connection has been quiet for the whole activity time, so the server is asked for a sign
    // of life; without a frame before kPongTimeout, the pong timer treats the socket as lost.
    send(Json{{"event", "pusher:ping"}, {"data", Json::object()}});
    m_pongTimer.start(kPongTimeout);
}

void RealtimeClient::send(const Json& frame)
{
    if (m_socket)
        m_socket->sendTextMessage(toQt(frame.dump()));
}

// Called on connecting and on ending disconnected. Since delivery waits for the event loop,
// connectToServer reaches its co_await even when an attempt is settled inside openSocket.
void RealtimeClient::settleAttempt()
{
    // Queued, so a waiter never resumes inside the code that changed the state.
    QMetaObject::invokeMethod(this, [this] { emit attemptSettled(); }, Qt::QueuedConnection);
}

RealtimeClient::Channel* RealtimeClient::findChannel(const QString& name)
{
    const auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const Channel& c) { return c.name == name; });
    return it == m_channels.end() ? nullptr : &*it;
}

QCoro::Task<> RealtimeClient::runSubscriptions()
{
    // One runner per socket authorises its channels one after the other, so
    // the subscriptions go out in the order the channels were registered.
    if (m_subscribingSerial == m_socketSerial)
        co_return;
    const quint64 serial = m_socketSerial;
    // Marks this socket as having a runner. A subscribe() made meanwhile starts no second one,
    // because the loop searches from the beginning each time and finds the new Pending channel.
    m_subscribingSerial = serial;
    QPointer self(this);

    while (true) {
        const auto next = std::find_if(m_channels.begin(), m_channels.end(),
            [](const Channel& c) { return c.status == Subscription::Pending; });
        if (next == m_channels.end())
            break;
        // The name is copied because m_channels may change during the co_await and leave next
        // dangling; the channel is looked up by name again afterwards.
        const QString name = next->name;
        next->status = Subscription::Authorising;

        // Stays empty when no authoriser is set or it throws, which ends in the same refusal as an
        // unusable answer.
        std::optional<Json> authorisation;
        try {
            // The copy keeps the callable alive while it is suspended, even if configure()
            // installs another.
            const Authorizer authorizer = m_authorizer;
            if (authorizer)
                authorisation = co_await authorizer(name, m_socketId);
        } catch (const std::exception& error) {
            qWarning().noquote() << "RealtimeClient: authoriser failed:" << error.what();
        }
        if (!self || serial != m_socketSerial || !m_established)
            co_return; // a newer socket has its own runner
        Channel* channel = findChannel(name);
        if (channel == nullptr || channel->status != Subscription::Authorising)
            continue;
        const bool usable = authorisation && authorisation->is_object() && authorisation->contains("auth")
            && (*authorisation)["auth"].is_string();
        if (!usable) {
            // One refusal does not stop the channels behind it. This one is not tried again until
            // the next established connection makes it Pending.
            channel->status = Subscription::Refused;
            if (m_callbacks.onSubscriptionError)
                guarded("subscription error",
                    [&] { m_callbacks.onSubscriptionError(QStringLiteral("AUTHORIZATION_FAILED"), name); });
            continue;
        }
        Json subscription{{"channel", toStd(name)}, {"auth", (*authorisation)["auth"]}};
        if (authorisation->contains("channel_data") && (*authorisation)["channel_data"].is_string())
            subscription["channel_data"] = (*authorisation)["channel_data"];
        channel->status = Subscription::Sent;
        send(Json{{"event", "pusher:subscribe"}, {"data", subscription}});
    }
    // Cleared so that a later subscribe() can start a new runner on the same socket; the check
    // leaves the mark of a newer socket's runner alone.
    if (m_subscribingSerial == serial)
        m_subscribingSerial = 0;
}
