#pragma once

#include <QString>

// Debug counters of the request wrapper: they only feed console lines.
class ApiState {
public:
    ApiState() = delete;

    static int failureCount();
    static void markSuccess();
    static void markFailure(const QString& error);
    static void setBackendOffline(bool offline);
};
