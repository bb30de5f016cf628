/*
 * Carries out one sync run from end to end: session gates, queue repairs, a push of due items, a
 * pull, a second push for what is due afterwards, then one status and one JSON result. start()
 * lets a single run through at a time and turns an exception from _run() into an error result,
 * while requests that arrive meanwhile are folded into one follow-up. _run() may turn a pull-only
 * request into a full one when it finds work to push. _endRun() has to follow each run, because it
 * clears the running flag and schedules the follow-up.
 */
#include "core/sync_engine/sync_engine.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/network/network_service.h"
#include "core/notifications/native_notification_service.h"
#include "core/notifications/notification_service.h"
#include "core/notifications/tiravend_notification_coordinator.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_notifier.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync/sync_transaction_state_service.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "core/values/sync_time.h"

#include <QDebug>

#include <stdexcept>

namespace {

const QString kLastLocalSyncKey = QStringLiteral("last_local_sync_at");

std::string runTimestamp()
{
    return toStd(SyncTime::nowLocalIso());
}

// Takes the record by value so the timestamp can be added without touching the caller's copy.
// Ordinary progress events go through logFailure() too, not just errors.
void logRunEvent(Json record)
{
    record["timestamp"] = runTimestamp();
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
}

void printRunLine(const QString& line)
{
    qInfo().noquote() << line;
}

void writeStatus(Json status)
{
    runBestEffort("SYNC_STATUS_WRITE_FAILED", [&status] { SyncStatusHolder::instance().setValue(std::move(status)); });
}

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An integer value unchanged; anything else read leniently (absent = 0).
qint64 countOf(const Json& map, const char* key)
{
    // A non-object counts as 0 as well, so a failed or empty answer can be summed without a check
    // at the call site.
    if (!map.is_object() || !map.contains(key))
        return 0;
    const Json& value = map.at(key);
    return value.is_number_integer() ? value.get<qint64>() : safeInt(value);
}

// The text a failed pull reports: its message, else its HTTP status.
std::string pullError(const Json& pull)
{
    // An empty message is passed over: {"message": "", "statusCode": 503} is reported as "HTTP
    // 503". Without any of the three fields the text is "HTTP 0".
    if (pull.contains("message") && pull.at("message").is_string() && !pull.at("message").get<std::string>().empty())
        return pull.at("message").get<std::string>();
    if (pull.contains("error") && pull.at("error").is_string())
        return pull.at("error").get<std::string>();
    return "HTTP " + std::to_string(countOf(pull, "statusCode"));
}

std::string pushError(const Json& push)
{
    if (push.contains("message") && push.at("message").is_string())
        return push.at("message").get<std::string>();
    return "push_failed";
}

QCoro::Task<> refreshCounts()
{
    // The function object is a named local, so it lives in this coroutine's frame until the await
    // below has ended.
    const std::function<QCoro::Task<>()> refresh = [] { return SyncCountsNotifier::instance().refresh(); };
    co_await runBestEffortAsync("SYNC_COUNTS_REFRESH_FAILED", refresh);
}

bool okOf(const Json& map)
{
    // A non-object or an answer without "ok" counts as failed.
    return map.is_object() && map.value("ok", false) == true;
}

} // namespace

// Asks for one item, which is enough to tell whether there is work. A failing probe answers false:
// the run then skips its push and a pull-only request stays pull-only.
QCoro::Task<bool> SyncEngine::_hasDueItem()
{
    try {
        const auto items = co_await LocalDatabase::instance().syncQueue().getPendingSyncItems(1);
        co_return !items.empty();
    } catch (...) {
        logSwallowedFailure("SYNC_DUE_PROBE_FAILED", toStd(currentExceptionMessage()).c_str());
        co_return false;
    }
}

QCoro::Task<Json> SyncEngine::start(bool force, bool pullOnly, QString reason)
{
    // 1. Enabled gate: a disabled engine answers at once and touches nothing.
    if (!m_enabled && !force)
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "disabled"}};
    // Force does more than pass the gate: the engine stays enabled after this run until stop()
    // clears the flag, so later unforced requests pass too.
    if (force)
        m_enabled = true;

    // 2. Single flight: tested and set with no await in between.
    if (m_isRunning) {
        // The caller is not made to wait for the current run. It gets ok with sent 0, and
        // _endRun() schedules one follow-up however many requests came in.
        m_followUpRequested = true;
        // The follow-up stays pull-only as long as the requests merged into it are pull-only. From
        // the reset value true, a pull-only request gives true, a full one then gives false, and
        // later pull-only requests cannot bring it back to true.
        m_followUpPullOnly = m_followUpPullOnly && pullOnly;
        writeStatus({{"status", "syncBackground"},
                     {"message", "Synchronisation deja en cours..."},
                     {"reason", toStd(reason)}});
        logRunEvent({{"event", "SYNC_ALREADY_RUNNING"}, {"reason", toStd(reason)}, {"pull_only", pullOnly}});
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "already_running_follow_up_scheduled"}, {"background", true}};
    }
    // From here on the flag is given back by _endRun() alone, so an exception from _run() must not
    // leave this method before that call.
    m_isRunning = true;

    Json result;
    // C++ does not allow co_await inside a catch handler, so the text is kept here and the awaited
    // notifications are sent after the try block.
    std::optional<std::string> failure;
    try {
        result = co_await _run(pullOnly, reason);
    } catch (...) { // reported just below
        failure = toStd(currentExceptionMessage());
    }
    if (failure) {
        const std::string error = *failure;
        writeStatus({{"status", "error"}, {"error", error}});
        printRunLine(QStringLiteral("SYNC_ERROR: ") + toQt(error));
        // The in-app and the desktop notice are separate best-effort steps, so that trouble with
        // one does not take the other with it.
        const std::function<QCoro::Task<>()> notifyInApp = []() -> QCoro::Task<> {
            NotificationInput input{
                .title = QStringLiteral("Erreur de synchronisation"),
                .body = QStringLiteral("Une erreur est survenue lors de la synchronisation. Veuillez reessayer."),
                .type = QStringLiteral("error")};
            co_await NotificationService::instance().push(std::move(input));
        };
        co_await runBestEffortAsync("SYNC_ERROR_NOTIFICATION_FAILED", notifyInApp);
        const QString errorText = toQt(error);
        // The coroutine reads errorText from the closure, not from a copy in its own frame. The
        // closure must therefore outlive the task, which it does as a local awaited below.
        const std::function<QCoro::Task<>()> notifyDesktop = [errorText]() -> QCoro::Task<> {
            co_await NativeNotificationService::instance().showSyncError(errorText);
        };
        co_await runBestEffortAsync("SYNC_ERROR_NATIVE_NOTIFICATION_FAILED", notifyDesktop);
        result = Json{{"ok", false}, {"sent", 0}, {"message", "exception"}, {"body", error}};
    }
    // Awaited on success and on failure, before the result is returned: a caller that starts a new
    // run on receiving the result finds the running flag cleared.
    co_await _endRun();
    co_return result;
}

// Closes a run that start() let through. The counts are refreshed while m_isRunning is still set,
// so a request arriving during that await is still recorded as a follow-up.
QCoro::Task<> SyncEngine::_endRun()
{
    co_await refreshCounts();
    SyncTransactionStateService::instance().notifySyncFinish();
    // The follow-up flags are copied and reset and the running flag cleared with no await in
    // between. An await here could let a request set the flags after they were read, and the reset
    // would lose it.
    const bool followUp = m_followUpRequested;
    const bool followUpPullOnly = m_followUpPullOnly;
    m_followUpRequested = false;
    // True is the neutral start for the && in start(); with false the next follow-up could never
    // be pull-only.
    m_followUpPullOnly = true;
    m_isRunning = false;
    // stop() may have been called during the run. The follow-up is forced, and a forced start
    // would switch the engine on again, so the flag is tested here before scheduling.
    if (followUp && m_enabled)
        scheduleSync(kFollowUpDelay, true, followUpPullOnly,
                     followUpPullOnly ? QStringLiteral("follow_up_pull") : QStringLiteral("follow_up_full_sync"));
}

// The body of a run. pullOnly and reason are this coroutine's own copies and are rewritten when
// the run is promoted, so later statuses and log lines show what was really done, not what was
// asked. Exceptions that are not caught here go to start().
QCoro::Task<Json> SyncEngine::_run(bool pullOnly, QString reason)
{
    printRunLine(QStringLiteral("SYNC_START reason=%1 pullOnly=%2").arg(reason, flagText(pullOnly)));
    // Paired with notifySyncFinish() in _endRun(), which the early returns below reach as well.
    SyncTransactionStateService::instance().notifySyncStart();
    co_await refreshCounts();
    writeStatus({{"status", "running"}, {"reason", toStd(reason)}, {"pullOnly", pullOnly}});

    // Session gates. Each early end leaves the banner idle, never "running".
    if (SessionManager::isGuest() || !SessionManager::isLoggedIn()) {
        writeStatus({{"status", "idle"}});
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "skipped_guest_or_not_logged"}};
    }
    // Signed in, but without a core session there is no exchange. This counts as a skip, not an
    // error, so ok stays true; the log line records why.
    if (!SessionManager::isCoreAuthenticated()) {
        const auto& session = SessionManager::currentSession();
        logRunEvent({{"event", "SYNC_SKIPPED_LOCAL_ACCOUNT_NOT_CORE_LINKED"},
                  {"reason", toStd(reason)},
                  {"token_is_local", SessionManager::isLocalOnlySession()},
                  {"tenant_present", session && !session->tenantId.trimmed().isEmpty()}});
        writeStatus({{"status", "idle"}});
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "skipped_local_account_not_core_linked"}};
    }
    // Being offline gives ok false, unlike the two skips above, yet the status goes to idle and
    // not to error.
    if (!co_await NetworkService::instance().isOnline()) {
        printRunLine(QStringLiteral("SYNC_OFFLINE: online required for push/pull"));
        writeStatus({{"status", "idle"}});
        co_return Json{{"ok", false}, {"sent", 0}, {"message", "offline"}};
    }

    // Queue repairs; a failing repair is logged and the run goes on unpromoted.
    try {
        LocalDatabase& db = LocalDatabase::instance();
        // For a reason that contains "depense" the age threshold is zero instead of
        // kStaleProcessingThreshold, so such a run does not wait for the usual age before
        // releasing items of the two types below.
        const bool expenseReason = reason.contains(QStringLiteral("depense"));
        const QStringList expenseTypes{QStringLiteral("depense"), QStringLiteral("depense_category")};
        const auto threshold = expenseReason ? std::chrono::milliseconds(0) : kStaleProcessingThreshold;
        const Json releasedAnswer = co_await db.syncQueue().releaseStaleProcessingSyncItems(threshold, expenseTypes);
        // A missing counter reads as 0 and so cannot promote the run.
        const qint64 released = safeInt(releasedAnswer.value("released", Json(0)));
        const Json repairedAnswer = co_await db.repairs().repairMissingSyncItemsForPendingEntities();
        const qint64 repaired = safeInt(repairedAnswer.value("repaired", Json(0)));
        // Taken after both repairs, so the log shows the queue as the push is about to find it.
        const Json snapshot = co_await db.syncQueue().debugSyncQueueSnapshot();
        logRunEvent({{"event", "SYNC_QUEUE_STATE_BEFORE_RUN"},
                  {"reason", toStd(reason)},
                  {"pull_only", pullOnly},
                  {"released_processing", released},
                  {"repaired_missing", repaired},
                  {"snapshot", snapshot}});
        // Repaired items need a push, so a pull-only run becomes a full one. With released 2 and
        // repaired 1 the reason names the released items, as that count is tested first.
        if (pullOnly && (released > 0 || repaired > 0)) {
            reason = released > 0 ? QStringLiteral("released_processing_promoted_to_full_sync")
                                  : QStringLiteral("repaired_missing_queue_promoted_to_full_sync");
            pullOnly = false;
        }
    } catch (...) { // the run's log records it
        logRunEvent({{"event", "SYNC_QUEUE_REPAIR_BEFORE_RUN_FAILED"}, {"error", toStd(currentExceptionMessage())}});
    }

    // Starts as ok, because a run that had nothing to push must not be taken for a failed push
    // further down. It is built after the repairs so that its message matches the promoted mode.
    Json push{{"ok", true}, {"sent", 0}, {"message", pullOnly ? "pull_only" : "no_pending_items"}};
    Json pull{{"ok", false}, {"pulled_count", 0}};
    bool pullFailed = false;

    // Probed after the repairs, so items they put back in the queue are seen. It also promotes a
    // pull-only run when the repair step failed or changed nothing.
    const bool due = co_await _hasDueItem();
    if (pullOnly && due) {
        reason = QStringLiteral("pull_promoted_to_full_sync_pending_work");
        logRunEvent({{"event", "SYNC_PULL_PROMOTED_TO_PUSH_FIRST"}, {"reason", toStd(reason)}});
        pullOnly = false;
    }
    // Local work goes out before the pull. A failure that _runPushCycles() returns is kept in push
    // and the run goes on; one that it throws ends the run in start().
    if (!pullOnly && due) {
        printRunLine(QStringLiteral("SYNC_PUSH_PRE_PULL_START reason=") + reason);
        logRunEvent({{"event", "SYNC_PUSH_PRE_PULL_START"}, {"reason", toStd(reason)}});
        push = co_await _runPushCycles(reason + QStringLiteral("_pre_pull"));
    }

    // The pull runs whatever the push returned.
    printRunLine(QStringLiteral("SYNC_PULL_START reason=") + reason);
    logRunEvent({{"event", "SYNC_PULL_START"}, {"reason", toStd(reason)}, {"pull_only", pullOnly}});
    // An exception from the pull is turned into a failure answer here, so the second push and the
    // final report still take place.
    try {
        pull = co_await _pullChanges();
        logRunEvent({{"event", "SYNC_PULL_SUCCESS"}, {"pulled_count", countOf(pull, "pulled_count")}});
        pullFailed = !okOf(pull);
    } catch (...) { // the run's log records it
        const std::string error = toStd(currentExceptionMessage());
        logRunEvent({{"event", "SYNC_PULL_FAILED"}, {"error", error}});
        pull = Json{{"ok", false}, {"pulled_count", 0}, {"message", error}};
        pullFailed = true;
    }

    // Looks again for work that is due after the pull, whether left over or new. This also happens
    // after a failed pull, but not in a run that is still pull-only.
    if (!pullOnly && co_await _hasDueItem()) {
        printRunLine(QStringLiteral("SYNC_PUSH_POST_PULL_START reason=") + reason);
        logRunEvent({{"event", "SYNC_PUSH_POST_PULL_START"}, {"reason", toStd(reason)}});
        const Json postPull = co_await _runPushCycles(reason + QStringLiteral("_post_pull"));
        // The second push supplies the base fields and decides ok, while sent covers both: 3
        // before the pull and 2 after it give 5. The two answers are kept whole beside the totals.
        Json combined = postPull.is_object() ? postPull : Json::object();
        combined["ok"] = okOf(postPull);
        combined["sent"] = countOf(push, "sent") + countOf(postPull, "sent");
        combined["pre_pull"] = push;
        combined["post_pull"] = postPull;
        push = std::move(combined);
    }

    const qint64 sent = countOf(push, "sent");
    const qint64 pulled = countOf(pull, "pulled_count");

    PreferencesStore& preferences = PreferencesStore::instance();
    // Failures are looked at when nothing moved in either direction. Once something was sent or
    // pulled, the run is judged by what remains in the queue.
    if (sent == 0 && pulled == 0) {
        // A failed exchange is not "nothing to do": the user must see it.
        if (pullFailed || !okOf(push)) {
            // When both directions failed, the pull's error is the one reported.
            const bool isPull = pullFailed;
            const std::string error = isPull ? pullError(pull) : pushError(push);
            writeStatus({{"status", "error"}, {"error", error}});
            printRunLine(QStringLiteral("SYNC_FAILED: ") + toQt(error));
            co_return Json{{"ok", false},          {"sent", 0},     {"message", isPull ? "pull_failed" : "push_failed"},
                           {"pulled", 0},          {"push", push},  {"pull", pull}};
        }
        const QString now = SyncTime::nowLocalIso();
        runBestEffort("SYNC_LAST_LOCAL_SYNC_WRITE_FAILED",
                      [&preferences, &now] { preferences.setString(kLastLocalSyncKey, now); });
        writeStatus({{"status", "idle"}});
        printRunLine(QStringLiteral("SYNC_NO_CHANGES: nothing pushed, nothing pulled"));
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "no_changes_throttled"},
                       {"pulled", 0}, {"push", push}, {"pull", pull}};
    }

    Json counts = Json::object();
    try {
        counts = co_await LocalDatabase::instance().syncQueue().getSyncQueueCounts();
    } catch (...) {
        logSwallowedFailure("SYNC_QUEUE_COUNTS_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    // Adds up the states that still need attention: pending 1, waiting_dependency 2 and failed 1
    // give 4. A state missing from the counts adds 0. Items in failed_final count too, so they
    // keep a full run at "partial".
    qint64 remaining = 0;
    for (const char* key : {"pending", "syncing", "waiting_dependency", "failed", "failed_final"})
        remaining += countOf(counts, key);

    // A run that stayed pull-only gets its own word whatever remains, since it did not try to
    // empty the queue. The event name below is chosen by the same tests.
    const char* word = pullOnly ? "pull_success" : (remaining == 0 ? "success" : "partial");
    writeStatus({{"status", word},
                 {"pushed", sent},
                 {"pulled", pulled},
                 {"remaining", remaining},
                 {"reason", toStd(reason)},
                 {"pullOnly", pullOnly}});
    printRunLine(QStringLiteral("SYNC_SUCCESS: pushed %1 pulled %2 remaining=%3 pullOnly=%4")
              .arg(sent)
              .arg(pulled)
              .arg(remaining)
              .arg(flagText(pullOnly)));
    const char* event = pullOnly ? "SYNC_PULL_ONLY_SUCCESS" : (remaining == 0 ? "SYNC_FULL_SUCCESS" : "SYNC_FULL_PARTIAL");
    logRunEvent({{"event", event},
              {"pushed", sent},
              {"pulled", pulled},
              {"remaining", remaining},
              {"queue_counts", counts},
              {"reason", toStd(reason)},
              {"pull_only", pullOnly}});

    // The partial notice needs both halves: with nothing sent, or nothing left, there is no such
    // notice.
    if (sent > 0 && remaining > 0) {
        const std::function<QCoro::Task<>()> notice = [remaining]() -> QCoro::Task<> {
            co_await TiravendNotificationCoordinator::instance().syncPartial(remaining);
        };
        co_await runBestEffortAsync("SYNC_PARTIAL_NOTICE_FAILED", notice);
    }
    // Here ok follows the queue: sent 3, pulled 10 and remaining 2 give ok false with
    // "partial_sync", although the exchange itself took place.
    co_return Json{{"ok", remaining == 0},  {"sent", sent},       {"pulled", pulled},
                   {"remaining", remaining}, {"queue_counts", counts}, {"push", push},
                   {"pull", pull},          {"message", remaining == 0 ? "ok" : "partial_sync"}};
}
