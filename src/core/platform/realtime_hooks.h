#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// Where start-up reaches the two realtime parts: the handler that listens to
// the notification bus and the tenant's realtime channel. Each registers its
// start here when it is created; a start nobody registered has nothing to run.
class RealtimeHooks {
public:
    using HandlerStart = std::function<QCoro::Task<>()>;
    using ChannelStart = std::function<QCoro::Task<>(qint64 tenantId, QString token)>;

    RealtimeHooks() = delete;

    static void setNotificationHandlerStart(HandlerStart start);
    static void setChannelStart(ChannelStart start);
    static bool hasNotificationHandler();
    static bool hasChannel();

    // The registered start; its error reaches the caller.
    static QCoro::Task<> startNotificationHandler();
    static QCoro::Task<> startChannel(qint64 tenantId, QString token);
};
