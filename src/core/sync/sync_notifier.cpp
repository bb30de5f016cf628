/*
 * Holds the queue counts as one JSON map: refresh reads them from the queue and hands them to
 * setValue, which replaces the map and emits changed even when the numbers are the same.
 */
#include "core/sync/sync_notifier.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/utils/singleton_registry.h"

SyncCountsNotifier::SyncCountsNotifier()
    : m_value(Json{{"pending", 0}, {"failed", 0}, {"synced", 0}})
{
}

SyncCountsNotifier& SyncCountsNotifier::instance()
{
    return processInstance<SyncCountsNotifier>();
}

void SyncCountsNotifier::setValue(Json counts)
{
    m_value = std::move(counts);
    emit changed();
}

qint64 SyncCountsNotifier::count(const char* key) const
{
    if (!m_value.is_object())
        return 0;
    const auto it = m_value.find(key);
    if (it == m_value.end() || !it->is_number())
        return 0;
    return it->get<qint64>();
}

QCoro::Task<> SyncCountsNotifier::refresh()
{
    std::function<QCoro::Task<>()> reload = [this]() -> QCoro::Task<> {
        // The map is replaced only after the read has succeeded, so a throwing read emits nothing.
        Json counts = co_await LocalDatabase::instance().syncQueue().getSyncQueueCounts();
        setValue(std::move(counts));
    };
    co_await runBestEffortAsync("SYNC_COUNTS_REFRESH_FAILED", std::move(reload));
}
