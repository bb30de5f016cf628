#pragma once

#include "core/notifications/notification_service.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

// Turns sync results and assistant events into short notices: always an in-app
// record, for some kinds a desktop notification too. Holds no state; every
// operation catches its own failures, so a notice never affects the sync run
// or the conversation that caused it.
class TiravendNotificationCoordinator final {
public:
    static constexpr int kMaxTitleLength = 80;
    static constexpr int kMaxBodyLength = 180;

    TiravendNotificationCoordinator() = default;
    static TiravendNotificationCoordinator& instance();

    // Clips title and body; when both come out empty nothing happens. The
    // desktop notification goes to the assistant channel for categories
    // starting with "ai", to the general one otherwise.
    QCoro::Task<> emitNotice(NotificationInput notice, bool desktop);
    struct Notice {
        NotificationInput input;
        bool desktop = false;
    };
    // The same for several notices, stored with one write of the list.
    QCoro::Task<> emitNotices(std::vector<Notice> notices);

    // After the server acknowledged one queue item (its type and a copy of its payload).
    QCoro::Task<> syncItemSynced(QString entityUuid, QString queueType, Json payload);
    struct SyncedItem {
        QString entityUuid;
        QString queueType;
        Json payload;
    };
    // The same for the items of one push round, in push order.
    QCoro::Task<> syncItemsSynced(std::vector<SyncedItem> items);
    // After a sync run that leaves items pending.
    QCoro::Task<> syncPartial(qint64 remaining);
    QCoro::Task<> aiReply(QString conversationUuid, QString answer);
    // A question stored to be asked when the connection is back.
    QCoro::Task<> aiQueued();
};
