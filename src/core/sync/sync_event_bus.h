#pragma once

#include "core/sync/sync_event.h"

#include <QObject>

// The process-wide broadcast of sync events. Delivery is asynchronous (after
// the publishing step, in publishing order) and nothing is kept for listeners
// that subscribe later.
class SyncEventBus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncEventBus)

public:
    SyncEventBus() = default;
    static SyncEventBus& instance();

    static void publish(SyncEvent event);
    static void emitError(const QString& message, Json details = Json::object());

signals:
    void eventPublished(const SyncEvent& event);
};
