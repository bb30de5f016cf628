/*
 * Reads time from Qt unless a test clock stands in, through one global pointer checked on each
 * instance() call.
 */
#include "core/utils/clock.h"

#include <QElapsedTimer>

namespace {
const Clock* g_override = nullptr;
} // namespace

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 Clock::monotonicMs() const
{
    // Started by the first call, so readings count from then and only their differences mean
    // anything.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

const Clock& Clock::instance()
{
    static const Clock system;
    return g_override != nullptr ? *g_override : system;
}

void Clock::setInstanceForTesting(const Clock* clock)
{
    g_override = clock;
}
