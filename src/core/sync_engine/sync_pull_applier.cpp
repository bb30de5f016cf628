#include "core/sync_engine/sync_pull_applier.h"

#include "core/db/db_executor.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/outside_json.h"
#include "core/logging/sync_file_logger.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/pulled_row_index.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync/sync_resource_identity.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_transport.h"
#include "core/utils/clock.h"
#include "core/utils/compute_parsers.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Bodies above this size are decoded off the user-interface thread.
constexpr std::size_t kInlineDecodeBytes = 64 * 1024;

const QString kCursorKey = QStringLiteral("last_sync_at");
const QString kPullCursorKey = QStringLiteral("last_pull_at");

std::string pullTimestamp()
{
    return toStd(SyncTime::nowLocalIso());
}

void logPullRecord(const Json& record)
{
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
}

Json textOrNull(const QString& text)
{
    return text.isEmpty() ? Json(nullptr) : Json(toStd(text));
}

// The change's resource word as written: `type`, else `resource`, else `table`.
std::optional<std::string> changeWord(const Json& change)
{
    const Json* word = firstNonNull(change, {"type", "resource", "table"});
    if (word == nullptr)
        return std::nullopt;
    return valueText(*word);
}

// The pull's own folding; it only decides the refusal and the two flags.
QString foldPullWord(const QString& word)
{
    static const std::map<QString, QString> folded{
        {"produits", "products"},
        {"produit", "products"},
        {"product", "products"},
        {"products", "products"},
        {"clients", "clients"},
        {"client", "clients"},
        {"caisses", "caisses"},
        {"caisse", "caisses"},
        {"depense", "depenses"},
        {"depenses", "depenses"},
        {"depense_category", "depense_categories"},
        {"depense_categories", "depense_categories"},
        {"depense_categorie", "depense_categories"},
        {"stock_movements", "stock_movements"},
        {"stock_mouvements", "stock_movements"},
        {"stock_movement", "stock_movements"},
        {"stockmovement", "stock_movements"},
        {"caisse_movements", "caisse_movements"},
        {"caisse_mouvements", "caisse_movements"},
        {"caisse_mouvement", "caisse_movements"},
        {"cash_movements", "caisse_movements"},
        {"cash_movement", "caisse_movements"},
    };
    const QString lowered = word.toLower();
    const auto it = folded.find(lowered);
    return it == folded.end() ? lowered : it->second;
}

Json recordChange(const std::string& resource, const Json& record)
{
    return Json{{"type", resource}, {"action", "upsert"}, {"data", record}};
}

// The change list of an answer: `changes`, else `data` (a list, or an object of
// resource words whose records become upserts), else `items`.
Json extractChanges(const Json& answer)
{
    if (const auto changes = answer.find("changes"); changes != answer.end() && changes->is_array())
        return *changes;
    if (const auto data = answer.find("data"); data != answer.end()) {
        if (data->is_array())
            return *data;
        Json out = Json::array();
        if (!data->is_object())
            return out;
        for (const auto& [resource, value] : data->items()) {
            const auto add = [&out, &resource](const Json& record) {
                if (record.is_null())
                    return;
                out.push_back(recordChange(resource, record.is_object() ? record : Json{{"value", record}}));
            };
            if (value.is_array()) {
                for (const Json& record : value)
                    add(record);
            } else {
                add(value);
            }
        }
        return out;
    }
    if (const auto items = answer.find("items"); items != answer.end() && items->is_array())
        return *items;
    return Json::array();
}

std::optional<QDateTime> instantFromNumber(qint64 n)
{
    constexpr qint64 kMillisecondsFrom = 1'000'000'000'000;
    constexpr qint64 kSecondsFrom = 1'000'000'000;
    qint64 ms = n;
    if (n <= kMillisecondsFrom && n > kSecondsFrom)
        ms = n * 1000;
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

std::optional<QDateTime> instantOf(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return instantFromNumber(value.get<qint64>());
    }
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        if (!std::isfinite(truncated) || std::fabs(truncated) > 9.0e15)
            return std::nullopt;
        return instantFromNumber(qint64(truncated));
    }
    return SyncTime::safeParseUtc(toQt(valueText(value)));
}

void walkForUpdated(const Json& value, std::optional<QDateTime>& newest, int depth)
{
    if (depth > kMaxJsonDepth)
        return;
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items()) {
            if (toQt(key).toLower().contains(QLatin1String("updated"))) {
                try {
                    const auto moment = instantOf(inner);
                    if (moment && (!newest || *moment > *newest))
                        newest = moment;
                } catch (...) {
                    // A value that cannot be read as a time takes no part in the cursor.
                }
            }
            walkForUpdated(inner, newest, depth + 1);
        }
    } else if (value.is_array()) {
        for (const Json& element : value)
            walkForUpdated(element, newest, depth + 1);
    }
}

std::optional<QDateTime> serverTimeOf(const Json& answer)
{
    for (const char* key : {"server_time", "serverTime"}) {
        const auto it = answer.find(key);
        if (it == answer.end() || it->is_null())
            continue;
        const QString text = toQt(valueText(*it));
        if (!text.isEmpty())
            return SyncTime::safeParseUtc(text);
    }
    return std::nullopt;
}

// The server's own time when the answer gives one. A record's time only
// stands in without it, and never beyond this device's clock plus a minute: one
// record stamped by a device whose clock runs ahead would otherwise move the
// cursor past every later change, and nothing would be pulled again.
std::optional<QDateTime> nextCursorOf(const Json& answer)
{
    if (const auto serverTime = serverTimeOf(answer))
        return serverTime;
    const auto newest = SyncPullApplier::extractMaxUpdatedAt(answer);
    if (!newest)
        return std::nullopt;
    const QDateTime latest = Clock::instance().now().toUTC().addSecs(60);
    return *newest > latest ? latest : *newest;
}

QCoro::Task<Json> decodeAnswer(std::string body)
{
    if (body.size() <= kInlineDecodeBytes)
        co_return parseOutsideJson(body, "pull_answer");
    QFuture<Json> decoding = QtConcurrent::run([text = std::move(body)] { return parseOutsideJson(text, "pull_answer"); });
    co_return co_await decoding;
}

// The resources the expanded changes name, as the merge names them.
QStringList pulledResourcesOf(const std::vector<Json>& batches)
{
    QStringList resources;
    for (const Json& batch : batches) {
        for (const Json& change : batch) {
            if (!change.is_object())
                continue;
            const QString word = toQt(textOr(change, {"type", "resource", "table"})).toLower();
            QString resource = SyncResourceIdentity::normalizeResource(word);
            if (resource.isEmpty())
                resource = word;
            if (!resource.isEmpty() && !resources.contains(resource))
                resources.push_back(resource);
        }
    }
    return resources;
}

Json pullFailure(Json detail)
{
    Json out{{"ok", false}, {"pulled_count", 0}};
    for (auto& [key, value] : detail.items())
        out[key] = value;
    return out;
}

} // namespace

SyncPullApplier::SyncPullApplier(Stores stores, Transport transport, FinalizeStep finalize)
    : m_stores(stores)
    , m_transport(std::move(transport))
    , m_finalize(std::move(finalize))
{
}

SyncPullApplier::~SyncPullApplier() = default;

SyncPullApplier::Stores SyncPullApplier::localStores()
{
    return {LocalDatabase::instance(), PulledRecordMerger::localStores()};
}

SyncPullApplier::Transport SyncPullApplier::serverTransport()
{
    return {&SyncTransport::pull, &SyncTransport::_resolveDeviceId};
}

namespace {

SyncPullApplier::BatchCommitted& batchCommitted()
{
    static SyncPullApplier::BatchCommitted hook;
    return hook;
}

} // namespace

void SyncPullApplier::setBatchCommitted(BatchCommitted hook)
{
    batchCommitted() = std::move(hook);
}

QCoro::Task<> SyncPullApplier::applyBatch(Json batch, int number, const QString& ownDeviceId)
{
    SyncIdempotencyService& idempotency = m_stores.merge.idempotency;
    idempotency.startBatch(QStringLiteral("batch_%1").arg(number));
    const auto end = qScopeGuard([&idempotency] { idempotency.endBatch(); });
    const auto attempt = [this, &batch, &ownDeviceId](bool carefully) -> QCoro::Task<> {
        PulledRecordMerger merger(m_stores.merge, *m_rows, ownDeviceId);
        auto apply = [this, &merger, &batch, carefully](DbTxn& txn) -> QCoro::Task<> {
            m_changesSeen = co_await merger.applyBatch(batch, txn, m_changesSeen, carefully);
        };
        co_await m_stores.database.runTransaction(std::move(apply));
    };
    bool committed = false;
    try {
        co_await attempt(false);
        committed = true;
    } catch (...) {
        // One change's write failed the batch's last job, and the batch rolled
        // back: applied again change by change, the failing one skipped alone.
        logSwallowedFailure("SYNC_PULL_BATCH_RETRIED", toStd(currentExceptionMessage()).c_str());
    }
    if (!committed) {
        m_rows->clear();
        m_changesSeen = -1;
        co_await attempt(true);
    }
    if (const BatchCommitted& hook = batchCommitted())
        co_await hook(batch);
}

std::vector<Json> SyncPullApplier::chunkList(const Json& list)
{
    std::vector<Json> batches;
    if (!list.is_array())
        return batches;
    for (std::size_t start = 0; start < list.size(); start += kBatchSize) {
        Json batch = Json::array();
        for (std::size_t i = start; i < list.size() && i < start + kBatchSize; ++i)
            batch.push_back(list[i]);
        batches.push_back(std::move(batch));
    }
    return batches;
}

std::optional<QDateTime> SyncPullApplier::extractMaxUpdatedAt(const Json& answer)
{
    std::optional<QDateTime> newest;
    walkForUpdated(answer, newest, 0);
    return newest;
}

QCoro::Task<Json> SyncPullApplier::apply(Json answer)
{
    const Json changes = extractChanges(answer);

    Json per = Json::object();
    try {
        for (const Json& change : changes) {
            if (!change.is_object())
                continue;
            const std::string word = changeWord(change).value_or("unknown");
            per[word] = per.value(word, 0) + 1;
        }
    } catch (...) {
        // The counts only describe the answer.
    }

    // Lists are expanded before the cut, so a change listing thousands of
    // records still writes kBatchSize records per transaction and a screen's read
    // waits at most one short batch.
    const std::vector<Json> batches = chunkList(PulledRecordMerger::expandListChanges(changes));

    bool posRelevant = false;
    bool stockRelevant = false;
    for (const Json& change : changes) {
        if (!change.is_object())
            continue;
        const QString word = foldPullWord(toQt(changeWord(change).value_or(std::string())));
        if (word == QLatin1String("stocks") || word == QLatin1String("stock"))
            throw std::runtime_error(kStockSnapshotRefused);
        if (word == QLatin1String("products") || word == QLatin1String("clients") || word == QLatin1String("caisses"))
            posRelevant = true;
        if (word == QLatin1String("products") || word == QLatin1String("stock_movements")
            || word == QLatin1String("mouvements"))
            stockRelevant = true;
    }

    // One set of row lookups for the whole answer, instead of a pass over the
    // local rows per change.
    m_rows = std::make_unique<PulledRowIndex>(&PulledRecordMerger::movementCorrelationKey);
    m_changesSeen = -1;
    // The rows are read before the first batch, outside its transaction: the
    // first batch of a resource would otherwise hold every other database job
    // while thousands of rows are read and decoded.
    try {
        const DbExecutor connection = co_await m_stores.database._executor();
        co_await m_rows->preload(pulledResourcesOf(batches), connection);
        const auto counted = co_await connection.queryFirst(QStringLiteral("SELECT total_changes() AS c"));
        m_changesSeen = counted ? safeInt(counted->value("c", Json(-1))) : -1;
    } catch (...) {
        // The batches read what they need themselves.
        m_rows->clear();
        logSwallowedFailure("SYNC_PULL_PRELOAD_FAILED", toStd(currentExceptionMessage()).c_str());
    }

    const QString ownDeviceId = co_await m_transport.deviceId();
    int number = 0;
    for (const Json& batch : batches)
        co_await applyBatch(batch, ++number, ownDeviceId);
    // Counted as the server listed them, a list change once.
    const qint64 pulled = changes.is_array() ? qint64(changes.size()) : 0;

    co_return Json{{"ok", true},
                   {"pulled_count", pulled},
                   {"per", std::move(per)},
                   {"body", std::move(answer)},
                   {"pos_relevant", posRelevant},
                   {"stock_relevant", stockRelevant}};
}

QCoro::Task<Json> SyncPullApplier::run()
{
    auto& preferences = PreferencesStore::instance();
    Json answer;
    Json applied;
    try {
        const QString stored = preferences.getString(kCursorKey).value_or(QString());
        QString cursor = stored;
        if (!stored.isEmpty()) {
            if (const auto parsed = SyncTime::safeParseUtc(stored))
                cursor = SyncTime::toUtcIso(*parsed);
        }
        const QString lastPull = preferences.getString(kPullCursorKey).value_or(QString());
        const auto& session = SessionManager::currentSession();
        const QString tenantId = session ? session->tenantId : QString();
        QString module = QStringLiteral("tiravend");
        if (const auto active = preferences.getString(QStringLiteral("active_module")))
            module = *active;
        else if (const auto fallback = preferences.getString(QStringLiteral("module")))
            module = *fallback;

        Json request = Json::object();
        if (!cursor.isEmpty())
            request["last_sync_at"] = toStd(cursor);
        if (!lastPull.isEmpty())
            request["last_pull_at"] = toStd(lastPull);
        if (!tenantId.isEmpty())
            request["tenant_id"] = toStd(tenantId);
        request["module"] = toStd(module);

        logPullRecord({{"event", "SYNC_PULL_STARTED"},
                   {"last_sync_at", textOrNull(cursor)},
                   {"last_pull_at", textOrNull(lastPull)},
                   {"tenant_id", textOrNull(tenantId)},
                   {"module", toStd(module)},
                   {"timestamp", pullTimestamp()}});

        const std::optional<ApiResponse> response = co_await m_transport.pull(std::move(request));
        if (!response)
            co_return pullFailure({{"message", "no_response"}});
        if (response->statusCode != 200)
            co_return pullFailure({{"statusCode", response->statusCode}});

        answer = co_await decodeAnswer(response->body);
        if (!answer.is_object())
            throw std::runtime_error("pull answer is not a JSON object");
        applied = co_await apply(answer);
        if (m_finalize)
            co_await m_finalize(applied.value("pos_relevant", false), applied.value("stock_relevant", false));
    } catch (...) { // the caller gets the failure
        co_return pullFailure({{"message", toStd(currentExceptionMessage())}});
    }

    runBestEffort("SYNC_PULL_CURSOR_FAILED", [&answer, &preferences] {
        const auto next = nextCursorOf(answer);
        if (!next)
            return;
        const QString text = SyncTime::toUtcIso(*next);
        preferences.setString(kCursorKey, text);
        preferences.setString(kPullCursorKey, text);
    });

    const Json* countValue = firstNonNull(applied, {"pulled_count", "total"});
    const qint64 count = countValue != nullptr ? safeInt(*countValue) : 0;
    Json per = Json::object();
    if (const auto it = applied.find("per"); it != applied.end() && it->is_object()) {
        for (const auto& [word, value] : it->items())
            per[word] = safeInt(value);
    }

    runBestEffort("SYNC_PULL_SIGNAL_FAILED", [count, &per] {
        if (count > 0) {
            DataChangedBroadcast::instance().add();
            SyncStatusHolder::instance().setValue({{"status", "pull_success"}, {"pulled", count}, {"per", per}});
            SyncFileLogger::logFailure(
                {{"event", "SYNC_PULL_SERVER_NEW_DATA"}, {"pulled_count", count}, {"per", per}, {"timestamp", pullTimestamp()}});
            // The one notice of a sync, and only when it brought something.
            NotificationBus::instance().emitEvent({{"type", "pull"}, {"event", "DATA_UPDATED"}, {"pulled_count", count}});
        } else {
            SyncStatusHolder::instance().setValue({{"status", "syncNoChanges"}, {"message", "Vos donnees sont deja a jour."}});
            SyncFileLogger::logFailure({{"event", "SYNC_PULL_NO_CHANGES"}, {"timestamp", pullTimestamp()}});
        }
    });

    co_return Json{{"ok", true}, {"pulled_count", count}, {"per", std::move(per)}, {"body", std::move(answer)}};
}

