#pragma once

#include <QCoro/QCoroTask>

#include <functional>

// A step whose failure must not stop its caller. The failure still leaves a
// trace: one diagnostic record {event, error, timestamp} under the given event
// name. Nothing reaches the caller.
void runBestEffort(const char* event, const std::function<void()>& step);
QCoro::Task<> runBestEffortAsync(const char* event, std::function<QCoro::Task<>()> step);

// Logs a failure that a caller has caught and decided to swallow.
void logSwallowedFailure(const char* event, const char* error);
