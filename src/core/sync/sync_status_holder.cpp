/*
 * Keeps one status map per process; a write stores the new map before signalling, so listeners
 * read it.
 */
#include "core/sync/sync_status_holder.h"

#include "core/utils/singleton_registry.h"

SyncStatusHolder::SyncStatusHolder()
    : m_value(Json{{"status", "idle"}})
{
}

SyncStatusHolder& SyncStatusHolder::instance()
{
    return processInstance<SyncStatusHolder>();
}

void SyncStatusHolder::setValue(Json status)
{
    m_value = std::move(status);
    emit changed();
}
