/*
 * Hands events to listeners through a queued Qt signal, with each listener wrapped so that its
 * exceptions end in a warning.
 */
#include "core/notifications/notification_bus.h"

#include "core/utils/singleton_registry.h"

#include <QDebug>

#include <exception>

NotificationBus::NotificationBus() = default;

NotificationBus& NotificationBus::instance()
{
    return processInstance<NotificationBus>();
}

void NotificationBus::emitEvent(const Json& event)
{
    // Every connection is queued, so this only posts one copy per listener.
    emit eventEmitted(event);
}

QMetaObject::Connection NotificationBus::listen(QObject* context, std::function<void(const Json&)> listener)
{
    // The try block has to sit inside the queued call: an exception leaving a slot would reach
    // Qt's event loop, which does not support that.
    auto guarded = [listener = std::move(listener)](const Json& event) {
        try {
            listener(event);
        } catch (const std::exception& error) {
            qWarning().noquote() << "NOTIFICATION_LISTENER_ERROR:" << error.what();
        } catch (...) {
            qWarning().noquote() << "NOTIFICATION_LISTENER_ERROR: unknown error";
        }
    };
    return connect(this, &NotificationBus::eventEmitted, context, std::move(guarded), Qt::QueuedConnection);
}
