/*
 * Plays the server side of a Pusher-style WebSocket protocol on the loopback interface. A new
 * connection gets a socket id and a greeting; each frame it sends is recorded first, then pings
 * are answered and subscriptions accepted or refused by recomputing their signature.
 * `m_connections` holds the open sockets, oldest first, and loses an entry on disconnect, while
 * the recorded frames, targets and channel lists stay. Everything is driven by Qt signals, so the
 * event loop must run before a test can see the effect of what a client did.
 */
#include "support/fake_realtime_server.h"

#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QWebSocket>

#include <algorithm>

FakeRealtimeServer::FakeRealtimeServer(quint16 port)
    : m_server(QStringLiteral("fake-realtime"), QWebSocketServer::NonSecureMode)
{
    m_server.listen(QHostAddress::LocalHost, port);
    connect(&m_server, &QWebSocketServer::newConnection, this, &FakeRealtimeServer::onNewConnection);
}

FakeRealtimeServer::~FakeRealtimeServer()
{
    for (const Connection& connection : m_connections) {
        // `abort` can emit `disconnected` at once, and that handler erases from `m_connections`;
        // cutting the signals first keeps this loop's iterator valid.
        QObject::disconnect(connection.socket, nullptr, this, nullptr);
        connection.socket->abort();
        connection.socket->deleteLater();
    }
    m_server.close();
}

QString FakeRealtimeServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

quint16 FakeRealtimeServer::port() const
{
    return m_server.serverPort();
}

std::string FakeRealtimeServer::sign(const std::string& socketId, const std::string& channel)
{
    // The socket id is part of the signed text, so a signature made for one connection is refused
    // on another, as after a reconnect.
    const QByteArray text = QByteArray::fromStdString(socketId + ":" + channel);
    const QByteArray mac = QMessageAuthenticationCode::hash(text, QByteArray(kSecret), QCryptographicHash::Sha256);
    return std::string(kKey) + ":" + mac.toHex().toStdString();
}

std::vector<FakeRealtimeServer::Frame> FakeRealtimeServer::framesNamed(const std::string& event, const QString& socketId) const
{
    std::vector<Frame> matching;
    for (const Frame& frame : m_frames) {
        if (frame.frame.value("event", "") == event && (socketId.isEmpty() || frame.socketId == socketId))
            matching.push_back(frame);
    }
    return matching;
}

std::vector<QString> FakeRealtimeServer::subscribedChannels(const QString& socketId) const
{
    std::vector<QString> channels;
    // Reads `m_accepted` and not the open connections, so the channels of a socket that has since
    // closed can still be asked for.
    for (const auto& [socket, channel] : m_accepted) {
        if (socket == socketId)
            channels.push_back(channel);
    }
    return channels;
}

void FakeRealtimeServer::onNewConnection()
{
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        // The counter starts at 1, so the first connection is 1001.7001 and the second 1002.7002.
        const QString socketId = QStringLiteral("%1.%2").arg(1000 + m_nextSocket).arg(7000 + m_nextSocket);
        ++m_nextSocket;
        m_connections.push_back(Connection{socket, socketId, {}});
        m_targets.push_back(socket->requestUrl().path() + QStringLiteral("?") + socket->requestUrl().query());
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) { onFrame(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                    [socket](const Connection& c) { return c.socket == socket; }),
                m_connections.end());
            // The socket is still emitting `disconnected` here, so it must not be deleted on the
            // spot.
            socket->deleteLater();
        });
        // A silent server still keeps the connection and handles its frames; only the greeting and
        // the entry in `m_socketIds` are left out.
        if (m_silent)
            continue;
        m_socketIds.push_back(socketId);
        const Json data{{"socket_id", toStd(socketId)}, {"activity_timeout", m_activityTimeout}};
        // `data` travels as JSON text inside the JSON frame, so the receiver has to parse it a
        // second time.
        sendTo(socket, Json{{"event", "pusher:connection_established"}, {"data", data.dump()}});
    }
}

void FakeRealtimeServer::onFrame(QWebSocket* socket, const QString& text)
{
    Connection* connection = find(socket);
    if (connection == nullptr)
        return;
    const Json frame = parseJsonLenient(toStd(text));
    // Recorded before the event is looked at, so unanswered pings and unknown events can be
    // inspected too.
    m_frames.push_back(Frame{connection->socketId, frame});
    const std::string event = frame.value("event", "");
    if (event == "pusher:ping") {
        if (m_answerPings)
            sendTo(socket, Json{{"event", "pusher:pong"}, {"data", Json::object()}});
        return;
    }
    if (event != "pusher:subscribe")
        return;
    const Json data = frame.value("data", Json::object());
    const std::string channel = data.value("channel", "");
    // A missing `auth` reads as empty text, which cannot match because every signature starts with
    // the key. A refusal leaves the connection open.
    if (data.value("auth", "") == sign(toStd(connection->socketId), channel)) {
        connection->channels.push_back(toQt(channel));
        m_accepted.emplace_back(connection->socketId, toQt(channel));
        sendTo(socket, Json{{"event", "pusher_internal:subscription_succeeded"}, {"channel", channel}, {"data", "{}"}});
        return;
    }
    m_refused.push_back(toQt(channel));
    const Json error{{"type", "AuthError"}, {"error", "Invalid signature"}, {"status", 401}};
    sendTo(socket, Json{{"event", "pusher:subscription_error"}, {"channel", channel}, {"data", error.dump()}});
}

FakeRealtimeServer::Connection* FakeRealtimeServer::find(QWebSocket* socket)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
        [socket](const Connection& c) { return c.socket == socket; });
    // The pointer leads into the vector, so it holds only until a connection is added or removed.
    return it == m_connections.end() ? nullptr : &*it;
}

void FakeRealtimeServer::sendTo(QWebSocket* socket, const Json& frame)
{
    socket->sendTextMessage(toQt(frame.dump()));
}

void FakeRealtimeServer::pushEvent(const QString& channel, const std::string& event, const Json& data)
{
    pushFrame(toQt(Json{{"event", event}, {"channel", toStd(channel)}, {"data", data}}.dump()));
}

void FakeRealtimeServer::pushFrame(const QString& text)
{
    // New connections are appended, so the last entry is the newest; with none open the frame is
    // dropped silently.
    if (!m_connections.empty())
        m_connections.back().socket->sendTextMessage(text);
}

void FakeRealtimeServer::ping()
{
    // Unlike `pushFrame`, this reaches every open connection.
    for (const Connection& connection : m_connections)
        sendTo(connection.socket, Json{{"event", "pusher:ping"}, {"data", Json::object()}});
}

void FakeRealtimeServer::dropAll()
{
    // Loops over a copy, because `abort` can run the `disconnected` handler, which erases from
    // `m_connections` during the loop.
    const std::vector<Connection> connections = m_connections;
    for (const Connection& connection : connections)
        connection.socket->abort();
}

void FakeRealtimeServer::closeAll(int code, const QString& reason)
{
    // Copied for the same reason as in `dropAll`. Unlike `abort`, `close` sends a close frame, so
    // the client receives the code and reason.
    const std::vector<Connection> connections = m_connections;
    for (const Connection& connection : connections)
        connection.socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}
