/*
 * Answers whether a change is already in the local database, and records it in the ledgers once
 * applied. Movement keys pass through normalizeMovementKey and resolveCanonicalMovementKey, so
 * that asking and marking meet under the same ledger key. The questions turn an exception into a
 * "no", while the marking calls let a failed write of the main ledger entry out. Between
 * startBatch and endBatch the same calls also fill counters and the set of seen movements, which
 * influence no answer; the server key cache outlives the batches and spares later lookups.
 */
#include "core/sync/sync_idempotency_service.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/session_hooks.h"
#include "core/sync/entity_resolver.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QRegularExpression>

#include <array>

namespace {

constexpr std::array<const char*, 4> kLocalIdentifierKeys = {"local_id", "localId", "caller_id", "client_id"};

constexpr std::array<const char*, 6> kBatchCounters = {"duplicates",        "skipped_payloads",
                                                       "cache_hits",        "server_key_mapped",
                                                       "server_key_unresolved", "operation_skips"};

// Where a "server:" key is looked for, in order.
constexpr std::array<const char*, 4> kServerKeyResources = {"stock_movements", "caisse_movements", "stocks", "sales"};

const QString kServerPrefix = QStringLiteral("server:");

bool hasUuidShape(const QString& key)
{
    static const QRegularExpression shape(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return shape.match(key).hasMatch();
}

// The movement UUID of a stored row: its `entity_uuid`, else its payload's
// `mouvement_uuid`, else its payload's `uuid`, the first one present; "" when
// that one is empty.
QString movementUuidOf(const Json& row)
{
    const Json* column = firstNonNull(row, {"entity_uuid"});
    if (column != nullptr)
        return toQt(valueText(*column)).toLower();
    const Json payload = row.value("payload", Json::object());
    const Json* inPayload = firstNonNull(payload, {"mouvement_uuid", "uuid"});
    return inPayload != nullptr ? toQt(valueText(*inPayload)).toLower() : QString();
}

} // namespace

SyncIdempotencyService::SyncIdempotencyService()
{
    // The hook captures nothing and asks for the instance when it runs. It is registered only once
    // this object is constructed; before that there is no state here to clear.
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
    // A payload that is not an object, null included, becomes {}. Only top-level keys are dropped;
    // a local_id nested deeper still counts in a comparison.
    Json copy = payload.is_object() ? payload : Json::object();
    for (const char* key : kLocalIdentifierKeys)
        copy.erase(key);
    return copy;
}

QCoro::Task<std::optional<Json>> SyncIdempotencyService::findLocalEntity(QString resource,
                                                                          std::optional<QString> entityUuid,
                                                                          std::optional<QString> serverId, DbTxn* txn)
{
    try {
        std::optional<Json> row;
        if (entityUuid && !entityUuid->isEmpty())
            row = co_await EntityResolver::findByEntityUuid(resource, *entityUuid, txn);
        // The server id is tried only when the UUID was blank or found no row. If the UUID lookup
        // throws, this second lookup is skipped and the result is none.
        if (!row && serverId && !serverId->isEmpty())
            row = co_await EntityResolver::findByServerId(resource, *serverId, txn);
        co_return row;
    } catch (...) {
        // Not found, as far as the caller can tell: it compares or merges as for a new record.
    }
    co_return std::nullopt;
}

QCoro::Task<bool> SyncIdempotencyService::isIdenticalPayload(QString resource, Json payload,
                                                             std::optional<QString> entityUuid,
                                                             std::optional<QString> serverId, DbTxn* txn)
{
    try {
        const std::optional<Json> row =
            co_await findLocalEntity(std::move(resource), std::move(entityUuid), std::move(serverId), txn);
        if (!row)
            co_return false;
        const Json stored = withoutLocalIdentifiers(row->value("payload", Json::object()));
        // Both sides are compared as serialised text: {"local_id":7,"qty":2} equals {"qty":2}, but
        // a stored 2 and a pulled 2.0 differ, which leaves the record to the merge.
        co_return stored.dump() == withoutLocalIdentifiers(payload).dump();
    } catch (...) {
        // An answer that cannot be made means "not identical": the merge then decides.
    }
    co_return false;
}

void SyncIdempotencyService::startBatch(QString batchId)
{
    m_currentBatchId = std::move(batchId);
    m_seenMovementKeys.clear();
    m_movementHitCounts.clear();
    m_batchMetrics.clear();
    // Each counter starts at 0 so that batchMetrics shows it even when nothing adds to it.
    for (const char* counter : kBatchCounters)
        m_batchMetrics[counter] = 0;
}

void SyncIdempotencyService::endBatch()
{
    // Without an id, countMetric and noteSeenMovement do nothing, so later calls leave the cleared
    // bookkeeping empty.
    m_currentBatchId.reset();
    m_seenMovementKeys.clear();
    m_movementHitCounts.clear();
    m_batchMetrics.clear();
}

void SyncIdempotencyService::resetForTesting()
{
    endBatch();
    m_serverKeyCache.clear();
}

void SyncIdempotencyService::countMetric(const char* name)
{
    if (m_currentBatchId)
        ++m_batchMetrics[name];
}

bool SyncIdempotencyService::noteSeenMovement(const QString& canonical)
{
    if (!m_currentBatchId)
        return false;
    // The insert tells whether the key was new: the first meeting returns false and leaves no hit
    // count, the third returns true with a count of 2.
    if (m_seenMovementKeys.insert(canonical).second)
        return false;
    ++m_movementHitCounts[canonical];
    return true;
}

void SyncIdempotencyService::recordSkippedPayload()
{
    countMetric("skipped_payloads");
}

void SyncIdempotencyService::recordDuplicate()
{
    countMetric("duplicates");
}

QCoro::Task<bool> SyncIdempotencyService::operationAlreadyApplied(QString operationUuid, DbTxn* txn)
{
    if (operationUuid.isEmpty())
        co_return false;
    try {
        co_return co_await LocalDatabase::instance().ledgers().hasAppliedOperation(std::move(operationUuid), txn);
    } catch (...) {
        // Unreadable reads as not applied: applying it again is the caller's safe side.
    }
    co_return false;
}

QCoro::Task<> SyncIdempotencyService::markOperationApplied(QString operationUuid, QString deviceId, QString resource,
                                                           std::optional<qint64> syncVersion, DbTxn* txn)
{
    if (operationUuid.isEmpty())
        co_return;
    co_await LocalDatabase::instance().ledgers().markOperationApplied(std::move(operationUuid), std::move(deviceId),
                                                                      std::move(resource), syncVersion, txn);
}

QString SyncIdempotencyService::normalizeMovementKey(const QString& key)
{
    QString text = key.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1String("legacy-")))
        return {};
    if (text.startsWith(QLatin1String("uuid:")))
        text = text.mid(5);
    // Section 1 is the text between the first and second colon, so "server:42:3" gives
    // "server:42". Returning here keeps the letter case of the id, which the lower-casing below
    // would change.
    if (text.startsWith(kServerPrefix))
        return kServerPrefix + text.section(QLatin1Char(':'), 1, 1);
    return text.toLower();
}

QCoro::Task<QString> SyncIdempotencyService::resolveCanonicalMovementKey(QString key, DbTxn* txn)
{
    const QString normalized = normalizeMovementKey(key);
    // Only server keys need a lookup; blank keys, UUIDs and other text return as normalized, and
    // no counter moves.
    if (normalized.isEmpty() || hasUuidShape(normalized) || !normalized.startsWith(kServerPrefix))
        co_return normalized;

    if (const auto cached = m_serverKeyCache.find(normalized); cached != m_serverKeyCache.end()) {
        countMetric("cache_hits");
        co_return QString(cached->second);
    }
    const QString serverId = normalized.section(QLatin1Char(':'), 1);
    try {
        for (const char* resource : kServerKeyResources) {
            const std::optional<Json> row = co_await EntityResolver::findByServerId(resource, serverId, txn);
            const QString uuid = row ? movementUuidOf(*row) : QString();
            // A row without a UUID does not end the search, as the next resource may hold one.
            if (uuid.isEmpty())
                continue;
            // Only found UUIDs are cached. An unresolved key is searched again on the next call,
            // since the movement may have been stored meanwhile.
            m_serverKeyCache[normalized] = uuid;
            countMetric("server_key_mapped");
            co_return uuid;
        }
    } catch (...) {
        // The server key stays the ledger key until a lookup finds the movement.
    }
    countMetric("server_key_unresolved");
    co_return normalized;
}

QCoro::Task<bool> SyncIdempotencyService::movementAlreadyApplied(QString key, DbTxn* txn)
{
    try {
        const QString normalized = normalizeMovementKey(key);
        const QString canonical = co_await resolveCanonicalMovementKey(key, txn);
        if (canonical.isEmpty())
            co_return false;
        SyncLedgers& ledgers = LocalDatabase::instance().ledgers();
        bool applied = co_await ledgers.hasAppliedMovement(canonical, txn);
        // A movement marked while its server id was unknown locally sits under, say, "server:42".
        // Once 42 resolves to a UUID the two keys differ, and the old entry counts as applied and
        // is moved. The new entry is written before the old one is removed, so a throw from the
        // first write leaves the old entry in place.
        if (!applied && normalized != canonical && co_await ledgers.hasAppliedMovement(normalized, txn)) {
            co_await ledgers.markMovementApplied(canonical, txn);
            co_await ledgers.removeAppliedMovement(normalized, txn);
            applied = true;
        }
        // The seen set is touched only for applied movements, and the counter rises from the
        // second meeting in a batch. Because markMovementApplied notes its key too, a movement
        // marked in this batch counts as a duplicate the first time it is asked about again.
        if (applied && noteSeenMovement(canonical))
            countMetric("duplicates");
        co_return applied;
    } catch (...) {
        // Unreadable reads as not applied: the caller applies it, the ledger then records it.
    }
    co_return false;
}

QCoro::Task<> SyncIdempotencyService::markMovementApplied(QString key, DbTxn* txn)
{
    const QString canonical = co_await resolveCanonicalMovementKey(key, txn);
    if (canonical.isEmpty())
        co_return;
    SyncLedgers& ledgers = LocalDatabase::instance().ledgers();
    // Written before and outside the best-effort step below, so a failure here ends the call
    // before the old entry is touched or the key is noted as seen.
    co_await ledgers.markMovementApplied(canonical, txn);
    SyncFileLogger::logFailure({{"event", "MARK_MOVEMENT_APPLIED"},
                                {"movement_uuid", toStd(key)},
                                {"canonical", toStd(canonical)},
                                {"txn", true},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
    // A canonical key without the prefix means the lookup found the UUID. While it is unresolved,
    // the canonical key is still the server key, and the entry just written must stay.
    if (key.startsWith(kServerPrefix) && !canonical.startsWith(kServerPrefix)) {
        // The UUID is known now: the entry kept under the server key gives way to it.
        std::function<QCoro::Task<>()> moveEntry = [&]() -> QCoro::Task<> {
            const QString serverKey = normalizeMovementKey(key);
            if (co_await ledgers.hasAppliedMovement(serverKey, txn)) {
                co_await ledgers.markMovementApplied(canonical, txn);
                co_await ledgers.removeAppliedMovement(serverKey, txn);
            }
        };
        co_await runBestEffortAsync("MOVEMENT_LEDGER_KEY_MOVE_FAILED", std::move(moveEntry));
    }
    noteSeenMovement(canonical);
}
