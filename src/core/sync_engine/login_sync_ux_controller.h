#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

// The sync part of signing in, told to the user through the sync status map:
// a first pull that opens the dashboard after at most kDashboardWait and goes
// on in the background, a full sync after sign-in and a pull on resume. While
// one of them is in flight the others only say that a sync is already running.
class LoginSyncUxController {
public:
    static constexpr std::chrono::milliseconds kDashboardWait{4'000};

    LoginSyncUxController() = delete;

    // Writes {status, message, reason, timestamp} followed by `extra` as the
    // whole sync status, and logs it as "LOGIN_SYNC_UX_STATE". Never throws.
    static void markState(const QString& status, const QString& message, const QString& reason,
                          const Json& extra = Json::object());
    // The bootstrap's result when it ends within kDashboardWait, else
    // {"ok": true, "message": "dashboard_before_full_pull", "background": true,
    // "elapsed_ms"} while it goes on. Never throws.
    static QCoro::Task<Json> bootstrapFastThenBackground();
    // Both return at once; the work runs in the background.
    static void runPostLoginBackgroundSync();
    static void runResumePullInBackground(QString reason);

    static bool isBootstrapping();
    static bool isBackgroundSyncRunning();
};
