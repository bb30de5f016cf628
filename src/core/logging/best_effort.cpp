/*
 * Runs a step and turns whatever it throws into one log record; exceptions not derived from
 * std::exception are logged as "unknown error".
 */
#include "core/logging/best_effort.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/json.h"
#include "core/values/sync_time.h"

#include <exception>

void logSwallowedFailure(const char* event, const char* error)
{
    SyncFileLogger::logFailure({{"event", event},
                                {"error", error},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

void runBestEffort(const char* event, const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        logSwallowedFailure(event, error.what());
    } catch (...) {
        logSwallowedFailure(event, "unknown error");
    }
}

// `step` is taken by value, so the callable lives in the coroutine frame until the awaited task
// ends; a reference could dangle after a suspension.
QCoro::Task<> runBestEffortAsync(const char* event, std::function<QCoro::Task<>()> step)
{
    try {
        co_await step();
    } catch (const std::exception& error) {
        logSwallowedFailure(event, error.what());
    } catch (...) {
        logSwallowedFailure(event, "unknown error");
    }
}
