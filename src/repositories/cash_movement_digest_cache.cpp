#include "repositories/cash_movement_digest_cache.h"

#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "core/logging/best_effort.h"
#include "repositories/caisse_balance_calculator.h"
#include "repositories/cash_movement_digest.h"
#include "repositories/cash_movement_payload.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// Every write to a movement row notes its rowid here, in the writer's own
// transaction. Triggers of the file: every connection and every run notes.
// Its own table, not the earlier `cash_movement_changes`, which an older
// version empties at its reads.
#define TV_CASH_RESOURCES "('caisse_movements', 'cash_movements', 'caisse_mouvements')"
constexpr std::array<const char*, 4> kCreateChangeLog = {
    "CREATE TABLE IF NOT EXISTS cash_movement_fact_changes (row_id INTEGER PRIMARY KEY)",
    "CREATE TRIGGER IF NOT EXISTS cash_movement_fact_changes_insert AFTER INSERT ON local_entities "
    "WHEN new.resource IN " TV_CASH_RESOURCES " BEGIN "
    "INSERT OR IGNORE INTO cash_movement_fact_changes (row_id) VALUES (new.rowid); END",
    "CREATE TRIGGER IF NOT EXISTS cash_movement_fact_changes_update AFTER UPDATE ON local_entities "
    "WHEN old.resource IN " TV_CASH_RESOURCES " OR new.resource IN " TV_CASH_RESOURCES " BEGIN "
    "INSERT OR IGNORE INTO cash_movement_fact_changes (row_id) VALUES (old.rowid); "
    "INSERT OR IGNORE INTO cash_movement_fact_changes (row_id) VALUES (new.rowid); END",
    "CREATE TRIGGER IF NOT EXISTS cash_movement_fact_changes_delete AFTER DELETE ON local_entities "
    "WHEN old.resource IN " TV_CASH_RESOURCES " BEGIN "
    "INSERT OR IGNORE INTO cash_movement_fact_changes (row_id) VALUES (old.rowid); END"};
constexpr const char* kNotedRowIds = "SELECT row_id FROM cash_movement_fact_changes";
constexpr const char* kClearNoted = "DELETE FROM cash_movement_fact_changes";

constexpr const char* kCreateFacts =
    "CREATE TABLE IF NOT EXISTS cash_movement_facts (row_id INTEGER PRIMARY KEY, hidden INTEGER NOT NULL, "
    "demo INTEGER NOT NULL, transfer INTEGER NOT NULL, type TEXT NOT NULL, amount REAL, source TEXT NOT NULL, "
    "destination TEXT NOT NULL, refs TEXT NOT NULL)";
constexpr const char* kCreateFactsState = "CREATE TABLE IF NOT EXISTS cash_movement_facts_state (version INTEGER NOT NULL)";
// Both counted from indexes and the facts' own small rows: no payload is read.
constexpr const char* kRowsAgreement =
    "SELECT COUNT(*), SUM(rowid) FROM local_entities WHERE resource IN " TV_CASH_RESOURCES;
constexpr const char* kFactsAgreement = "SELECT COUNT(*), SUM(row_id) FROM cash_movement_facts";
constexpr const char* kEveryRowId = "SELECT rowid FROM local_entities WHERE resource IN " TV_CASH_RESOURCES;
#undef TV_CASH_RESOURCES
constexpr const char* kRowById = "SELECT resource, payload, sync_status FROM local_entities WHERE rowid = ?";
#define TV_FACT_COLUMNS "hidden, demo, transfer, type, amount, source, destination, refs"
constexpr const char* kFactById = "SELECT " TV_FACT_COLUMNS " FROM cash_movement_facts WHERE row_id = ?";
constexpr const char* kVisibleFacts =
    "SELECT " TV_FACT_COLUMNS " FROM cash_movement_facts WHERE hidden = 0 AND demo = ?";
constexpr const char* kWriteFact =
    "INSERT OR REPLACE INTO cash_movement_facts (row_id, " TV_FACT_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
#undef TV_FACT_COLUMNS
constexpr const char* kDeleteFact = "DELETE FROM cash_movement_facts WHERE row_id = ?";

using Kept = CashMovementDigestCache::Kept;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in " + sql);
    }
    return Statement(stmt);
}

void execute(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in " + sql);
}

void requireDone(sqlite3* db, int code)
{
    if (code != SQLITE_DONE)
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " (cash movement facts)");
}

std::int64_t pragmaValue(sqlite3* db, const char* sql)
{
    const Statement stmt = prepare(db, sql);
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : 0;
}

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                           : std::string();
}

std::optional<std::string> optionalColumnText(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return columnText(stmt, column);
}

// The facts and the log move together: in the caller's transaction when one
// is open, else in one of their own.
class FactsTransaction {
public:
    explicit FactsTransaction(sqlite3* db) : m_db(db), m_own(sqlite3_get_autocommit(db) != 0)
    {
        execute(m_db, m_own ? "BEGIN IMMEDIATE" : "SAVEPOINT cash_movement_facts");
    }
    ~FactsTransaction()
    {
        if (m_done)
            return;
        // Nothing to report from a destructor: the error that got here reaches the caller.
        sqlite3_exec(m_db, m_own ? "ROLLBACK" : "ROLLBACK TO cash_movement_facts; RELEASE cash_movement_facts",
                     nullptr, nullptr, nullptr);
    }
    FactsTransaction(const FactsTransaction&) = delete;
    FactsTransaction& operator=(const FactsTransaction&) = delete;
    void commit()
    {
        execute(m_db, m_own ? "COMMIT" : "RELEASE cash_movement_facts");
        m_done = true;
    }

private:
    sqlite3* m_db;
    bool m_own;
    bool m_done = false;
};

// References as "<length>:<text>" one after the other: any text survives.
std::string joinedReferences(const std::vector<std::string>& references)
{
    std::string out;
    for (const std::string& reference : references) {
        out += std::to_string(reference.size());
        out += ':';
        out += reference;
    }
    return out;
}

std::optional<std::vector<std::string>> splitReferences(std::string_view text)
{
    std::vector<std::string> references;
    while (!text.empty()) {
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        const auto lengthDigits = static_cast<std::size_t>(end - text.data());
        if (error != std::errc() || lengthDigits >= text.size() || *end != ':' ||
            length > text.size() - lengthDigits - 1)
            return std::nullopt;
        references.emplace_back(text.substr(lengthDigits + 1, length));
        text.remove_prefix(lengthDigits + 1 + length);
    }
    return references;
}

// The digest stored in columns `first`.. of `stmt` (kFactById's order); none
// when the stored text is not one this program wrote.
std::optional<CashMovementDigest> storedDigest(sqlite3_stmt* stmt, int first)
{
    CashMovementDigest digest;
    digest.hidden = sqlite3_column_int(stmt, first) != 0;
    digest.demo = sqlite3_column_int(stmt, first + 1) != 0;
    digest.transfer = sqlite3_column_int(stmt, first + 2) != 0;
    digest.type = columnText(stmt, first + 3);
    // A NaN amount is stored as null.
    digest.amount = sqlite3_column_type(stmt, first + 4) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN()
                                                                        : sqlite3_column_double(stmt, first + 4);
    digest.source = columnText(stmt, first + 5);
    digest.destination = columnText(stmt, first + 6);
    const auto* refs = reinterpret_cast<const char*>(sqlite3_column_text(stmt, first + 7));
    std::optional<std::vector<std::string>> references =
        splitReferences(refs != nullptr ? std::string_view(refs, static_cast<std::size_t>(sqlite3_column_bytes(stmt, first + 7)))
                                        : std::string_view());
    if (!references)
        return std::nullopt;
    digest.references = std::move(*references);
    return digest;
}

void writeFact(sqlite3* db, sqlite3_stmt* write, std::int64_t rowid, const CashMovementDigest& digest)
{
    sqlite3_bind_int64(write, 1, rowid);
    sqlite3_bind_int(write, 2, digest.hidden ? 1 : 0);
    sqlite3_bind_int(write, 3, digest.demo ? 1 : 0);
    sqlite3_bind_int(write, 4, digest.transfer ? 1 : 0);
    sqlite3_bind_text(write, 5, digest.type.data(), static_cast<int>(digest.type.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(write, 6, digest.amount);
    sqlite3_bind_text(write, 7, digest.source.data(), static_cast<int>(digest.source.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(write, 8, digest.destination.data(), static_cast<int>(digest.destination.size()),
                      SQLITE_TRANSIENT);
    const std::string refs = joinedReferences(digest.references);
    sqlite3_bind_text(write, 9, refs.data(), static_cast<int>(refs.size()), SQLITE_TRANSIENT);
    const int code = sqlite3_step(write);
    sqlite3_reset(write);
    sqlite3_clear_bindings(write);
    requireDone(db, code);
}

CashMovementDigest digestOf(const std::string& payloadText, const std::optional<std::string>& syncStatus)
{
    const Json payload = decodeEntityPayload(Json(payloadText));
    return CashMovementDigest::of(payload, EntityStore::_isDemoPayload(payload, syncStatus));
}

void count(Kept& kept, const CashMovementDigest& digest, int sign)
{
    std::optional<CashMovementSums>& sums = kept.sums[digest.demo ? 1 : 0];
    if (!sums)
        return;
    if (sign > 0)
        sums->add(digest);
    else
        sums->remove(digest);
}

bool isCashResource(const std::string& resource)
{
    return std::find(CashMovementPayload::kResources.begin(), CashMovementPayload::kResources.end(), resource) !=
           CashMovementPayload::kResources.end();
}

std::vector<std::int64_t> firstColumnIds(sqlite3* db, const char* sql)
{
    std::vector<std::int64_t> ids;
    const Statement stmt = prepare(db, sql);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(stmt.get())) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(stmt.get(), 0));
    requireDone(db, code);
    return ids;
}

// Brings the facts of the noted rows up to date and empties the log; with
// `kept`, moves its sums by each row's old and new fact. False when an old
// fact cannot be read back (the sums can then not be moved by it).
bool applyNoted(sqlite3* db, Kept* kept)
{
    const std::vector<std::int64_t> rowids = firstColumnIds(db, kNotedRowIds);
    if (rowids.empty())
        return true;
    const Statement oldFact = prepare(db, kFactById);
    const Statement row = prepare(db, kRowById);
    const Statement write = prepare(db, kWriteFact);
    const Statement erase = prepare(db, kDeleteFact);
    for (const std::int64_t rowid : rowids) {
        if (kept != nullptr) {
            sqlite3_bind_int64(oldFact.get(), 1, rowid);
            const int code = sqlite3_step(oldFact.get());
            if (code == SQLITE_ROW) {
                const std::optional<CashMovementDigest> old = storedDigest(oldFact.get(), 0);
                if (!old)
                    return false;
                count(*kept, *old, -1);
            }
            sqlite3_reset(oldFact.get());
            if (code != SQLITE_ROW)
                requireDone(db, code);
        }
        sqlite3_bind_int64(row.get(), 1, rowid);
        const int code = sqlite3_step(row.get());
        std::optional<CashMovementDigest> current;
        if (code == SQLITE_ROW && isCashResource(columnText(row.get(), 0)))
            current = digestOf(columnText(row.get(), 1), optionalColumnText(row.get(), 2));
        sqlite3_reset(row.get());
        if (code != SQLITE_ROW)
            requireDone(db, code);
        if (current) {
            writeFact(db, write.get(), rowid, *current);
            if (kept != nullptr)
                count(*kept, *current, 1);
        } else {
            sqlite3_bind_int64(erase.get(), 1, rowid);
            const int erased = sqlite3_step(erase.get());
            sqlite3_reset(erase.get());
            requireDone(db, erased);
        }
    }
    execute(db, kClearNoted);
    return true;
}

std::pair<std::int64_t, std::int64_t> countAndSum(sqlite3* db, const char* sql)
{
    const Statement stmt = prepare(db, sql);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
    return {sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1)};
}

// A row written where the triggers did not see it (a row replaced without
// its delete noted, row ids renumbered) leaves the facts covering other rows.
bool factsCoverTheRows(sqlite3* db)
{
    return countAndSum(db, kRowsAgreement) == countAndSum(db, kFactsAgreement);
}

// The sums of every visible fact of the workspace for these registers;
// false when a fact cannot be read back.
bool sumFacts(sqlite3* db, Kept& kept, const std::vector<std::vector<std::string>>& texts, bool demo)
{
    CashMovementSums sums(texts);
    const Statement facts = prepare(db, kVisibleFacts);
    sqlite3_bind_int(facts.get(), 1, demo ? 1 : 0);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(facts.get())) == SQLITE_ROW) {
        const std::optional<CashMovementDigest> digest = storedDigest(facts.get(), 0);
        if (!digest)
            return false;
        sums.add(*digest);
    }
    requireDone(db, code);
    kept.sums[demo ? 1 : 0] = std::move(sums);
    return true;
}

// The facts were kept by a run of this version from its log on: the log, its
// triggers, the facts and their version all there.
bool factsKept(sqlite3* db)
{
    const std::int64_t parts = pragmaValue(
        db, "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('cash_movement_fact_changes', "
            "'cash_movement_facts', 'cash_movement_facts_state')) OR (type = 'trigger' AND name IN "
            "('cash_movement_fact_changes_insert', 'cash_movement_fact_changes_update', 'cash_movement_fact_changes_delete'))");
    if (parts != 6)
        return false;
    const Statement version = prepare(db, "SELECT version FROM cash_movement_facts_state");
    std::vector<std::int64_t> versions;
    while (sqlite3_step(version.get()) == SQLITE_ROW)
        versions.push_back(sqlite3_column_int64(version.get(), 0));
    return versions.size() == 1 && versions.front() == CashMovementDigestCache::kFactsVersion;
}

struct RowToDigest {
    std::int64_t rowid = 0;
    std::string payload;
    std::optional<std::string> syncStatus;
};

using RegisterTexts = std::shared_ptr<const std::vector<std::vector<std::string>>>;
using PerRegister = std::vector<CashMovementSums::EntriesAndExits>;

struct Step {
    std::int64_t totalChanges = 0;
    std::int64_t dataVersion = 0;
    // Set when the facts are made again: every movement row, to digest.
    std::optional<std::vector<RowToDigest>> rebuild;
    // Otherwise what each register counts.
    PerRegister perRegister;
};

// Empties the facts and the log under their triggers and gives every
// movement row: what the log notes from here on is applied after them.
std::vector<RowToDigest> startRebuild(sqlite3* db)
{
    for (const char* create : kCreateChangeLog)
        execute(db, create);
    execute(db, "DROP TABLE IF EXISTS cash_movement_facts");
    execute(db, kCreateFacts);
    execute(db, kCreateFactsState);
    execute(db, "DELETE FROM cash_movement_facts_state");
    execute(db, kClearNoted);
    // The row ids from an index, then the rows in file order: read through
    // the index itself, a large file is read all over in no order.
    std::vector<std::int64_t> rowids = firstColumnIds(db, kEveryRowId);
    std::sort(rowids.begin(), rowids.end());
    std::vector<RowToDigest> rows;
    rows.reserve(rowids.size());
    const Statement row = prepare(db, kRowById);
    for (const std::int64_t rowid : rowids) {
        sqlite3_bind_int64(row.get(), 1, rowid);
        const int code = sqlite3_step(row.get());
        if (code == SQLITE_ROW)
            rows.push_back({rowid, columnText(row.get(), 1), optionalColumnText(row.get(), 2)});
        sqlite3_reset(row.get());
        if (code != SQLITE_ROW)
            requireDone(db, code);
    }
    return rows;
}

// The log of an earlier way of keeping the sums, no longer emptied by
// anyone: its triggers go, so it stops growing. An older version run on the
// file again makes them again for itself.
void dropEarlierLog(sqlite3* db)
{
    try {
        for (const char* drop : {"DROP TRIGGER IF EXISTS cash_movement_changes_insert",
                                 "DROP TRIGGER IF EXISTS cash_movement_changes_update",
                                 "DROP TRIGGER IF EXISTS cash_movement_changes_delete",
                                 "DROP TABLE IF EXISTS cash_movement_changes"})
            execute(db, drop);
    } catch (const std::exception& error) {
        logSwallowedFailure("CASH_EARLIER_CHANGE_LOG_KEPT", error.what());
    }
}

// Runs on the database worker. `kept` belongs to the owner, who waits.
Step bringUpToDate(SqliteConnection& connection, Kept* kept, bool loaded, std::int64_t lastChanges,
                   std::int64_t lastDataVersion, const RegisterTexts& texts, bool demo)
{
    sqlite3* db = connection.handle();
    Step step;
    step.totalChanges = sqlite3_total_changes64(db);
    step.dataVersion = pragmaValue(db, "PRAGMA data_version");
    std::optional<CashMovementSums>& sums = kept->sums[demo ? 1 : 0];
    const auto fitting = [&sums, &texts] { return sums && sums->answersTo(*texts); };
    if (loaded && step.totalChanges == lastChanges && step.dataVersion == lastDataVersion && fitting()) {
        step.perRegister = sums->perRegister();
        return step;
    }
    // Only this connection wrote since the sums were made: it has its
    // recursive triggers on, so its log is whole.
    const bool onlyHere = loaded && step.dataVersion == lastDataVersion;
    // A REPLACE by this connection reaches the delete trigger only with
    // recursive triggers; set outside any transaction.
    if (!onlyHere)
        execute(db, "PRAGMA recursive_triggers = ON");
    if (!loaded)
        *kept = Kept();
    FactsTransaction transaction(db);
    bool trusted = onlyHere || factsKept(db);
    if (trusted)
        trusted = applyNoted(db, loaded ? kept : nullptr);
    if (trusted && !onlyHere)
        trusted = factsCoverTheRows(db);
    if (trusted && !fitting())
        trusted = sumFacts(db, *kept, *texts, demo);
    if (!trusted)
        step.rebuild = startRebuild(db);
    transaction.commit();
    // Only on its own: a failed drop must not take a caller's transaction back.
    if (step.rebuild && sqlite3_get_autocommit(db) != 0)
        dropEarlierLog(db);
    step.totalChanges = sqlite3_total_changes64(db);
    if (!step.rebuild)
        step.perRegister = sums->perRegister();
    return step;
}

// Runs on the database worker: the facts of every row read by startRebuild,
// then the rows written since, then the sums.
Step finishRebuild(SqliteConnection& connection, const std::vector<RowToDigest>& rows,
                   const std::vector<CashMovementDigest>& digests, Kept* kept, const RegisterTexts& texts, bool demo)
{
    sqlite3* db = connection.handle();
    FactsTransaction transaction(db);
    execute(db, "DELETE FROM cash_movement_facts");
    {
        const Statement write = prepare(db, kWriteFact);
        for (std::size_t i = 0; i < rows.size(); ++i)
            writeFact(db, write.get(), rows[i].rowid, digests[i]);
    }
    applyNoted(db, nullptr);
    if (!factsCoverTheRows(db))
        throw std::runtime_error("cash movement facts do not cover the rows after their rebuild");
    *kept = Kept();
    if (!sumFacts(db, *kept, *texts, demo))
        throw std::runtime_error("cash movement fact unreadable after its rebuild");
    const std::string version =
        "INSERT INTO cash_movement_facts_state (version) VALUES (" + std::to_string(CashMovementDigestCache::kFactsVersion) + ")";
    execute(db, version.c_str());
    transaction.commit();
    Step step;
    step.totalChanges = sqlite3_total_changes64(db);
    step.perRegister = kept->sums[demo ? 1 : 0]->perRegister();
    return step;
}

using RowsToDigest = std::shared_ptr<const std::vector<RowToDigest>>;

std::vector<CashMovementDigest> digestRange(const RowsToDigest& rows, std::size_t begin, std::size_t end)
{
    std::vector<CashMovementDigest> digests;
    digests.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        digests.push_back(digestOf((*rows)[i].payload, (*rows)[i].syncStatus));
    return digests;
}

// Off the database worker and the caller's thread, in a few parallel parts.
QCoro::Task<std::vector<CashMovementDigest>> digestEvery(RowsToDigest rows)
{
    const std::size_t count = rows->size();
    const std::size_t parts = count < 2000 ? 1 : static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 1, 4));
    const std::size_t partSize = std::max<std::size_t>((count + parts - 1) / parts, 1);
    std::vector<QFuture<std::vector<CashMovementDigest>>> running;
    for (std::size_t begin = 0; begin < count; begin += partSize)
        running.push_back(QtConcurrent::run(&digestRange, rows, begin, std::min(count, begin + partSize)));
    std::vector<CashMovementDigest> digests;
    digests.reserve(count);
    for (QFuture<std::vector<CashMovementDigest>>& part : running) {
        std::vector<CashMovementDigest> done = co_await part;
        std::move(done.begin(), done.end(), std::back_inserter(digests));
    }
    co_return digests;
}

} // namespace

QCoro::Task<std::vector<Json>> CashMovementDigestCache::withBalances(std::vector<Json> registers)
{
    auto guard = co_await m_refreshing.lock();
    const bool demo = EntityStore::_isDemoWorkspaceActive();
    const RegisterTexts texts =
        std::make_shared<const std::vector<std::vector<std::string>>>(CaisseBalanceCalculator::textsOf(registers));
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    if (db.connectionId() != m_connection)
        m_loaded = false;
    const bool loaded = m_loaded;
    // Until this read ends well, the next one starts from the file.
    m_loaded = false;
    Kept* kept = &m_kept;
    const std::int64_t lastChanges = m_totalChanges;
    const std::int64_t lastDataVersion = m_dataVersion;
    auto job = [kept, loaded, lastChanges, lastDataVersion, texts, demo](SqliteConnection& connection) {
        return bringUpToDate(connection, kept, loaded, lastChanges, lastDataVersion, texts, demo);
    };
    Step step = co_await db.run(std::move(job));
    if (step.rebuild) {
        const RowsToDigest rows = std::make_shared<const std::vector<RowToDigest>>(std::move(*step.rebuild));
        const std::vector<CashMovementDigest> digests = co_await digestEvery(rows);
        auto finish = [rows, &digests, kept, texts, demo](SqliteConnection& connection) {
            return finishRebuild(connection, *rows, digests, kept, texts, demo);
        };
        const std::int64_t dataVersion = step.dataVersion;
        step = co_await db.run(std::move(finish));
        step.dataVersion = dataVersion;
    }
    m_connection = db.connectionId();
    m_totalChanges = step.totalChanges;
    m_dataVersion = step.dataVersion;
    m_loaded = true;
    co_return CaisseBalanceCalculator::withBalances(std::move(registers), step.perRegister);
}
