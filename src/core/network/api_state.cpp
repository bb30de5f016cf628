/*
 * Keeps one process-wide failure count for log lines; setBackendOffline() only prints and stores
 * nothing.
 */
#include "core/network/api_state.h"

#include "core/utils/singleton_registry.h"

#include <QDebug>

namespace {

struct Counters {
    // Separate from the circuit breaker's count: a 500 answer resets this one but not the
    // breaker's.
    int failureCount = 0;
};

Counters& counters()
{
    return processInstance<Counters>();
}

} // namespace

int ApiState::failureCount()
{
    return counters().failureCount;
}

void ApiState::markSuccess()
{
    // Successes are frequent, so a line is printed only when there is a count to reset.
    if (counters().failureCount != 0)
        qInfo().noquote() << "ApiState: success, resetting failure count";
    counters().failureCount = 0;
}

void ApiState::markFailure(const QString& error)
{
    ++counters().failureCount;
    qInfo().noquote() << QStringLiteral("ApiState: failure #%1 %2").arg(counters().failureCount).arg(error);
}

void ApiState::setBackendOffline(bool offline)
{
    qInfo().noquote() << "ApiState: backendOffline ->" << (offline ? "true" : "false");
}
