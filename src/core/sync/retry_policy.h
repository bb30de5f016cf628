#pragma once

#include <QDateTime>
#include <QString>

// Whether a push that failed without a verdict from the server is worth
// another attempt, and when that attempt may run. Keeps no state.
class RetryPolicy {
public:
    // False when the error names a refusal that a new attempt cannot change
    // (validation, a rejected uuid or schema, an authorisation refusal, ...),
    // even when it also names a passing cause such as a time-out; true otherwise.
    static bool isRetryable(const QString& error);

    // Now (UTC, from the program clock) plus the delay of the attempt
    // (60, 120, 300, 900, 1800 s for attempts 1..5, attempts outside that range
    // taking the nearest) and 0 to 5 random whole seconds, so that items failed
    // together do not come back together.
    static QDateTime computeNextRetry(int attempt);
};
