#pragma once

#include <QCoro/QCoroTask>

class NavigatorKey;
class SyncStatusHolder;

// The few process-wide objects that several subsystems share. Each is made on
// first use and never replaced. Core code reaches the sync status through its
// own `instance()`; this accessor is the same object.
class AppGlobals {
public:
    AppGlobals() = delete;

    // The root navigation stack, for code without a widget of its own.
    static NavigatorKey& navigatorKey();
    static SyncStatusHolder& syncStatus();

    // Restores the selected cash register; never fails.
    static QCoro::Task<> loadPosSession();
};
