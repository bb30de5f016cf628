#pragma once

#include "core/utils/clock_timer.h"
#include "core/utils/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A client of the channel service's socket protocol (version 7) on one
// QWebSocket: it connects, keeps the connection alive with pings, authorises
// and subscribes private channels, and hands each frame to one callback.
// After a drop it reconnects with back-off and subscribes every channel again
// on the new socket, once per channel per socket. UI thread only.
class RealtimeClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeClient)

public:
    static constexpr auto kConnecting = "CONNECTING";
    static constexpr auto kConnected = "CONNECTED";
    static constexpr auto kDisconnecting = "DISCONNECTING";
    static constexpr auto kDisconnected = "DISCONNECTED";
    static constexpr auto kReconnecting = "RECONNECTING";

    // The server may ask for less, never for more, and never for so little that
    // pings would flood the connection.
    static constexpr std::chrono::milliseconds kMinActivityTimeout{5'000};
    static constexpr std::chrono::milliseconds kMaxActivityTimeout{120'000};
    static constexpr std::chrono::milliseconds kPongTimeout{30'000};
    // Each attempt of a reconnection must be established within this.
    static constexpr std::chrono::milliseconds kAttemptTimeout{20'000};
    static constexpr std::chrono::milliseconds kFirstBackoff{1'000};
    static constexpr std::chrono::milliseconds kMaxBackoff{16'000};
    static constexpr qsizetype kMaxFrameBytes = 1024 * 1024;

    struct Event {
        QString channel; // empty for frames of the connection itself
        QString name;
        Json data;       // as received: usually JSON text, sometimes an object
    };
    // The authorisation of one private channel for one socket: a JSON object
    // with a text `auth` (and an optional `channel_data`), or nothing when refused.
    using Authorizer = std::function<QCoro::Task<std::optional<Json>>(QString channel, QString socketId)>;
    struct Callbacks {
        std::function<void(const QString& current, const QString& previous)> onStateChange;
        std::function<void(const QString& message, std::optional<int> code, const QString& error)> onError;
        // Frames that no channel callback receives.
        std::function<void(const Event&)> onEvent;
        std::function<void(const QString& message, const QString& error)> onSubscriptionError;
    };
    struct ChannelCallbacks {
        std::function<void(const Event&)> onEvent;
        std::function<void(const Json& data)> onSubscribed;
    };

    RealtimeClient();
    ~RealtimeClient() override;

    // Replaces the address, the authoriser and the callbacks; the current
    // connection, if any, is left as it is.
    void configure(QUrl socketUrl, Authorizer authorizer, Callbacks callbacks);

    // Registers a channel; on a connected socket it is authorised and
    // subscribed at once, otherwise when the socket is established. A channel
    // already subscribed (or on its way) on this socket keeps its subscription
    // and takes the new callbacks.
    void subscribe(const QString& channel, ChannelCallbacks callbacks);

    // Opens the connection unless one is open or opening, and waits until it is
    // established. True when connected; false when it failed, was closed, or
    // was not established within `limit` (the attempt is then given up).
    QCoro::Task<bool> connectToServer(std::chrono::milliseconds limit);

    // Closes the connection, stops every pending retry and forgets the channels.
    void disconnect();

    QString state() const { return m_state; }
    QString socketId() const { return m_socketId; }
    std::chrono::milliseconds activityTimeout() const { return m_activityTimeout; }

signals:
    // An attempt that connectToServer() waits for has ended, either way.
    void attemptSettled();

private:
    enum class Subscription { Pending, Authorising, Sent, Subscribed, Refused };
    struct Channel {
        QString name;
        ChannelCallbacks callbacks;
        Subscription status = Subscription::Pending;
    };

    void setState(const QString& state);
    void openSocket();
    void dropSocket();
    void onTextMessage(const QString& text);
    void onSocketClosed(quint64 serial);
    void onEstablished(const Json& data);
    void onActivityTimeout();
    void send(const Json& frame);
    void settleAttempt();
    Channel* findChannel(const QString& name);
    QCoro::Task<> runSubscriptions();

    QUrl m_url;
    Authorizer m_authorizer;
    Callbacks m_callbacks;
    std::vector<Channel> m_channels;

    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> m_socket;
    quint64 m_socketSerial = 0;
    quint64 m_subscribingSerial = 0;
    bool m_established = false;  // the current socket got its socket id
    bool m_keepReconnecting = false;
    int m_retries = 0;
    QString m_state = QString::fromLatin1(kDisconnected);
    QString m_socketId;
    std::chrono::milliseconds m_activityTimeout = kMaxActivityTimeout;

    ClockTimer m_attemptLimit;
    ClockTimer m_retryTimer;
    ClockTimer m_activityTimer;
    ClockTimer m_pongTimer;
};
