#include "core/sync/background_task_guard.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/json.h"
#include "core/values/sync_time.h"

#include <QDebug>

#include <exception>
#include <string>
#include <utility>

namespace {

void reportFailure(const QString& label, const std::string& error)
{
    // The desktop has no crash reporter to hand the failure to: the console stands in for it.
    qWarning().noquote() << "Background task" << label << "failed:" << toQt(error);
    SyncFileLogger::logFailure({{"event", "BACKGROUND_TASK_GUARDED_ERROR"},
                                {"label", toStd(label)},
                                {"error", error},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

QCoro::Task<> guarded(QString label, std::function<QCoro::Task<>()> task)
{
    try {
        co_await task();
    } catch (const std::exception& error) { // reportFailure logs it
        reportFailure(label, error.what());
    } catch (...) { // reportFailure logs it
        reportFailure(label, "unknown error");
    }
}

} // namespace

void BackgroundTaskGuard::run(QString label, std::function<QCoro::Task<>()> task)
{
    // The returned task is dropped on purpose: the coroutine frame outlives it,
    // and `guarded` lets no failure out.
    guarded(std::move(label), std::move(task));
}
