#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>

// The manual "sync now": a forced full run of the engine for a signed-in user.
class SyncManager {
public:
    SyncManager() = delete;

    // {"ok", "sent", "message", ...}: "guest_mode" for a guest, "not_logged"
    // without a token, else the engine's run result. Never throws.
    static QCoro::Task<Json> syncPending();
};
