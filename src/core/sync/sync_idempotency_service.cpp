#include "core/sync/sync_idempotency_service.h"

#include "core/session/session_hooks.h"
#include "core/sync/entity_resolver.h"
#include "core/utils/singleton_registry.h"

#include <array>

namespace {

constexpr std::array<const char*, 4> kLocalIdentifierKeys = {"local_id", "localId", "caller_id", "client_id"};

constexpr std::array<const char*, 6> kBatchCounters = {"duplicates",        "skipped_payloads",
                                                       "cache_hits",        "server_key_mapped",
                                                       "server_key_unresolved", "operation_skips"};

} // namespace

SyncIdempotencyService::SyncIdempotencyService()
{
    SessionHooks::set(SessionHooks::Hook::ResetSyncIdempotency, []() -> QCoro::Task<> {
        SyncIdempotencyService::instance().resetForTesting();
        co_return;
    });
}

SyncIdempotencyService& SyncIdempotencyService::instance()
{
    return processInstance<SyncIdempotencyService>();
}

Json SyncIdempotencyService::withoutLocalIdentifiers(const Json& payload)
{
    Json copy = payload.is_object() ? payload : Json::object();
    for (const char* key : kLocalIdentifierKeys)
        copy.erase(key);
    return copy;
}

QCoro::Task<bool> SyncIdempotencyService::isIdenticalPayload(QString resource, Json payload,
                                                             std::optional<QString> entityUuid,
                                                             std::optional<QString> serverId, DbTxn* txn)
{
    try {
        std::optional<Json> row;
        if (entityUuid && !entityUuid->isEmpty())
            row = co_await EntityResolver::findByEntityUuid(resource, *entityUuid, txn);
        if (!row && serverId && !serverId->isEmpty())
            row = co_await EntityResolver::findByServerId(resource, *serverId, txn);
        if (!row)
            co_return false;
        const Json stored = withoutLocalIdentifiers(row->value("payload", Json::object()));
        co_return stored.dump() == withoutLocalIdentifiers(payload).dump();
    } catch (...) {
        // An answer that cannot be made means "not identical": the merge then decides.
    }
    co_return false;
}

void SyncIdempotencyService::startBatch(QString batchId)
{
    m_currentBatchId = std::move(batchId);
    m_batchMetrics.clear();
    for (const char* counter : kBatchCounters)
        m_batchMetrics[counter] = 0;
}

void SyncIdempotencyService::recordSkippedPayload()
{
    if (m_currentBatchId)
        ++m_batchMetrics["skipped_payloads"];
}

void SyncIdempotencyService::resetForTesting()
{
    m_currentBatchId.reset();
    m_batchMetrics.clear();
}
