#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// Starts background work that nobody waits for. A failure escaping the task is
// reported on the console with the label and logged as
// "BACKGROUND_TASK_GUARDED_ERROR" {label, error, timestamp}; it never reaches
// the caller, which has usually returned long before.
class BackgroundTaskGuard {
public:
    // Runs the task at once up to its first suspension, then returns. The
    // callable is kept alive until the task ends, so its captures stay valid.
    static void run(QString label, std::function<QCoro::Task<>()> task);
};
