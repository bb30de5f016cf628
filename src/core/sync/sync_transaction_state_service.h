#pragma once

#include "core/db/async_completion.h"

#include <QtGlobal>

#include <memory>

// Whether a sync run or a bootstrap is in progress, with a completion that
// waiters can await until it ends. Calls do not nest: when a bootstrap overlaps
// a run, the first of the two to finish ends the state.
class SyncTransactionStateService final {
    Q_DISABLE_COPY_MOVE(SyncTransactionStateService)

public:
    SyncTransactionStateService() = default;
    ~SyncTransactionStateService() = default;
    static SyncTransactionStateService& instance();

    bool isSyncing() const { return m_isSyncing; }
    // The completion of the sync in progress; none while no sync runs. A waiter
    // keeps the pointer while it awaits `wait()`.
    std::shared_ptr<AsyncCompletion> syncCompleter() const { return m_syncCompleter; }

    // Nothing when already syncing.
    void notifySyncStart();
    // Nothing when not syncing; otherwise completes the completion once.
    void notifySyncFinish();

private:
    bool m_isSyncing = false;
    std::shared_ptr<AsyncCompletion> m_syncCompleter;
};
