#pragma once

#include "core/utils/async_mutex.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

// One in-app notice as its producer describes it. Named fields, so a title and
// a body can never be swapped: `push({.title = ..., .body = ..., .type = "success"})`.
struct NotificationInput {
    QString title;
    QString body;
    QString type; // "success", "error", "warning", "info" or the caller's own word
    std::optional<QString> category; // the type when absent
    std::optional<QString> actionRoute;
    Json meta = Json::object();
};

// The in-app notifications, newest first, kept as JSON text under the
// preference "notifications", and the id counter "last_notification_id" that
// desktop notifications share. Records every bus event that is not a silent
// technical one. Every read-modify-write of these keys runs under one lock,
// so two notices in flight both end up stored with different ids.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationService)

public:
    // Ids run 1 .. kIdModulus - 1, then 0, 1, ...
    static constexpr qint64 kIdModulus = 2147483647;
    // The newest records kept: each notice rewrites the stored list, so its
    // cost must not grow with the history.
    static constexpr std::size_t kMaxStored = 500;

    NotificationService();
    static NotificationService& instance();

    // Draws and saves the next id; a failed save throws "NOTIFICATIONS_WRITE_FAILED".
    QCoro::Task<qint64> nextNotificationId();

    // Stores the record first in the list, then re-emits it on the bus with
    // `origin` "notification_service". A failed write throws
    // "NOTIFICATIONS_WRITE_FAILED" and nothing is emitted.
    QCoro::Task<> push(NotificationInput input);
    // The same for several notices, in order (the last one newest), with one
    // read and one write of the list and of the id counter.
    QCoro::Task<> pushAll(std::vector<NotificationInput> inputs);

    // The stored records, newest first. A stored list that cannot be read
    // counts as empty (logged once) and is replaced by the next write.
    QCoro::Task<Json> getAll();

    // Drops every record with this id; the list is written back either way.
    QCoro::Task<> remove(qint64 id);

    // Removes the list; the id counter keeps counting.
    QCoro::Task<> clearAll();

private:
    QCoro::Task<> recordBusEvent(Json event);
    Json readList();
    // Stores `list` cut to its kMaxStored newest records.
    void writeList(Json list);
    qint64 drawNextId();
    // The next `count` ids, saved once.
    std::vector<qint64> drawNextIds(std::size_t count);

    AsyncMutex m_lock;
    bool m_unreadableLogged = false;
};
