#pragma once

#include "core/realtime/realtime_client.h"
#include "core/realtime/realtime_settings.h"
#include "core/utils/clock_timer.h"
#include "core/utils/json.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// The tenant's realtime channels: connects to the channel service, subscribes
// the stock, dashboard and sync channels (authorised by the back office) and
// puts every accepted channel event on the notification bus. Every line it
// prints starts with "RealtimeService: ". No failure leaves it.
class RealtimeService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeService)

public:
    static constexpr int kMaxReconnectAttempts = 5;
    static constexpr int kMaxProcessedBatches = 1000;
    // How long `init` waits for the connection before it counts as failed.
    static constexpr std::chrono::milliseconds kConnectTimeout{15'000};
    static constexpr std::chrono::milliseconds kAuthTimeout{15'000};
    // An answer of the authorisation endpoint is printed up to this length.
    static constexpr qsizetype kMaxLoggedBodyChars = 400;

    RealtimeService();
    ~RealtimeService() override;
    static RealtimeService& instance();

    // Connects the tenant's channels with the session token. Never throws: a
    // failure is printed and retried later (after 1, 2, 4, 8 and 16 s). Waits
    // at most kConnectTimeout for the connection (plus the time to close a
    // previous one). Without an application key it only prints that the
    // channel is off.
    QCoro::Task<> init(qint64 tenantId, QString token);

    // Closes the connection, cancels a pending retry and forgets the tenant,
    // the token and the batches seen.
    void disconnect();

    bool isConnected() const { return m_connected; }
    bool isInitialising() const { return m_initialising; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    const RealtimeClient& client() const { return m_client; }

    // Reached through the client's callbacks; public for the tests.
    QCoro::Task<std::optional<Json>> _onAuthorizer(QString channelName, QString socketId);
    void _handleEvent(const RealtimeClient::Event& event);
    void _onConnectionStateChange(const QString& current, const QString& previous);
    void _onError(const QString& message, std::optional<int> code, const QString& error);
    void _onSubscriptionError(const QString& message, const QString& error);

private:
    static void log(const QString& message);
    void subscribeChannels(qint64 tenantId);
    void handleRawEvent(const RealtimeClient::Event& event);
    void _scheduleReconnect(qint64 tenantId);
    QCoro::Task<> reconnectNow(qint64 tenantId);

    const RealtimeSettings m_settings;
    RealtimeClient m_client;
    bool m_connected = false;
    bool m_initialising = false;
    std::optional<qint64> m_tenantId;
    std::optional<QString> m_token;
    QSet<QString> m_processedBatches;
    int m_reconnectAttempts = 0;
    // Bumped by every disconnect, so an `init` or a retry begun before it stops.
    quint64 m_generation = 0;
    ClockTimer m_reconnectTimer;
    qint64 m_reconnectTenantId = 0;
};
