#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <optional>

// One not-yet-synced queue item of the no-user file (guest work), with the
// resource and payload of its record, carried across the switch to an
// account's file by the sign-in screens.
struct GuestPendingItem {
    QString id; // the sync id; "" when the row had none
    QString type;
    QString action;
    QString localId;
    QString entityUuid;
    QString status = QStringLiteral("pending");
    Json dependsOn;                  // as stored: JSON text of a list of sync ids, or null
    Json payload = Json::object();   // the queued payload; always a map
    std::optional<QString> resource; // of the record row; none when the guest file has no such row
    Json entityPayload;              // the record's payload as a map; null when missing or unreadable

    // From a `sync_queue` row and the `local_entities` row whose id is its
    // `local_id` (none when missing or unreadable).
    static GuestPendingItem fromRows(const Json& queueRow, const std::optional<Json>& entityRow);

    // What the import writes in the account's file.
    // The resource of the record's row; else the one its type is filed under; "unknown" without a type.
    QString importResource() const;
    // The record's payload, else the queued one, else an empty map.
    Json importPayload() const;
    // The non-empty sync ids of `dependsOn` (its JSON text or a list); none when unreadable.
    QStringList dependencies() const;
};
