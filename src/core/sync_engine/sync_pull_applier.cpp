/*
 * Pulls the server's changes since the stored cursor and writes them to the local database in
 * batches, each in its own transaction. run() builds the request, decodes the answer, calls
 * apply() and moves the cursor last, so a failed pull is asked for again from the same point.
 * apply() matches batches against an index of local rows on a worker thread while the previous
 * batch commits. If the database changed in between or a commit fails, it falls back to matching
 * inside the transaction for the rest of the answer. m_rows, m_held and m_changesSeen are shared
 * by all these steps and belong to one apply() at a time.
 */
#include "core/sync_engine/sync_pull_applier.h"

#include "core/db/db_executor.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/outside_json.h"
#include "core/logging/sync_file_logger.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/db/sqlite_connection.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/pull_batch_writes.h"
#include "core/sync/pulled_row_index.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync/sync_resource_identity.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_transport.h"
#include "core/utils/clock.h"
#include "core/utils/compute_parsers.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/release_aside.h"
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

// run() writes the same instant under both keys and sends each back in the next request.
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
    // A null `type` is passed over in favour of `resource`, not read as an empty word.
    const Json* word = firstNonNull(change, {"type", "resource", "table"});
    if (word == nullptr)
        return std::nullopt;
    return valueText(*word);
}

// The pull's own folding; it only decides the refusal and the two flags.
QString foldPullWord(const QString& word)
{
    // Built once and only read afterwards. C++ makes the first initialisation of a local static
    // thread-safe, which matters because prepareAnswer() may run on a worker thread.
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
    // A word missing from the table comes back in lower case, so "Produit" gives "products" while
    // "Stocks" stays "stocks", the form the refusal test looks for.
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
    // A `changes` field that is not a list is ignored and the search goes on with `data`.
    if (const auto changes = answer.find("changes"); changes != answer.end() && changes->is_array())
        return *changes;
    if (const auto data = answer.find("data"); data != answer.end()) {
        if (data->is_array())
            return *data;
        // Once `data` is present and not null or a list, `items` is no longer looked at; a `data`
        // that is neither list nor object gives an empty list.
        Json out = Json::array();
        if (!data->is_object())
            return out;
        for (const auto& [resource, value] : data->items()) {
            const auto add = [&out, &resource](const Json& record) {
                if (record.is_null())
                    return;
                // For {"clients": [{"id": 1}, null, 5]} this gives two upserts of type clients:
                // one with the record, and one with {"value": 5}. The null is dropped above.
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

// Tells seconds from milliseconds by size. 1700000000 lies between the two limits and is
// multiplied to 1700000000000, while a number above the upper limit is taken as milliseconds
// already. Numbers up to the lower limit, negative ones included, are also read as milliseconds.
// The largest value multiplied is 10^12, so the product fits in qint64.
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
        // An unsigned value above the signed maximum would come out wrong from get<qint64>(), so
        // it is dropped first.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return instantFromNumber(value.get<qint64>());
    }
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // Below this bound a double holds whole numbers exactly and the cast to qint64 is in
        // range. NaN and infinity must be turned away before the cast, which is undefined for
        // them.
        if (!std::isfinite(truncated) || std::fabs(truncated) > 9.0e15)
            return std::nullopt;
        return instantFromNumber(qint64(truncated));
    }
    return SyncTime::safeParseUtc(toQt(valueText(value)));
}

// Recursive search for the latest time under a key that contains "updated" in any case, such as
// updated_at or lastUpdatedAt. Levels deeper than kMaxJsonDepth are left out, which bounds the
// recursion on the server's data.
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
            // Goes down into the value whatever its key was, since records nest their own times.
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
        // The first of the two keys with a non-empty text decides. If that text cannot be parsed,
        // the other key is not tried and nextCursorOf() falls back on the record times.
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
    // With the device at 12:00:00, a newest record time of 12:05:00 gives 12:01:00, and one of
    // 11:58:00 is used as it is.
    const QDateTime latest = Clock::instance().now().toUTC().addSecs(60);
    return *newest > latest ? latest : *newest;
}

QCoro::Task<Json> decodeAnswer(std::string body)
{
    if (body.size() <= kInlineDecodeBytes)
        co_return parseOutsideJson(body, "pull_answer");
    // The body is moved into the closure, so the worker owns the text it parses. A body of exactly
    // kInlineDecodeBytes is still decoded in place above.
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
            // A word that normalizes to nothing is kept in lower case, so its resource still
            // appears in the preload list. Repeats are dropped and the order of first appearance
            // is kept.
            QString resource = SyncResourceIdentity::normalizeResource(word);
            if (resource.isEmpty())
                resource = word;
            if (!resource.isEmpty() && !resources.contains(resource))
                resources.push_back(resource);
        }
    }
    return resources;
}

// Starts from the fixed failure fields and lays the detail over them: a statusCode of 500 gives ok
// false, pulled_count 0 and statusCode 500. A key given twice takes the detail's value.
Json pullFailure(Json detail)
{
    Json out{{"ok", false}, {"pulled_count", 0}};
    for (auto& [key, value] : detail.items())
        out[key] = value;
    return out;
}

} // namespace

// The stores, the transport and the closing step are handed in, so the applier does not reach for
// the server itself. The closing step may be empty; run() tests it before the call.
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
    // One hook shared by all appliers, created on first use so it does not depend on the order in
    // which static objects are built.
    static SyncPullApplier::BatchCommitted hook;
    return hook;
}

} // namespace

// Replaces the previous hook; an empty one turns the call off, since afterCommit() tests it.
void SyncPullApplier::setBatchCommitted(BatchCommitted hook)
{
    batchCommitted() = std::move(hook);
}

// Applies one batch with matching and writing in the same transaction. A first attempt that fails
// is followed by a careful one, and if that fails too its exception goes to the caller of apply().
QCoro::Task<> SyncPullApplier::applyBatch(Json batch, int number, const QString& ownDeviceId)
{
    SyncIdempotencyService& idempotency = m_stores.merge.idempotency;
    idempotency.startBatch(QStringLiteral("batch_%1").arg(number));
    // Ends the batch in the idempotency service on each way out, including an exception from the
    // second attempt.
    const auto end = qScopeGuard([&idempotency] { idempotency.endBatch(); });
    const auto attempt = [this, &batch, &ownDeviceId](bool carefully) -> QCoro::Task<> {
        // Each attempt gets a fresh merger, so nothing kept by one whose transaction was rolled
        // back reaches the next.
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
        // The rolled-back attempt may have left rows in the index that the database does not hold,
        // so the index and the change count are both thrown away before trying again.
        m_rows->clear();
        m_changesSeen = -1;
        co_await attempt(true);
    }
    // Comes after the transaction, so the hook is not told of a batch that was rolled back.
    co_await afterCommit(batch);
}

QCoro::Task<> SyncPullApplier::afterCommit(const Json& batch)
{
    if (const BatchCommitted& hook = batchCommitted())
        co_await hook(batch);
}

// What matching a batch on a worker leaves for the commit. Writes, log lines and duplicates are
// only collected here; commitMatched() runs the writes and publish() reports the rest afterwards.
// It lives behind a unique_ptr because the worker holds its address.
struct SyncPullApplier::MatchedBatch {
    std::unique_ptr<PulledRecordMerger> merger;
    PullBatchWrites writes;
    std::vector<Json> logs;
    int duplicates = 0;
    bool matched = false;
    // Set only when matching waited for something after all.
    std::optional<QCoro::Task<>> unfinished;
};

// Matches one batch on a worker thread and writes nothing. The merger works on the shared index
// m_rows, so two of these must not overlap; apply() awaits each one before starting another.
QCoro::Task<std::unique_ptr<SyncPullApplier::MatchedBatch>> SyncPullApplier::matchOffThread(Json batch,
                                                                                            QString ownDeviceId)
{
    auto out = std::make_unique<MatchedBatch>();
    out->merger = std::make_unique<PulledRecordMerger>(m_stores.merge, *m_rows, std::move(ownDeviceId));
    // Plain pointers are enough for the worker, because this coroutine owns the target and does
    // not go on before the worker has finished.
    MatchedBatch* const target = out.get();
    SyncLedgers::Held* const held = &m_held;
    QFuture<void> matching = QtConcurrent::run([target, held, batch = std::move(batch)] {
        QCoro::Task<> task = target->merger->matchDetached(batch, target->writes, *held, target->logs,
                                                           target->duplicates, target->matched);
        // A task that is not ready has stopped at an await. It is moved out so that it can be
        // finished by the coroutine below instead of being dropped with the closure.
        if (!task.isReady())
            target->unfinished.emplace(std::move(task));
    });
    co_await matching;
    if (target->unfinished) {
        // It finishes here, and the batch is applied again in its transaction.
        QCoro::Task<> rest = std::move(*target->unfinished);
        target->unfinished.reset();
        co_await rest;
        // Declares the batch unmatched even though the task has now finished, which sends apply()
        // to applyBatch().
        target->matched = false;
    }
    co_return out;
}

// Runs the collected writes, provided the database is still as it was when the batch was matched.
// Returns the change count after the writes, which is what the next batch has to find.
QCoro::Task<qint64> SyncPullApplier::commitMatched(MatchedBatch& matched, qint64 expected)
{
    auto commit = [&matched, expected](DbTxn& txn) -> QCoro::Task<qint64> {
        // Count check and writes form a single database job, so no other job on the connection can
        // come between them. takeHeld() hands the writes over, so a matched batch is good for one
        // commit.
        auto job = [held = matched.writes.takeHeld(), expected](SqliteConnection& connection) {
            const auto changeCount = [&connection] {
                const std::vector<Json> counted = connection.query("SELECT total_changes() AS c");
                return counted.empty() ? qint64(-1) : safeInt(counted.front().value("c", Json(-1)));
            };
            // SQLite's total_changes() grows with the rows changed through this connection. If 120
            // was expected and 121 is found, someone else wrote meanwhile, and the exception comes
            // before the first write. An empty result gives -1, which does not equal a known
            // count.
            if (changeCount() != expected)
                throw std::runtime_error("SYNC_PULL_ROWS_CHANGED_MEANWHILE");
            for (const PullBatchWrites::Write& write : held)
                write(connection);
            return changeCount();
        };
        co_return co_await txn.run(std::move(job));
    };
    co_return co_await m_stores.database.runTransaction(std::move(commit));
}

// Called after the commit. A batch that was rolled back and applied again would otherwise have its
// duplicates and log lines reported twice.
void SyncPullApplier::publish(const MatchedBatch& matched)
{
    for (int i = 0; i < matched.duplicates; ++i)
        m_stores.merge.idempotency.recordDuplicate();
    for (const Json& line : matched.logs)
        logPullRecord(line);
}

// Cuts the list in order: 2 * kBatchSize + 1 entries give three batches, the last with one entry.
// An empty list or a non-list gives none.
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

// Searches the whole answer, not just its change list, so a matching key at the top level counts
// too.
std::optional<QDateTime> SyncPullApplier::extractMaxUpdatedAt(const Json& answer)
{
    std::optional<QDateTime> newest;
    walkForUpdated(answer, newest, 0);
    return newest;
}

namespace {

// What the batches need from an answer, worked out in one pass that touches
// nothing but the answer: it runs on a worker thread for a large answer.
struct PreparedAnswer {
    Json answer;
    // Counted under the word as the server wrote it, so "produit" and "products" have separate
    // entries.
    Json per = Json::object();
    std::vector<Json> batches;
    QStringList resources;
    // The ledger keys the batches name.
    QStringList operations;
    QStringList movements;
    qint64 pulled = 0;
    // The two flags end up as the arguments of the closing step in run().
    bool posRelevant = false;
    bool stockRelevant = false;
    bool refused = false;
    // Carries an exception out of the worker as a value; apply() throws it again.
    std::exception_ptr failure;
};

PreparedAnswer prepareAnswer(Json answer)
{
    PreparedAnswer out;
    try {
        const Json changes = extractChanges(answer);
        try {
            for (const Json& change : changes) {
                if (!change.is_object())
                    continue;
                // A change that names no resource is counted as "unknown" instead of being left
                // out.
                const std::string word = changeWord(change).value_or("unknown");
                out.per[word] = out.per.value(word, 0) + 1;
            }
        } catch (...) {
            // The counts only describe the answer.
        }
        for (const Json& change : changes) {
            if (!change.is_object())
                continue;
            const QString word = foldPullWord(toQt(changeWord(change).value_or(std::string())));
            if (word == QLatin1String("stocks") || word == QLatin1String("stock")) {
                // One stock snapshot among the changes refuses the whole answer. The pass stops
                // here with no batches cut, and apply() throws before it touches the database.
                out.refused = true;
                return out;
            }
            if (word == QLatin1String("products") || word == QLatin1String("clients") || word == QLatin1String("caisses"))
                out.posRelevant = true;
            // "mouvements" is tested by itself because foldPullWord() has no entry for it. Cash
            // movements fold to caisse_movements and set neither flag.
            if (word == QLatin1String("products") || word == QLatin1String("stock_movements")
                || word == QLatin1String("mouvements"))
                out.stockRelevant = true;
        }
        // Counted as the server listed them, a list change once.
        out.pulled = changes.is_array() ? qint64(changes.size()) : 0;
        // Lists are expanded before the cut, so a change listing thousands of
        // records still writes kBatchSize records per transaction and a screen's
        // read waits at most one short batch.
        out.batches = SyncPullApplier::chunkList(PulledRecordMerger::expandListChanges(changes));
        out.resources = pulledResourcesOf(out.batches);
        for (const Json& batch : out.batches) {
            // Collected for all batches together, so apply() can read the matching ledger entries
            // in one go.
            auto [operations, movements] = PulledRecordMerger::ledgerKeysOf(batch);
            out.operations += operations;
            out.movements += movements;
        }
    } catch (...) { // rethrown by the caller, on its own thread
        out.failure = std::current_exception();
    }
    // Moved at the very end, because the changes above are extracted from it. run() needs the
    // whole answer again for the cursor.
    out.answer = std::move(answer);
    return out;
}

// Whether the answer lists few enough changes to be prepared in place.
bool isSmallAnswer(const Json& answer)
{
    for (const char* key : {"changes", "data", "items"}) {
        const auto it = answer.find(key);
        // The limit itself is still small: exactly kBatchSize entries are prepared in place.
        if (it != answer.end() && (it->is_array() || it->is_object()) && it->size() > std::size_t(SyncPullApplier::kBatchSize))
            return false;
    }
    return true;
}

QCoro::Task<PreparedAnswer> prepareOffThread(Json answer)
{
    if (!answer.is_object() || isSmallAnswer(answer))
        co_return prepareAnswer(std::move(answer));
    // The lambda is mutable because a captured answer is const otherwise, and the move would
    // become a copy of the whole answer.
    QFuture<PreparedAnswer> preparing =
        QtConcurrent::run([answer = std::move(answer)]() mutable { return prepareAnswer(std::move(answer)); });
    co_return co_await preparing;
}

} // namespace

// Writes a decoded answer to the database batch by batch. Batches already committed stay when a
// later one fails; the exception reaches run(), which leaves the cursor alone, so the next pull
// asks for them again.
QCoro::Task<Json> SyncPullApplier::apply(Json answer)
{
    PreparedAnswer prepared = co_await prepareOffThread(std::move(answer));
    if (prepared.failure)
        std::rethrow_exception(prepared.failure);
    if (prepared.refused)
        throw std::runtime_error(kStockSnapshotRefused);
    const std::vector<Json>& batches = prepared.batches;

    // One set of row lookups for the whole answer, instead of a pass over the
    // local rows per change.
    m_rows = std::make_unique<PulledRowIndex>(&PulledRecordMerger::movementCorrelationKey);
    // A count of -1 means unknown and rules out detached matching; it is set again whenever the
    // index is cleared.
    m_changesSeen = -1;
    m_held = {};
    // The rows and the ledgers are read before the first batch, outside its
    // transaction: the first batch of a resource would otherwise hold every
    // other database job while thousands of rows are read and decoded. The
    // change count is read first: a writer running before the rows are read
    // then reads as one running after, and the batches read the rows again.
    try {
        const DbExecutor connection = co_await m_stores.database._executor();
        auto read = PulledRecordMerger::changeCountAndLedgers(prepared.operations, prepared.movements);
        auto [changes, held] = co_await connection.run(std::move(read));
        co_await m_rows->preload(prepared.resources, connection);
        // Stored after the preload has succeeded, so a known count goes together with a filled
        // index.
        m_changesSeen = changes;
        m_held = std::move(held);
    } catch (...) {
        // The batches read what they need themselves.
        m_rows->clear();
        m_changesSeen = -1;
        logSwallowedFailure("SYNC_PULL_PRELOAD_FAILED", toStd(currentExceptionMessage()).c_str());
    }

    const QString ownDeviceId = co_await m_transport.deviceId();
    // Detached matching needs a known count, because commitMatched() compares it with the
    // database. Without one, all batches go through applyBatch().
    bool detached = m_changesSeen >= 0;
    std::unique_ptr<MatchedBatch> next;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const int number = int(i) + 1;
        if (detached) {
            // Takes the batch that was matched during the previous commit; the first batch has
            // none and is matched here.
            std::unique_ptr<MatchedBatch> matched = std::move(next);
            if (!matched) {
                QCoro::Task<std::unique_ptr<MatchedBatch>> matching = matchOffThread(batches[i], ownDeviceId);
                matched = co_await matching;
            }
            if (matched->matched) {
                // The batch is the idempotency service's current one from its commit to its end.
                SyncIdempotencyService& idempotency = m_stores.merge.idempotency;
                idempotency.startBatch(QStringLiteral("batch_%1").arg(number));
                const auto end = qScopeGuard([&idempotency] { idempotency.endBatch(); });
                // A QCoro task starts when it is called, so the commit is under way while the code
                // below matches the next batch. It holds a reference to *matched, which must stay
                // alive until the await further down.
                QCoro::Task<qint64> committing = commitMatched(*matched, m_changesSeen);
                // The next batch is matched while this one commits.
                if (i + 1 < batches.size()) {
                    // Matched against the index as the current batch's matching left it, before
                    // that batch is known to be committed. The result is therefore valid only if
                    // the commit succeeds.
                    QCoro::Task<std::unique_ptr<MatchedBatch>> matching = matchOffThread(batches[i + 1], ownDeviceId);
                    next = co_await matching;
                }
                std::optional<qint64> seen;
                try {
                    seen = co_await committing;
                } catch (...) {
                    logSwallowedFailure("SYNC_PULL_BATCH_MATCHED_AGAIN", toStd(currentExceptionMessage()).c_str());
                }
                if (seen) {
                    // The count after this commit is what the next commit must find, so the
                    // applier's own writes are not mistaken for someone else's.
                    m_changesSeen = *seen;
                    publish(*matched);
                    co_await afterCommit(batches[i]);
                    continue;
                }
            }
            // What the detached batches assumed no longer holds: this batch and
            // the rest are matched in their transactions, the rows read again.
            detached = false;
            // The next batch was matched on rows that may never have been stored, so it is
            // dropped. If batch 3 of 5 fails its check, 1 and 2 stand, and 3, 4 and 5 go through
            // applyBatch(); detached is not set again for this answer.
            next.reset();
            m_rows->clear();
            m_changesSeen = -1;
        }
        co_await applyBatch(batches[i], number, ownDeviceId);
    }

    // The index and the ledgers of a large pull are freed while the answer is handed on.
    releaseAside(std::move(m_rows));
    releaseAside(std::move(m_held));
    co_return Json{{"ok", true},
                   {"pulled_count", prepared.pulled},
                   {"per", std::move(prepared.per)},
                   {"body", std::move(prepared.answer)},
                   {"pos_relevant", prepared.posRelevant},
                   {"stock_relevant", prepared.stockRelevant}};
}

// One complete pull. Failures inside the try come back as an answer with ok false, whether the
// cause was the transport, the status, the decoding or a write, and the cursor then stays where it
// was.
QCoro::Task<Json> SyncPullApplier::run()
{
    auto& preferences = PreferencesStore::instance();
    Json answer;
    Json applied;
    try {
        const QString stored = preferences.getString(kCursorKey).value_or(QString());
        QString cursor = stored;
        if (!stored.isEmpty()) {
            // A stored time is sent in UTC form. Text that cannot be parsed is sent as it was
            // stored.
            if (const auto parsed = SyncTime::safeParseUtc(stored))
                cursor = SyncTime::toUtcIso(*parsed);
        }
        const QString lastPull = preferences.getString(kPullCursorKey).value_or(QString());
        const auto& session = SessionManager::currentSession();
        const QString tenantId = session ? session->tenantId : QString();
        // "tiravend" is used when neither preference is present; active_module goes before module.
        QString module = QStringLiteral("tiravend");
        if (const auto active = preferences.getString(QStringLiteral("active_module")))
            module = *active;
        else if (const auto fallback = preferences.getString(QStringLiteral("module")))
            module = *fallback;

        // Empty values are left out of the request instead of being sent as empty text, so a first
        // pull carries no last_sync_at.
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
        // Thrown into the catch below, where it becomes the failure's message.
        if (!answer.is_object())
            throw std::runtime_error("pull answer is not a JSON object");
        applied = co_await apply(std::move(answer));
        // The answer was moved into apply() and is taken back from the result here, since the
        // cursor is read from it.
        answer = std::move(applied["body"]);
        if (m_finalize)
            co_await m_finalize(applied.value("pos_relevant", false), applied.value("stock_relevant", false));
    } catch (...) { // the caller gets the failure
        co_return pullFailure({{"message", toStd(currentExceptionMessage())}});
    }

    // Reached after all batches and the closing step have succeeded. Moving the cursor earlier
    // would skip changes that were not stored. If the answer holds no usable time, the old cursor
    // stays and the next pull covers the same span again.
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

    // Signals go out after the data is stored, so a listener that reads the database finds the new
    // rows. With a count of 0 there is no broadcast and no bus event, just the "no changes" status
    // and a log line.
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

    // per is moved out only here, after the signals above have read it.
    co_return Json{{"ok", true}, {"pulled_count", count}, {"per", std::move(per)}, {"body", std::move(answer)}};
}

