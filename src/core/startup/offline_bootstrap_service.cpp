#include "core/startup/offline_bootstrap_service.h"

#include "core/auth/auth_service.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/network/network_service.h"
#include "core/platform/session_hooks.h"
#include "core/session/session_manager.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

namespace {

void logEvent(const char* event, Json fields = Json::object())
{
    Json record = Json::object();
    record["event"] = event;
    record.update(fields);
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    SyncFileLogger::logFailure(record);
}

QCoro::Task<> openDatabase()
{
    co_await LocalDatabase::instance().databaseSafely();
}

QCoro::Task<bool> validateWithServer()
{
    co_return co_await AuthService().validateSession();
}

// Runs a step and logs `done`, or `failed` with the error's text.
QCoro::Task<> runLogged(SessionHooks::Hook hook, QString reason, const char* done, const char* failed)
{
    try {
        co_await SessionHooks::run(hook, std::move(reason));
        logEvent(done);
        co_return;
    } catch (const std::exception& error) { // logged under `failed`
        logEvent(failed, Json{{"error", error.what()}});
    } catch (...) { // logged under `failed`
        logEvent(failed, Json{{"error", "unknown error"}});
    }
}

} // namespace

OfflineBootstrapService::OfflineBootstrapService()
    : m_sessionCheck(validateWithServer)
{
}

OfflineBootstrapService& OfflineBootstrapService::instance()
{
    return processInstance<OfflineBootstrapService>();
}

void OfflineBootstrapService::setSessionCheckForTesting(SessionCheck check)
{
    m_sessionCheck = std::move(check);
}

QCoro::Task<> OfflineBootstrapService::init()
{
    // Each step is made outside its co_await: g++ 12 may destroy a
    // temporary std::function of an await expression twice.
    QCoro::Task<> initSession = runBestEffortAsync("BOOT_SESSION_INIT_FAILED", SessionManager::init);
    co_await std::move(initSession);
    co_await checkStoredToken();
    QCoro::Task<> open = runBestEffortAsync("BOOT_DATABASE_OPEN_FAILED", openDatabase);
    co_await std::move(open);
    co_await runLogged(SessionHooks::Hook::WarmCaches, QString(), "BOOT_WARM_CACHE_DONE", "BOOT_WARM_CACHE_FAILED");
    co_await runLogged(SessionHooks::Hook::MarkStockDirty, QStringLiteral("boot_stock_rebuild_signal"),
        "BOOT_STOCK_REBUILD_DONE", "BOOT_STOCK_REBUILD_FAILED");
    runBestEffort("BOOT_NETWORK_MONITORING_FAILED", [] { NetworkService::instance().startMonitoring(); });
}

// The answer changes nothing: an invalid token neither ends the session nor marks it expired.
QCoro::Task<> OfflineBootstrapService::checkStoredToken()
{
    try {
        const auto& session = SessionManager::currentSession();
        const bool tokenPresent = session.has_value() && !session->token.isEmpty();
        bool valid = false;
        if (!SessionManager::isGuest() && SessionManager::hasCoreToken()) {
            const SessionCheck check = m_sessionCheck;
            valid = co_await check();
        }
        logEvent("AUTH_BOOTSTRAP_RESULT", Json{{"token_present", tokenPresent}, {"valid", valid}});
    } catch (...) {
        // A check that fails has no result to report; start-up goes on without one.
    }
}
