#pragma once

#include "core/utils/json.h"

#include <QObject>

#include <functional>

// The program-wide channel of notification events (maps with text keys). Every
// listener gets each event once, in the order of emission, only after the
// emitting code has returned to the event loop; a listener that subscribes
// later gets none of the earlier events.
class NotificationBus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationBus)

public:
    NotificationBus();
    static NotificationBus& instance();

    // Never waits for listeners and never fails because of them.
    void emitEvent(const Json& event);

    // Delivery lasts until `context` is destroyed or the connection is dropped.
    // A listener's exception is caught and printed, so it cannot stop the
    // delivery of later events.
    QMetaObject::Connection listen(QObject* context, std::function<void(const Json&)> listener);

signals:
    void eventEmitted(const Json& event);
};
