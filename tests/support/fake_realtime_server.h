#pragma once

#include "core/utils/json.h"

#include <QObject>
#include <QString>
#include <QWebSocketServer>

#include <optional>
#include <string>
#include <vector>

class QWebSocket;

// A channel service on 127.0.0.1 (ephemeral port) speaking the socket protocol
// that RealtimeClient uses: it checks every subscription's signature against
// the test secret, answers and sends pings, pushes channel events, drops or
// closes connections, and records every frame it receives. Runs on the test's
// event loop.
class FakeRealtimeServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeRealtimeServer)

public:
    static constexpr auto kKey = "tvrtkeyx";
    static constexpr auto kSecret = "test-realtime-secret";

    struct Frame {
        QString socketId;
        Json frame;
    };

    // Port 0 picks a free one.
    explicit FakeRealtimeServer(quint16 port = 0);
    ~FakeRealtimeServer() override;

    // "ws://127.0.0.1:<port>"
    QString url() const;
    quint16 port() const;

    // "<key>:<hex HMAC-SHA256 of '<socket id>:<channel>'>" with the test secret.
    static std::string sign(const std::string& socketId, const std::string& channel);

    // Settings for connections made from now on.
    void setActivityTimeoutSeconds(int seconds) { m_activityTimeout = seconds; }
    void setSilent(bool silent) { m_silent = silent; }            // no "connection established"
    void setAnswerPings(bool answer) { m_answerPings = answer; }

    // Every path and query that opened a connection, oldest first.
    const std::vector<QString>& requestTargets() const { return m_targets; }
    // Socket ids handed out, oldest first.
    const std::vector<QString>& socketIds() const { return m_socketIds; }
    int openConnections() const { return static_cast<int>(m_connections.size()); }
    const std::vector<Frame>& frames() const { return m_frames; }
    // Received frames of that event, optionally only those of one socket.
    std::vector<Frame> framesNamed(const std::string& event, const QString& socketId = {}) const;
    // Channels whose signature was accepted, per socket id, in order.
    std::vector<QString> subscribedChannels(const QString& socketId) const;
    std::vector<QString> refusedChannels() const { return m_refused; }

    // Sends to the newest connection; `data` is sent as it is (text or object).
    void pushEvent(const QString& channel, const std::string& event, const Json& data);
    void pushFrame(const QString& text);
    void ping();
    void dropAll();
    void closeAll(int code, const QString& reason = {});

private:
    struct Connection {
        QWebSocket* socket;
        QString socketId;
        std::vector<QString> channels;
    };

    void onNewConnection();
    void onFrame(QWebSocket* socket, const QString& text);
    Connection* find(QWebSocket* socket);
    void sendTo(QWebSocket* socket, const Json& frame);

    QWebSocketServer m_server;
    std::vector<Connection> m_connections;
    std::vector<Frame> m_frames;
    std::vector<QString> m_targets;
    std::vector<QString> m_socketIds;
    std::vector<std::pair<QString, QString>> m_accepted;
    std::vector<QString> m_refused;
    int m_activityTimeout = 120;
    bool m_silent = false;
    bool m_answerPings = true;
    int m_nextSocket = 1;
};
