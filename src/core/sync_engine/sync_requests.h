#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

// The one way the rest of the program asks for a sync: a run now (`start`), the
// user's "sync now" (`manualSync`), a debounced run (`scheduleSync`), a pull
// (`schedulePull`, `bootstrap`) and the periodic pull. The engine registers
// its operations here when it is created. Until it has, `start` and
// `bootstrap` answer a failed sync result ({"ok": false, "message":
// kUnavailable}) and the scheduling and periodic-pull calls do nothing: no
// caller is ever told that a sync ran when none did.
class SyncRequests {
public:
    static constexpr const char* kUnavailable = "sync_engine_unavailable";

    using StartStep = std::function<QCoro::Task<Json>(bool force, bool pullOnly, QString reason)>;
    using BootstrapStep = std::function<QCoro::Task<Json>()>;
    using SchedulePullStep = std::function<void(std::chrono::milliseconds delay, QString reason)>;
    using ScheduleSyncStep = std::function<void(QString reason)>;
    // A scheduled run with its own debounce and flags; re-arms the engine's timer.
    struct ScheduleOptions {
        std::chrono::milliseconds debounce{500};
        bool force = false;
        bool pullOnly = false;
    };
    using ScheduleSyncWithStep = std::function<void(ScheduleOptions options, QString reason)>;
    using PeriodicPullStep = std::function<void()>;

    SyncRequests() = delete;

    static void setStart(StartStep step);
    static void setBootstrap(BootstrapStep step);
    static void setSchedulePull(SchedulePullStep step);
    static void setScheduleSync(ScheduleSyncStep step);
    static void setScheduleSyncWith(ScheduleSyncWithStep step);
    static void setStartPeriodicPull(PeriodicPullStep step);
    static void setStopPeriodicPull(PeriodicPullStep step);

    // One sync run; the engine's result map. Errors of the step reach the caller.
    static QCoro::Task<Json> start(bool force = false, bool pullOnly = false, QString reason = QStringLiteral("manual"));
    // The manual "sync now": a forced full run for a signed-in user.
    // {"ok", "sent", "message", ...}: "guest_mode" for a guest, "not_logged"
    // without a token, else the run's result; a failed run comes back as its
    // message. Never throws.
    static QCoro::Task<Json> manualSync();
    // The first pull of a session; the engine's result map. Errors reach the caller.
    static QCoro::Task<Json> bootstrap();
    // Return at once; an error of the registered step reaches the caller.
    static void schedulePull(std::chrono::milliseconds delay, QString reason);
    static void scheduleSync(QString reason);
    // Through the detailed step when one is registered, else through the plain
    // one with the reason alone (the engine's own debounce and flags).
    static void scheduleSync(ScheduleOptions options, QString reason);
    static void startPeriodicPull();
    static void stopPeriodicPull();

    // The answer of `start` and `bootstrap` while no engine is registered.
    static Json unavailableResult();

    // Forgets every registered step.
    static void resetForTesting();
};
