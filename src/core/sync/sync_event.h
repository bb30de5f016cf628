#pragma once

#include "core/utils/json.h"

#include <QString>

// One notice of the push cycle: "sync_item_start", "sync_item_success" or "error".
struct SyncEvent {
    QString type;
    Json data = Json::object();

    // An "error" event with data {"message", "details"}.
    static SyncEvent error(const QString& message, Json details);
};
