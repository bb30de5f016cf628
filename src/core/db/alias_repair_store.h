#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

// The row reads and writes of the UUID alias repairs. A repair scans rows
// without a lock, then rewrites each row it would change in a transaction of
// its own that reads the row again: a local write made between the scan and
// the rewrite is rewritten too, never overwritten by the scanned copy.
class AliasRepairStore {
public:
    // Changes a payload in place; true when it changed anything.
    using PayloadRewrite = std::function<bool(Json& payload)>;
    // Changes a queue item's payload and its `depends_on` column value (text or
    // null) in place; true when it changed either.
    using QueueRewrite = std::function<bool(Json& payload, Json& dependsOn)>;

    // What becomes of a rewritten record's `sync_status`.
    enum class StatusRule {
        // "synced" (any case) stays "synced", anything else becomes "pending".
        SyncedStaysElsePending,
        // Only "waiting_dependency" becomes "pending".
        WaitingDependencyToPending,
    };

    struct QueueItem {
        std::string id;
        Json payload;
        Json dependsOn;
        std::string type;
    };

    // Rewrites the current payload of the `local_entities` row of `resource`
    // with that `id`. When `rewrite` changes it: `payload`, `sync_status` by the
    // rule and `updated_at` (local time). True when the row was written; false
    // when it is gone, its payload is not a map, or nothing changed. Database
    // errors reach the caller.
    static QCoro::Task<bool> rewriteEntity(QString resource, QString id, PayloadRewrite rewrite, StatusRule rule);

    // The queue items in one of `statuses` (and of one of `types` when not
    // empty, of none of `exceptTypes`), in row order, their payloads decoded
    // (none stored reads as {}); items whose payload is not a JSON object are
    // left out. A failing query reaches the caller.
    static QCoro::Task<std::vector<QueueItem>> queueItems(QStringList statuses, QStringList types = {},
                                                          QStringList exceptTypes = {});

    // Rewrites the queue item with that id while it is still in one of
    // `statuses`. When `rewrite` changes it: `payload`, `depends_on`, `status`
    // "pending", `last_error` null and `updated_at` (local time); retry columns
    // stay. True when the item was written. Database errors reach the caller.
    static QCoro::Task<bool> rewriteQueueItem(QString id, QStringList statuses, QueueRewrite rewrite);

    // A whole pass over the `local_entities` rows of `resources`: each row
    // whose scanned payload `rewrite` changes is rewritten by rewriteEntity.
    // A row whose rewrite fails is logged under `failureEvent` and left; a
    // failing scan reaches the caller. Returns how many rows were written.
    static QCoro::Task<qint64> rewriteEntities(QStringList resources, PayloadRewrite rewrite, StatusRule rule,
                                               const char* failureEvent);

    // The same pass over the queue items of queueItems(statuses, types,
    // exceptTypes), each rewritten by rewriteQueueItem.
    static QCoro::Task<qint64> rewriteQueue(QStringList statuses, QStringList types, QueueRewrite rewrite,
                                            const char* failureEvent, QStringList exceptTypes = {});
};
