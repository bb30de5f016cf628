/*
 * Runs the sync requests around sign-in and resume as background tasks and turns their outcome
 * into status maps and log lines. Two process-wide flags, one for the bootstrap and one shared by
 * the other two runs, are set before a task starts and cleared when it ends, and the entry points
 * consult them to refuse overlapping work. The bootstrap also races a timer: its caller resumes on
 * whichever ends first, and the background task still publishes the final state if the timer won.
 */
#include "core/sync_engine/login_sync_ux_controller.h"

#include "core/db/async_completion.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/sync/background_task_guard.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/clock.h"
#include "core/utils/clock_timer.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <memory>
#include <optional>

namespace {

const QString kBootstrapReason = QStringLiteral("login_success_background_bootstrap");
const QString kPostLoginReason = QStringLiteral("login_success_background_sync");
const QString kAlreadyRunning = QStringLiteral("Synchronisation deja en cours...");
const QString kRunning = QStringLiteral("Synchronisation en cours...");
const QString kDone = QStringLiteral("Donnees actualisees.");
const QString kPullFailed = QStringLiteral("Certaines donnees nont pas pu etre recuperees.");
const QString kSyncFailed = QStringLiteral("Certaines donnees nont pas pu etre synchronisees.");

// Shared by the static methods through one process-wide instance, since the controller itself
// cannot be instantiated.
struct Flags {
    bool isBootstrapping = false;
    bool isBackgroundSyncRunning = false;
};

Flags& flags()
{
    return processInstance<Flags>();
}

void logRecord(Json record)
{
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
}

qint64 elapsedSince(qint64 startMs)
{
    return Clock::instance().monotonicMs() - startMs;
}

bool isOk(const Json& result)
{
    // A result that is no map, or has no "ok", counts as failed.
    return result.is_object() && result.value("ok", false) == true;
}

std::string errorOf(const Json& result)
{
    const Json message = result.is_object() ? result.value("message", Json()) : Json();
    return message.is_string() ? message.get<std::string>() : std::string("unknown");
}

// The bootstrap racing the dashboard's wait: whichever ends first completes `done`.
struct BootstrapRace {
    AsyncCompletion done;
    // Stays empty until the bootstrap has ended, which is how the waiting caller tells a result
    // from a timeout.
    std::optional<Json> result;
    ClockTimer timer;
};

} // namespace

bool LoginSyncUxController::isBootstrapping()
{
    return flags().isBootstrapping;
}

bool LoginSyncUxController::isBackgroundSyncRunning()
{
    return flags().isBackgroundSyncRunning;
}

void LoginSyncUxController::markState(const QString& status, const QString& message, const QString& reason,
                                      const Json& extra)
{
    Json state{{"status", toStd(status)},
               {"message", toStd(message)},
               {"reason", toStd(reason)},
               {"timestamp", toStd(SyncTime::nowLocalIso())}};
    if (extra.is_object()) {
        // Copied last, so an extra entry named like one of the four standard keys replaces it.
        for (const auto& [key, value] : extra.items())
            state[key] = value;
    }
    Json logged{{"event", "LOGIN_SYNC_UX_STATE"}};
    for (const auto& [key, value] : state.items())
        logged[key] = value;
    // Status and log are written in separate guarded steps, so a failure while storing the status
    // does not keep the line out of the log.
    runBestEffort("LOGIN_SYNC_UX_STATE_WRITE_FAILED", [&state] { SyncStatusHolder::instance().setValue(state); });
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&logged] { SyncFileLogger::logFailure(logged); });
}

QCoro::Task<Json> LoginSyncUxController::bootstrapFastThenBackground()
{
    if (flags().isBootstrapping) {
        markState(QStringLiteral("syncBackground"), kAlreadyRunning,
                  QStringLiteral("login_success_background_bootstrap_already_running"));
        // Reports ok because the run in flight carries on; "background" tells the caller that no
        // pulled result comes with this answer.
        co_return Json{{"ok", true}, {"message", "already_running"}, {"background", true}};
    }
    // Set before the first suspension, so a second call made while this one waits takes the branch
    // above.
    flags().isBootstrapping = true;
    const qint64 startMs = Clock::instance().monotonicMs();
    markState(QStringLiteral("syncChecking"), QStringLiteral("Verification du compte..."), kBootstrapReason);

    // Owned jointly by this coroutine and the background task. After a timeout this coroutine
    // returns while the task still needs the timer and the completion, so neither may live on the
    // coroutine's own frame.
    auto race = std::make_shared<BootstrapRace>();
    // Captures a raw pointer because the connection belongs to the timer inside the race: a shared
    // pointer here would make the race keep itself alive.
    QObject::connect(&race->timer, &ClockTimer::timeout, &race->timer, [raw = race.get()] {
        if (!raw->done.isDone())
            raw->done.complete();
    });
    race->timer.start(kDashboardWait);

    BackgroundTaskGuard::run(QStringLiteral("login_sync.bootstrap"), [race, startMs]() -> QCoro::Task<> {
        Json result;
        std::optional<std::string> failure;
        try {
            result = co_await SyncRequests::bootstrap();
        } catch (...) { // the state below carries the error
            failure = toStd(currentExceptionMessage());
        }
        const qint64 elapsed = elapsedSince(startMs);
        if (failure || !isOk(result)) {
            // Any failed bootstrap is told as a failure, whatever its code.
            const std::string error = failure ? *failure : errorOf(result);
            markState(QStringLiteral("syncFailed"), kPullFailed, kBootstrapReason,
                      Json{{"elapsed_ms", elapsed}, {"error", error}});
            logRecord({{"event", "SYNC_ERROR"}, {"reason", toStd(kBootstrapReason)}, {"elapsed_ms", elapsed}, {"error", error}});
            if (failure)
                result = Json{{"ok", false}, {"message", "exception"}, {"error", error}};
        } else {
            qint64 pulled = 0;
            // "pulled_count" wins over "pulled" when both are present: 5 and 9 give 5. With
            // neither, the count stays 0.
            if (result.contains("pulled_count"))
                pulled = safeInt(result.at("pulled_count"));
            else if (result.contains("pulled"))
                pulled = safeInt(result.at("pulled"));
            // Any one of the three signs is enough. A missing "has_changes" defaults to true, so
            // its absence alone does not announce that nothing changed.
            const bool noChanges = result.value("no_changes", false) == true || result.value("has_changes", true) == false
                                   || result.value("message", "") == "already_up_to_date";
            markState(noChanges ? QStringLiteral("syncNoChanges") : QStringLiteral("syncDone"),
                      noChanges ? QStringLiteral("Vos donnees sont deja a jour.") : kDone, kBootstrapReason,
                      Json{{"pulled", pulled}, {"elapsed_ms", elapsed}});
            logRecord({{"event", "SYNC_PULL_DONE"},
                       {"reason", toStd(kBootstrapReason)},
                       {"pulled", pulled},
                       {"no_changes", noChanges},
                       {"elapsed_ms", elapsed}});
        }
        // The flag is cleared and the result stored before `done` completes: the resumed caller
        // decides by `race->result`, and whoever it starts next must not be refused as already
        // running.
        flags().isBootstrapping = false;
        race->result = result;
        race->timer.stop();
        // After a timeout the completion is already done, and it must not be completed twice.
        if (!race->done.isDone())
            race->done.complete();
    });

    co_await race->done.wait();
    if (race->result)
        co_return Json(*race->result);

    // The timer won. The flag stays set and the background task later replaces this status with
    // its own final one.
    const qint64 elapsed = elapsedSince(startMs);
    markState(QStringLiteral("syncBackground"), kRunning,
              QStringLiteral("login_success_background_bootstrap_dashboard_before_full_pull"),
              Json{{"elapsed_ms", elapsed}});
    logRecord({{"event", "DASHBOARD_OPENED_BEFORE_FULL_PULL"},
               {"reason", toStd(kBootstrapReason)},
               {"elapsed_ms", elapsed}});
    co_return Json{{"ok", true}, {"message", "dashboard_before_full_pull"}, {"background", true}, {"elapsed_ms", elapsed}};
}

void LoginSyncUxController::runPostLoginBackgroundSync()
{
    // Either flag refuses the run, so a post-login sync does not overlap a bootstrap or a resume
    // pull. Nothing is queued for later: the caller must ask again.
    if (flags().isBackgroundSyncRunning || flags().isBootstrapping) {
        markState(QStringLiteral("syncBackground"), kAlreadyRunning,
                  QStringLiteral("login_success_background_sync_already_running"));
        return;
    }
    flags().isBackgroundSyncRunning = true;
    markState(QStringLiteral("syncBackground"), kRunning, kPostLoginReason);
    BackgroundTaskGuard::run(QStringLiteral("login_sync_post_login.") + kPostLoginReason, []() -> QCoro::Task<> {
        const qint64 startMs = Clock::instance().monotonicMs();
        std::optional<std::string> failure;
        try {
            // The two requests run one after the other. A manual sync that returns a failure does
            // not stop the full one, but its error is the one reported; a manual sync that throws
            // skips the full one.
            const Json manual = co_await SyncRequests::manualSync();
            const Json full = co_await SyncRequests::start(true, false, kPostLoginReason);
            if (!isOk(manual))
                failure = errorOf(manual);
            else if (!isOk(full))
                failure = errorOf(full);
        } catch (...) { // the state below carries the error
            failure = toStd(currentExceptionMessage());
        }
        if (failure)
            markState(QStringLiteral("syncFailed"), kSyncFailed, kPostLoginReason, Json{{"error", *failure}});
        else
            markState(QStringLiteral("syncDone"), kDone, kPostLoginReason, Json{{"elapsed_ms", elapsedSince(startMs)}});
        // Reached after success and failure alike, because the handler above absorbs exceptions.
        // Left set, the flag would refuse later post-login and resume runs.
        flags().isBackgroundSyncRunning = false;
    });
}

void LoginSyncUxController::runResumePullInBackground(QString reason)
{
    if (flags().isBackgroundSyncRunning || flags().isBootstrapping) {
        // The suffix separates a refusal from a real run in the status and the log: "resume" is
        // reported as "resume_already_running".
        markState(QStringLiteral("syncBackground"), kAlreadyRunning, reason + QStringLiteral("_already_running"));
        return;
    }
    // The same flag as the post-login sync uses, so these two exclude each other.
    flags().isBackgroundSyncRunning = true;
    markState(QStringLiteral("syncBackground"), kRunning, reason);
    BackgroundTaskGuard::run(QStringLiteral("login_sync_resume_pull.") + reason, [reason]() -> QCoro::Task<> {
        const qint64 startMs = Clock::instance().monotonicMs();
        std::optional<std::string> failure;
        try {
            const Json result = co_await SyncRequests::start(true, true, reason);
            if (!isOk(result))
                failure = errorOf(result);
        } catch (...) { // the state below carries the error
            failure = toStd(currentExceptionMessage());
        }
        if (failure)
            markState(QStringLiteral("syncFailed"), kPullFailed, reason, Json{{"error", *failure}});
        else
            markState(QStringLiteral("syncDone"), kDone, reason, Json{{"elapsed_ms", elapsedSince(startMs)}});
        flags().isBackgroundSyncRunning = false;
    });
}
