#pragma once

#include <QCoro/QCoroTask>

class NavigatorKey;
class SyncStatusHolder;
class TrcDebouncedSyncController;

// The few process-wide objects that several subsystems share. Each is made on
// first use and never replaced. Core code reaches the sync status and the
// data-changed broadcast through their own `instance()`; these accessors are
// the same objects.
class AppGlobals {
public:
    AppGlobals() = delete;

    // The root navigation stack, for code without a widget of its own.
    static NavigatorKey& navigatorKey();
    static TrcDebouncedSyncController& syncStreamController();
    static SyncStatusHolder& syncStatus();

    // Restores the selected cash register; never fails.
    static QCoro::Task<> loadPosSession();
};
