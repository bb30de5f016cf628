/*
 * Posts each event to the event loop of the thread the bus lives in, which later emits
 * eventPublished there; without a running loop nothing is delivered.
 */
#include "core/sync/sync_event_bus.h"

#include "core/utils/singleton_registry.h"

SyncEventBus& SyncEventBus::instance()
{
    return processInstance<SyncEventBus>();
}

void SyncEventBus::publish(SyncEvent event)
{
    SyncEventBus* bus = &instance();
    // Queued so that listeners never run inside the publisher's step.
    QMetaObject::invokeMethod(
        bus, [bus, event = std::move(event)] { emit bus->eventPublished(event); }, Qt::QueuedConnection);
}

void SyncEventBus::emitError(const QString& message, Json details)
{
    publish(SyncEvent::error(message, std::move(details)));
}
