/*
 * Checks that a user with a token is signed in, then hands the manual sync to the engine and turns
 * an exception into a failure result.
 */
#include "core/sync_engine/sync_manager.h"

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine_hooks.h"
#include "core/utils/exception_text.h"
#include "core/values/sync_time.h"

#include <optional>

QCoro::Task<Json> SyncManager::syncPending()
{
    if (SessionManager::isGuest())
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "guest_mode"}};
    const auto& session = SessionManager::currentSession();
    // A session with an empty token counts as not signed in.
    if (!session || session->token.isEmpty())
        co_return Json{{"ok", false}, {"sent", 0}, {"message", "not_logged"}};

    std::optional<std::string> failure;
    try {
        // Forced and not pull-only. It is awaited inside the try, so exceptions raised during the
        // run are caught as well.
        co_return co_await SyncEngineHooks::start(true, false, QStringLiteral("manual"));
    } catch (...) { // logged just below
        failure = toStd(currentExceptionMessage());
    }
    const Json record{{"event", "SYNC_MANAGER_DELEGATE_ENGINE_FAILED"},
                      {"error", *failure},
                      {"timestamp", toStd(SyncTime::nowLocalIso())}};
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
    co_return Json{{"ok", false}, {"sent", 0}, {"message", *failure}};
}
