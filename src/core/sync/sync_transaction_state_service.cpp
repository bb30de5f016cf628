#include "core/sync/sync_transaction_state_service.h"

#include "core/utils/singleton_registry.h"

#include <utility>

SyncTransactionStateService& SyncTransactionStateService::instance()
{
    return processInstance<SyncTransactionStateService>();
}

void SyncTransactionStateService::notifySyncStart()
{
    if (m_isSyncing)
        return;
    m_isSyncing = true;
    m_syncCompleter = std::make_shared<AsyncCompletion>();
}

void SyncTransactionStateService::notifySyncFinish()
{
    if (!m_isSyncing)
        return;
    // The state is cleared before waiters resume, so that a waiter which starts
    // the next sync finds the service idle.
    m_isSyncing = false;
    const auto completer = std::exchange(m_syncCompleter, nullptr);
    completer->complete();
}
