/*
 * Takes a signed-in device out of guest or demo mode and downloads the account's real data. The
 * outer call counts the local rows, runs the recovery and turns any exception into a logged
 * failure with a French message. The recovery goes in a fixed order: check the session, force real
 * mode, read the account status, open the user's database, pull, retry from the start if nothing
 * came, refresh the screens. Success is judged by counting local rows, not by the pull's answer.
 * Side steps such as account status, caches and notifications may fail without stopping it.
 */
#include "services/real_flow_recovery_service.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/network/api_wrapper.h"
#include "core/network/network_service.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/local_runtime_reset_service.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <array>
#include <chrono>
#include <stdexcept>

namespace {

// These flags are written as false rather than removed, so a reader finds an explicit value
// whatever its default.
constexpr std::array kDemoFlagKeys = {"tiravend_sandbox_active", "sandbox_active",     "demo_active",
                                      "is_demo_mode",            "tiravend_demo_mode", "valdrino_demo_mode",
                                      "active_demo_workspace"};
// These texts are removed outright, since they describe a demo that no longer applies.
constexpr std::array kDemoTextKeys = {"tiravend_sandbox_activity_code",
                                      "tiravend_sandbox_activity_label",
                                      "tiravend_sandbox_loaded_at",
                                      "demo_sector",
                                      "demo_session_id",
                                      "active_demo_sector",
                                      "active_demo_session_id"};
constexpr std::array kWorkspaceModeKeys = {"tiravend_workspace_mode", "active_workspace_mode"};

// A preference the recovery depends on could not be written: the recovery stops.
void require(bool written)
{
    // Where the throw ends depends on the caller: from forcing real mode or clearing cursors it
    // fails the whole recovery, while from reading the account status it is only logged.
    if (!written)
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}

// Adds up the counts of _safeCounts, which are all integers: 3 products and 2 clients give 5.
// Callers only ask whether the sum is above zero.
qint64 totalOf(const Json& counts)
{
    qint64 total = 0;
    for (const auto& [resource, count] : counts.items())
        total += count.get<qint64>();
    return total;
}

// A 1 or the text "true" does not count as set; a missing key is false.
bool isFlagSet(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

RealFlowRecoveryService& RealFlowRecoveryService::instance()
{
    return processInstance<RealFlowRecoveryService>();
}

// Lists French, English, singular and plural names side by side, so rows stored under any of these
// spellings make the total non-zero.
const QStringList& RealFlowRecoveryService::countedResources()
{
    static const QStringList resources = {"products", "produits", "product",  "stocks",    "stock_movements",
                                          "clients",  "caisses",  "sales",    "factures",  "payments",
                                          "paiements", "depenses"};
    return resources;
}

const QStringList& RealFlowRecoveryService::pullCursorKeys()
{
    // "last_pull_at" too: the engine sends both cursors, and a retry that kept
    // one would not pull from the start.
    return LocalRuntimeResetService::pullCursorKeys();
}

QCoro::Task<RealFlowRecoveryResult> RealFlowRecoveryService::recoverRealData(bool retryWhenEmpty, QString reason,
                                                                             bool notifyUser)
{
    const QString startedAt = SyncTime::nowLocalIso();
    // Counted before anything is changed, so the logs can set the state before against the state
    // after.
    const Json before = co_await _safeCounts();
    // C++ does not allow co_await inside a catch block, so the exception is kept here and the
    // notification is awaited after the handler.
    std::exception_ptr failure;
    try {
        co_return co_await recover(retryWhenEmpty, reason, notifyUser, before, startedAt);
    } catch (...) { // logged just below
        failure = std::current_exception();
    }
    _log("REAL_FLOW_RECOVERY_FAILED",
         {{"reason", toStd(reason)}, {"error", exceptionMessage(failure).toStdString()}, {"before", before}});
    co_await notify(notifyUser, QStringLiteral("Recuperation impossible"),
                    QStringLiteral("Impossible de recuperer vos donnees pour le moment. Verifiez votre connexion ou "
                                   "contactez lassistance."),
                    QStringLiteral("error"));
    co_return RealFlowRecoveryResult{false, QString::fromLatin1(kFailureMessage)};
}

// Texts and counts are taken by value because the coroutine uses them after suspensions, when a
// caller's references might be gone.
QCoro::Task<RealFlowRecoveryResult> RealFlowRecoveryService::recover(bool retryWhenEmpty, QString reason,
                                                                     bool notifyUser, Json before, QString startedAt)
{
    const std::string why = toStd(reason);
    // Checked before any preference is touched, so a guest or unlinked user keeps the current
    // mode. This exit sends no notification.
    if (!SessionManager::currentSession() || !SessionManager::isCoreAuthenticated()) {
        _log("REAL_FLOW_RECOVERY_SKIPPED",
             {{"reason", why}, {"message", "not_core_linked"}, {"started_at", toStd(startedAt)}});
        co_return RealFlowRecoveryResult{false, QString::fromLatin1(kNotLinkedMessage)};
    }

    // Comes before the pull, and a failed write here ends the recovery; the account status read
    // after it cannot.
    co_await _forceRealMode(reason);
    co_await _refreshAccountStatus(reason);

    // A copy, so that the database opening and the later logs use one session even if the current
    // one changes during an await.
    const UserSession session = *SessionManager::currentSession();
    // A blank user id skips the opening. A failed opening is logged and the recovery goes on with
    // whatever the counts can read.
    if (!session.userId.trimmed().isEmpty()) {
        std::exception_ptr openFailure;
        try {
            co_await LocalDatabase::instance().init(session.userId);
        } catch (...) { // logged just below
            openFailure = std::current_exception();
        }
        if (openFailure)
            _log("REAL_FLOW_DB_INIT_FAILED", {{"reason", why}, {"error", exceptionMessage(openFailure).toStdString()}});
    }

    // Offline, the result is ok when the device already holds rows: 12 rows give true and none
    // gives false, with the same message. The refresh still runs, so existing data shows in real
    // mode.
    if (!co_await NetworkService::instance().isOnline()) {
        co_await _refreshLocalRuntime(reason + QStringLiteral("_offline"));
        const Json counts = co_await _safeCounts();
        co_return RealFlowRecoveryResult{totalOf(counts) > 0, QString::fromLatin1(kOfflineMessage)};
    }

    // Logs whether the ids are present, not the ids themselves.
    _log("REAL_FLOW_PULL_START", {{"reason", why},
                                  {"tenant_present", !session.tenantId.isEmpty()},
                                  {"user_present", !session.userId.isEmpty()},
                                  {"before", before}});
    // The answer is kept for the log alone; the counts decide what happens next.
    Json result = co_await SyncRequests::bootstrap();
    Json counts = co_await _safeCounts();

    // An empty device with a stored cursor would receive only later changes. Removing every cursor
    // makes the second pull start from the beginning. With rows present, or without the caller's
    // consent, the cursors stay.
    if (retryWhenEmpty && totalOf(counts) == 0) {
        auto& prefs = PreferencesStore::instance();
        for (const QString& key : pullCursorKeys())
            require(prefs.remove(key));
        _log("REAL_FLOW_PULL_RETRY_FULL", {{"reason", why}, {"message", "empty_after_first_pull_last_sync_cleared"}});
        result = co_await SyncRequests::bootstrap();
        counts = co_await _safeCounts();
    }

    const QString followUpReason = QString::fromLatin1(kFollowUpReasonPrefix) + reason;
    try {
        // Queues one more pull without waiting for it, so its rows may not be in the counts taken
        // below.
        SyncRequests::schedulePull(std::chrono::milliseconds(0), followUpReason);
    } catch (...) {
        // The follow-up must still happen: a forced pull-only run instead, not awaited.
        std::function<QCoro::Task<>()> pullNow = [followUpReason]() -> QCoro::Task<> {
            // The reason is captured by value because this detached run can outlast the method.
            co_await SyncRequests::start(true, true, followUpReason);
        };
        launchDetached(runBestEffortAsync("REAL_FLOW_FOLLOW_UP_PULL_FAILED", std::move(pullNow)));
    }

    co_await _refreshLocalRuntime(reason);
    // Counted again after the refresh; this total picks both the notification and the returned
    // message.
    const Json after = co_await _safeCounts();
    const qint64 total = totalOf(after);
    _log("REAL_FLOW_PULL_DONE",
         {{"reason", why}, {"sync_result", result}, {"before", before}, {"after", after}, {"total", total}});

    if (total > 0)
        co_await notify(notifyUser, QStringLiteral("Donnees actualisees"),
                        QStringLiteral("Vos donnees reelles ont ete recuperees."), QStringLiteral("success"));
    else
        co_await notify(notifyUser, QStringLiteral("Aucune donnee recuperee"),
                        QStringLiteral("Aucune donnee reelle na ete trouvee pour ce compte pour le moment."),
                        QStringLiteral("warning"));
    // Here ok means that the recovery ran to its end, not that data was found: a total of 0 still
    // returns true, with the nothing-found message. The offline exit differs, since it ties ok to
    // the total.
    co_return RealFlowRecoveryResult{true, QString::fromLatin1(total > 0 ? kRefreshedMessage : kNothingFoundMessage)};
}

// The first failed write throws and leaves the remaining keys as they were. Running it again is
// harmless to the outcome, as each key gets the same fixed value.
QCoro::Task<> RealFlowRecoveryService::_forceRealMode(QString reason)
{
    auto& prefs = PreferencesStore::instance();
    SessionManager::setGuest(false);
    require(prefs.setBool(QStringLiteral("is_guest"), false));
    for (const char* key : kDemoFlagKeys)
        require(prefs.setBool(QString::fromLatin1(key), false));
    for (const char* key : kDemoTextKeys)
        require(prefs.remove(QString::fromLatin1(key)));
    for (const char* key : kWorkspaceModeKeys)
        require(prefs.setString(QString::fromLatin1(key), QStringLiteral("real")));
    _log("REAL_FLOW_MODE_FORCED", {{"reason", toStd(reason)}, {"mode", "real"}});
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

// Shields the recovery from readAccountStatus: whatever it throws, a failed preference write
// included, ends in a log entry.
QCoro::Task<> RealFlowRecoveryService::_refreshAccountStatus(QString reason)
{
    std::exception_ptr failure;
    try {
        co_await readAccountStatus(reason);
    } catch (...) { // logged just below
        failure = std::current_exception();
    }
    if (failure)
        _log("REAL_FLOW_ACCOUNT_STATUS_FAILED",
             {{"reason", toStd(reason)}, {"error", exceptionMessage(failure).toStdString()}});
}

QCoro::Task<> RealFlowRecoveryService::readAccountStatus(QString reason)
{
    // The session's own checks decide about expiry: a 401 here changes nothing.
    // A background read: a failure is logged below, never shown over the screen.
    const auto response = co_await ApiWrapper::get(QString::fromLatin1(kAccountStatusPath), false, false);
    // A missing answer is logged with a null status, which tells it apart from a refusal with a
    // code.
    if (!response || response->statusCode < 200 || response->statusCode > 299) {
        _log("REAL_FLOW_ACCOUNT_STATUS_UNAVAILABLE",
             {{"reason", toStd(reason)}, {"status", response ? Json(response->statusCode) : Json(nullptr)}});
        co_return;
    }
    const Json body = response->json();
    if (!body.is_object())
        co_return;
    // The account fields may sit at the top level, under `data`, or in an `account` map inside
    // either. {"data":{"account":{"email":"x"}}} is unwrapped twice.
    Json data = isAbsent(body, "data") ? body : body.at("data");
    if (!data.is_object())
        co_return;
    // `account` points into `data`, so a separate copy is made before `data` is overwritten.
    if (const auto account = data.find("account"); account != data.end() && account->is_object())
        data = Json(*account);

    const std::optional<std::string> verifiedAt = optionalText(data, {"email_verified_at"});
    const bool hasVerifiedAt = verifiedAt && !QString::fromStdString(*verifiedAt).trimmed().isEmpty();
    // One sign is enough: any of the three flags, or a verification time that is not blank.
    const bool verified =
        isFlagSet(data, "email_verified") || isFlagSet(data, "verified") || isFlagSet(data, "is_verified") || hasVerifiedAt;
    const QString email = toQt(textOr(data, {"email"}));
    const QString name = toQt(textOr(data, {"name"}));

    auto& prefs = PreferencesStore::instance();
    // An empty email or name leaves the stored one untouched, so a partial answer erases nothing.
    if (!email.isEmpty()) {
        require(prefs.setString(QStringLiteral("profile_email"), email));
        require(prefs.setString(QStringLiteral("local_account_email"), email));
    }
    if (!name.isEmpty()) {
        require(prefs.setString(QStringLiteral("profile_name"), name));
        require(prefs.setString(QStringLiteral("local_account_name"), name));
    }
    if (verified) {
        // If a flag says verified but the answer has no time, the device's current time is stored
        // instead.
        const QString stamp = verifiedAt ? toQt(*verifiedAt) : SyncTime::nowLocalIso();
        require(prefs.setString(QStringLiteral("profile_email_verified_at"), stamp));
    }
    _log("REAL_FLOW_ACCOUNT_STATUS_REFRESHED",
         {{"reason", toStd(reason)}, {"verified", verified}, {"email_present", !email.isEmpty()}});
}

// Used after a pull and also offline. Each step has its own guard, so a failing cache hook does
// not prevent the broadcast. The hooks are awaited first and the data-changed signal comes after
// them.
QCoro::Task<> RealFlowRecoveryService::_refreshLocalRuntime(QString reason)
{
    std::function<QCoro::Task<>()> warm = [] { return SessionHooks::run(SessionHooks::Hook::WarmCaches); };
    co_await runBestEffortAsync("REAL_FLOW_WARM_CACHES_FAILED", std::move(warm));

    std::function<QCoro::Task<>()> markDirty = [] {
        return SessionHooks::run(SessionHooks::Hook::MarkStockDirty, QStringLiteral("real_flow_recovery_refresh"));
    };
    co_await runBestEffortAsync("REAL_FLOW_STOCK_DIRTY_FAILED", std::move(markDirty));

    runBestEffort("REAL_FLOW_DATA_CHANGED_FAILED", [] { DataChangedBroadcast::instance().add(); });
    runBestEffort("REAL_FLOW_SYNC_STATUS_FAILED", [&reason] {
        // The reason tells the two uses apart: the offline path passes it with "_offline"
        // appended.
        SyncStatusHolder::instance().setValue({{"status", "real_flow_refreshed"}, {"reason", toStd(reason)}});
    });
}

// Every resource gets an entry, 0 when it cannot be read. A total of 0 can therefore mean empty or
// unreadable, and both lead to the full retry when that is allowed.
QCoro::Task<Json> RealFlowRecoveryService::_safeCounts()
{
    Json counts = Json::object();
    for (const QString& resource : countedResources()) {
        qint64 count = 0;
        try {
            count = static_cast<qint64>(
                (co_await LocalDatabase::instance().entities().getEntitiesByResource(resource)).size());
        } catch (...) {
            // An unreadable resource counts as empty, as the outcome's counts say.
        }
        counts[toStd(resource)] = count;
    }
    co_return counts;
}

// Merges the fields over the event name and sets the timestamp last, so a field named "timestamp"
// would be replaced. Normal steps go through logFailure too, not just errors.
void RealFlowRecoveryService::_log(const char* event, const Json& fields)
{
    Json record = {{"event", event}};
    for (const auto& [key, value] : fields.items())
        record[key] = value;
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    SyncFileLogger::logFailure(record);
}

QCoro::Task<> RealFlowRecoveryService::notify(bool enabled, QString title, QString body, QString type)
{
    // The switch is tested here, so callers can pass the user's choice along without a branch of
    // their own.
    if (!enabled)
        co_return;
    NotificationInput input;
    input.title = std::move(title);
    input.body = std::move(body);
    input.type = std::move(type);
    std::function<QCoro::Task<>()> push = [input]() { return NotificationService::instance().push(input); };
    // A notification that fails is logged under its own name and does not change the recovery's
    // result.
    co_await runBestEffortAsync("REAL_FLOW_NOTIFICATION_FAILED", std::move(push));
}
