#include "core/db/stock_movement_facts.h"

#include "core/db/database_error.h"
#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/local_database_schema.h"
#include "core/db/local_repairs.h"
#include "core/db/packed_movement_fact.h"
#include "core/db/sqlite_connection.h"
#include "core/logging/best_effort.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

// Column order of the table; the fact function's first argument is the index.
// A rebuild reads every field from `fields` alone, packed: SQLite hands one
// blob over far faster than a dozen columns. The product, type and quantity
// are columns as well, for plain SQL sums of the stock; the others are those
// the movement repairs look rows up by. `reference_listed` marks a fact
// written by a connection that also lists its reference (in
// stock_movement_fact_references): one written by an older version, which
// does not, is left null.
constexpr const char* kFactColumns[] = {"row_id", "demo", "fields", "stored_product", "type", "quantity",
                                        "uuid_settled", "reference_settled", "resolved_reference",
                                        "reference_listed"};
constexpr int kFactColumnCount = static_cast<int>(std::size(kFactColumns));

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS stock_movement_packed_facts (row_id INTEGER PRIMARY KEY, demo INTEGER NOT NULL, "
    "fields BLOB, stored_product TEXT, type TEXT, quantity REAL, uuid_settled INTEGER, reference_settled INTEGER, "
    "resolved_reference TEXT, reference_listed INTEGER)";

// The last column added: a table without it was made by an older version.
constexpr const char* kNewestFactColumn = "reference_listed";

// Every resolved reference a fact has held since the facts were last made
// from the rows: a few thousand products named by a million movements. The
// repair that looks for references to unknown products reads this list
// instead of the distinct values of a million facts (a quarter of a second
// at a year of movements). A reference no fact holds any more may stay: the
// repair then finds no row for it.
constexpr const char* kCreateReferencesTable =
    "CREATE TABLE IF NOT EXISTS stock_movement_fact_references (reference TEXT PRIMARY KEY) WITHOUT ROWID";
constexpr const char* kListAllReferences =
    "INSERT OR IGNORE INTO main.stock_movement_fact_references SELECT DISTINCT resolved_reference "
    "FROM main.stock_movement_packed_facts WHERE resolved_reference IS NOT NULL";

// Same selection and ORDER BY as getEntitiesByResource (ties by row id), so
// that rows with equal creation times come in the same order. The resource is
// written out: only then can SQLite read the order from its partial index
// (schemasql::kStockMovementOrderIndex) instead of sorting.
constexpr const char* kRowOrderSql =
    "SELECT rowid FROM local_entities WHERE resource = 'stock_movements' ORDER BY created_at ASC, rowid ASC";

using FactStatement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

FactStatement prepareFactSql(sqlite3* handle, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    }
    return FactStatement(statement, &sqlite3_finalize);
}

void requireFactsDone(sqlite3* handle, int code)
{
    if (code != SQLITE_DONE)
        throw DatabaseError(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
}

// A blob column as SQLite holds it until the next step; "" when null.
std::string_view columnBlob(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes != nullptr ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                            : std::string_view();
}

std::optional<std::string> sqlValueText(sqlite3_value* value)
{
    if (sqlite3_value_type(value) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return std::string(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void resultFactText(sqlite3_context* context, const std::string& text)
{
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void resultOptionalFactText(sqlite3_context* context, const std::optional<std::string>& text)
{
    if (text)
        resultFactText(context, *text);
    else
        sqlite3_result_null(context);
}

// The inputs of the last fact computed on this thread and the fact: a
// trigger asks for each column of one row in turn, the payload is decoded once.
struct LastFact {
    std::int64_t rowId = 0;
    std::string payload;
    std::optional<std::string> status;
    std::optional<std::string> localId;
    std::optional<std::string> entityUuid;
    StockMovementFact fact;
    bool valid = false;
};

const StockMovementFact& cachedFact(sqlite3_value** values)
{
    thread_local LastFact last;
    const std::int64_t rowId = sqlite3_value_int64(values[1]);
    const auto* payloadText = reinterpret_cast<const char*>(sqlite3_value_text(values[2]));
    const auto payloadSize = static_cast<std::size_t>(sqlite3_value_bytes(values[2]));
    std::optional<std::string> status = sqlValueText(values[3]);
    std::optional<std::string> localId = sqlValueText(values[4]);
    std::optional<std::string> entityUuid = sqlValueText(values[5]);
    const bool same = last.valid && last.rowId == rowId && last.payload.size() == payloadSize
        && (payloadSize == 0 || std::memcmp(last.payload.data(), payloadText, payloadSize) == 0)
        && last.status == status && last.localId == localId && last.entityUuid == entityUuid;
    if (same)
        return last.fact;
    last.valid = false;
    last.rowId = rowId;
    last.payload.assign(payloadText != nullptr ? payloadText : "", payloadSize);
    last.status = std::move(status);
    last.localId = std::move(localId);
    last.entityUuid = std::move(entityUuid);
    const Json payload = sqlite3_value_type(values[2]) == SQLITE_NULL ? Json(nullptr) : Json(last.payload);
    const Json decoded = decodeEntityPayload(payload);
    last.fact = StockMovementFacts::factOf(rowId, decoded, last.status, last.localId, last.entityUuid);
    last.fact.uuidSettled = LocalRepairs::movementUuidSettled(last.entityUuid, decoded);
    last.fact.settledReference = LocalRepairs::settledMovementReference(decoded);
    last.valid = true;
    return last.fact;
}

// tiravend_movement_fact(column, rowid, payload, sync_status, id, entity_uuid)
void movementFactColumn(sqlite3_context* context, int count, sqlite3_value** values)
{
    if (count != 6) {
        sqlite3_result_error(context, "tiravend_movement_fact takes six arguments", -1);
        return;
    }
    try {
        const StockMovementFact& fact = cachedFact(values);
        switch (sqlite3_value_int(values[0])) {
        case 0: sqlite3_result_int64(context, fact.rowId); break;
        case 1: sqlite3_result_int(context, fact.demo ? 1 : 0); break;
        case 2: {
            const std::string packed = PackedMovementFact::pack(fact);
            sqlite3_result_blob(context, packed.data(), static_cast<int>(packed.size()), SQLITE_TRANSIENT);
            break;
        }
        case 3: resultFactText(context, fact.storedProduct); break;
        case 4: resultFactText(context, fact.type); break;
        case 5: sqlite3_result_double(context, fact.quantity); break;
        case 6: sqlite3_result_int(context, fact.uuidSettled ? 1 : 0); break;
        case 7: sqlite3_result_int(context, fact.settledReference ? 1 : 0); break;
        case 8: resultOptionalFactText(context, fact.settledReference); break;
        case 9: sqlite3_result_int(context, 1); break;
        default: sqlite3_result_error(context, "unknown movement fact column", -1);
        }
    } catch (const std::exception& error) {
        // The write fails with the error: a row without its fact would leave the facts wrong.
        sqlite3_result_error(context, error.what(), -1);
    }
}

std::string factColumnList()
{
    std::string out;
    for (const char* column : kFactColumns)
        out += std::string(out.empty() ? "" : ", ") + column;
    return out;
}

// The fact columns of the row named by `row` ("NEW" or a table alias).
std::string factValues(const std::string& row, const std::string& rowId)
{
    std::string out;
    for (int i = 0; i < kFactColumnCount; ++i) {
        out += std::string(i == 0 ? "" : ", ") + "tiravend_movement_fact(" + std::to_string(i) + ", " + rowId + ", "
            + row + ".payload, " + row + ".sync_status, " + row + ".id, " + row + ".entity_uuid)";
    }
    return out;
}

std::pair<std::int64_t, std::int64_t> countAndRowIdSum(SqliteConnection& connection, const char* sql)
{
    const auto row = connection.queryFirst(sql);
    if (!row)
        return {0, 0};
    const Json& count = row->at("n");
    const Json& sum = row->at("s");
    return {count.is_number() ? count.get<std::int64_t>() : 0, sum.is_number() ? sum.get<std::int64_t>() : 0};
}

bool hasFactsTable(SqliteConnection& connection)
{
    return LocalDatabaseSchema::hasTable(connection, "stock_movement_packed_facts");
}

constexpr const char* kTriggers[] = {"stock_fact_insert", "stock_fact_update", "stock_fact_delete",
                                     "stock_fact_reference_listed"};

// The facts are kept up to date only by a connection holding the triggers.
bool maintainedHere(SqliteConnection& connection)
{
    std::string names;
    for (const char* trigger : kTriggers)
        names += std::string(names.empty() ? "'" : ", '") + trigger + "'";
    const auto row = connection.queryFirst(
        "SELECT COUNT(*) AS n FROM temp.sqlite_master WHERE type = 'trigger' AND name IN (" + names + ")");
    return row && row->at("n").get<int>() == static_cast<int>(std::size(kTriggers));
}

// A table made by an older version lacks the newest columns; one written by
// an older version after this one left them null.
bool factsTableCurrent(SqliteConnection& connection)
{
    bool hasNewest = false;
    for (const Json& column : connection.query("PRAGMA table_info(stock_movement_packed_facts)"))
        hasNewest = hasNewest || column.value("name", "") == kNewestFactColumn;
    if (!hasNewest)
        return false;
    const auto unset = connection.queryFirst("SELECT EXISTS (SELECT 1 FROM stock_movement_packed_facts "
                                             "WHERE uuid_settled IS NULL OR reference_settled IS NULL "
                                             "OR reference_listed IS NULL) AS n");
    return !unset || unset->at("n").get<int>() == 0;
}

} // namespace

bool StockMovementFacts::keptHere(SqliteConnection& connection)
{
    return hasFactsTable(connection) && maintainedHere(connection);
}

StockMovementFact StockMovementFacts::factOf(std::int64_t rowId, const Json& payload,
                                             const std::optional<std::string>& syncStatus,
                                             const std::optional<std::string>& localId,
                                             const std::optional<std::string>& entityUuid)
{
    StockMovementFact fact;
    fact.rowId = rowId;
    fact.demo = EntityStore::_isDemoPayload(payload, syncStatus);
    fact.localId = localId.value_or("");
    if (!payload.is_object()) {
        fact.saleMovementUuid = keyTrim(entityUuid.value_or(""));
        return fact;
    }
    const Json& p = payload;
    fact.saleLocalId = keyTrim(textOr(p, {"sale_local_id", "saleLocalId", "sale_id"}));
    fact.saleUuid = keyTrim(textOr(p, {"sale_uuid", "facture_uuid", "invoice_uuid"}));
    const Json* own = firstNonNull(p, {"mouvement_uuid"});
    fact.saleMovementUuid = keyTrim(own != nullptr ? valueText(*own) : entityUuid.value_or(""));
    fact.movementUuid = keyTrim(keyLower(textOr(
        p, {"mouvement_uuid", "mouvementUuid", "movement_uuid", "movementUuid", "uuid", "entity_uuid", "entityUuid"})));
    const Json* quantity = firstNonNull(p, {"quantite", "qte"});
    fact.quantity = quantity != nullptr ? safeDouble(*quantity) : 0.0;
    fact.type = textOr(p, {"type", "movement_type"}, "SORTIE");
    if (const Json* date = firstNonNull(p, {"date_mouvement", "date"}))
        fact.date = *date;
    fact.stockAvant = isAbsent(p, "stock_avant") ? 0.0 : safeDouble(p.at("stock_avant"));
    fact.stockApres = isAbsent(p, "stock_apres") ? 0.0 : safeDouble(p.at("stock_apres"));
    fact.reference = optionalText(p, {"reference"});
    fact.motif = optionalText(p, {"motif"});
    fact.storedProduct = keyTrim(
        textOr(p, {"product_uuid_resolved", "produit_uuid_resolved", "productUuidResolved", "produit_uuid", "product_uuid"}));
    return fact;
}

Json StockMovementFactView::Date::json() const
{
    switch (kind) {
    case Kind::Absent:
        return Json(nullptr);
    case Kind::Text:
        return Json(std::string(text));
    case Kind::Whole:
        return Json(whole);
    case Kind::Real:
        return Json(real);
    case Kind::Other:
        break;
    }
    return parseJsonLenient(std::string(text));
}

StockMovementFactView StockMovementFactView::kept(const StockMovementFact& fact, TextArena& texts)
{
    // Packed as the facts table holds it: a fact reads the same from either.
    return PackedStockMovementFact::kept(fact, texts).view();
}

PackedStockMovementFact PackedStockMovementFact::kept(const StockMovementFact& fact, TextArena& texts)
{
    return PackedStockMovementFact{fact.rowId, fact.demo, texts.keep(PackedMovementFact::pack(fact))};
}

StockMovementFactView PackedStockMovementFact::view() const
{
    StockMovementFactView view;
    const bool unpacked = PackedMovementFact::unpack(fields, view);
    Q_ASSERT(unpacked);
    view.rowId = rowId;
    view.demo = demo;
    return view;
}

StockMovementFact StockMovementFactView::owned() const
{
    const auto ownedOptional = [](const std::optional<std::string_view>& text) -> std::optional<std::string> {
        if (!text)
            return std::nullopt;
        return std::string(*text);
    };
    StockMovementFact fact;
    fact.rowId = rowId;
    fact.demo = demo;
    fact.localId = localId;
    fact.movementUuid = movementUuid;
    fact.saleMovementUuid = saleMovementUuid;
    fact.saleLocalId = saleLocalId;
    fact.saleUuid = saleUuid;
    fact.reference = ownedOptional(reference);
    fact.motif = ownedOptional(motif);
    fact.quantity = quantity;
    fact.type = type;
    fact.date = date.json();
    fact.stockAvant = stockAvant;
    fact.stockApres = stockApres;
    fact.storedProduct = storedProduct;
    return fact;
}

void StockMovementFacts::createTable(SqliteConnection& connection)
{
    connection.execute(kCreateTable);
}

void StockMovementFacts::createIndexes(SqliteConnection& connection)
{
    // What the movement repairs look for, read from these alone.
    connection.execute("CREATE INDEX IF NOT EXISTS idx_stock_movement_packed_facts_unsettled_uuid "
                       "ON stock_movement_packed_facts(row_id) WHERE uuid_settled IS NOT 1");
    connection.execute("CREATE INDEX IF NOT EXISTS idx_stock_movement_packed_facts_unsettled_reference "
                       "ON stock_movement_packed_facts(row_id) WHERE reference_settled IS NOT 1");
    connection.execute("CREATE INDEX IF NOT EXISTS idx_stock_movement_packed_facts_resolved_reference "
                       "ON stock_movement_packed_facts(resolved_reference)");
}

void StockMovementFacts::install(SqliteConnection& connection)
{
    if (!LocalDatabaseSchema::hasTable(connection, "local_entities"))
        return;
    // A newer file keeps its schema: without its own facts table it gets none.
    const auto version = connection.queryFirst("PRAGMA user_version");
    if (!hasFactsTable(connection) && version && version->front().get<int>() > LocalDatabaseSchema::kVersion)
        return;
    try {
        // The facts of older versions, a column per field, have the name they
        // look for: given the file back, an older version makes its own again
        // from the rows instead of writing into a table it cannot read.
        const bool olderVersionHadTheFile = LocalDatabaseSchema::hasTable(connection, "stock_movement_facts");
        connection.execute("DROP TABLE IF EXISTS main.stock_movement_facts");
        // Dropped after a failed installation, made again here from the rows.
        if (!hasFactsTable(connection))
            createTable(connection);
        const bool current = factsTableCurrent(connection);
        if (!current) {
            connection.execute("DROP TABLE main.stock_movement_packed_facts");
            createTable(connection);
        }
        createIndexes(connection);
        const bool referencesListed = LocalDatabaseSchema::hasTable(connection, "stock_movement_fact_references");
        connection.execute(kCreateReferencesTable);
        sqlite3_create_function_v2(connection.handle(), "tiravend_movement_fact", 6, SQLITE_UTF8, nullptr,
                                   &movementFactColumn, nullptr, nullptr, nullptr);
        const std::string columns = factColumnList();
        const std::string insert = "INSERT OR REPLACE INTO stock_movement_packed_facts (" + columns + ") ";
        connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS stock_fact_insert AFTER INSERT ON main.local_entities "
                           "WHEN NEW.resource = 'stock_movements' BEGIN " + insert + "VALUES ("
                           + factValues("NEW", "NEW.rowid") + "); END");
        connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS stock_fact_update AFTER UPDATE ON main.local_entities "
                           "WHEN OLD.resource = 'stock_movements' OR NEW.resource = 'stock_movements' BEGIN "
                           "DELETE FROM stock_movement_packed_facts WHERE row_id = OLD.rowid; " + insert + "SELECT "
                           + factValues("NEW", "NEW.rowid") + " WHERE NEW.resource = 'stock_movements'; END");
        connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS stock_fact_delete AFTER DELETE ON main.local_entities "
                           "WHEN OLD.resource = 'stock_movements' BEGIN "
                           "DELETE FROM stock_movement_packed_facts WHERE row_id = OLD.rowid; END");
        connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS stock_fact_reference_listed AFTER INSERT ON "
                           "main.stock_movement_packed_facts WHEN NEW.resolved_reference IS NOT NULL BEGIN "
                           "INSERT OR IGNORE INTO stock_movement_fact_references VALUES (NEW.resolved_reference); "
                           "END");
        // Rows an older version changed in place would leave the counts agreeing.
        if (!current || olderVersionHadTheFile || !agreeWithRows(connection))
            rebuild(connection);
        else if (!referencesListed)
            connection.execute(kListAllReferences);
    } catch (const std::exception& error) {
        // Facts that cannot be kept must not be read: without the table the rebuild reads the rows.
        logSwallowedFailure("STOCK_FACTS_INSTALL_FAILED", error.what());
        try {
            for (const char* trigger : kTriggers)
                connection.execute(std::string("DROP TRIGGER IF EXISTS temp.") + trigger);
            connection.execute("DROP TABLE IF EXISTS main.stock_movement_packed_facts");
            connection.execute("DROP TABLE IF EXISTS main.stock_movement_fact_references");
        } catch (const std::exception& dropError) {
            // Without this connection's triggers the facts are never read (readVisible).
            logSwallowedFailure("STOCK_FACTS_DROP_FAILED", dropError.what());
        }
    }
}

bool StockMovementFacts::agreeWithRows(SqliteConnection& connection)
{
    // Both sums come from indexes alone: no payload is read.
    const auto rows = countAndRowIdSum(connection, "SELECT COUNT(*) AS n, SUM(rowid) AS s FROM local_entities "
                                                   "WHERE resource = 'stock_movements'");
    const auto facts =
        countAndRowIdSum(connection, "SELECT COUNT(*) AS n, SUM(row_id) AS s FROM stock_movement_packed_facts");
    return rows == facts;
}

void StockMovementFacts::rebuild(SqliteConnection& connection)
{
    connection.execute("SAVEPOINT rebuild_stock_movement_packed_facts");
    try {
        connection.execute("DELETE FROM main.stock_movement_packed_facts");
        // The facts made now list their references again (the trigger), and those alone.
        connection.execute("DELETE FROM main.stock_movement_fact_references");
        connection.execute("INSERT INTO main.stock_movement_packed_facts (" + factColumnList() + ") SELECT "
                           + factValues("e", "e.rowid") + " FROM local_entities AS e WHERE e.resource = 'stock_movements'");
    } catch (...) {
        connection.execute("ROLLBACK TO rebuild_stock_movement_packed_facts");
        connection.execute("RELEASE rebuild_stock_movement_packed_facts");
        throw;
    }
    connection.execute("RELEASE rebuild_stock_movement_packed_facts");
}

std::optional<std::vector<std::uint32_t>>
StockMovementFacts::readVisibleInto(SqliteConnection& connection, bool demoActive,
                                    TextArena& texts,
                                    const std::function<PackedStockMovementFact&(std::size_t expected,
                                                                                 std::uint32_t place)>& next,
                                    const std::function<void(std::size_t first, std::size_t end)>& filled)
{
    if (!hasFactsTable(connection) || !maintainedHere(connection))
        return std::nullopt;
    sqlite3* handle = connection.handle();
    // (row id, place in the reading order), by row id: the facts come in row id
    // order, so each finds its place by walking this list alongside.
    std::vector<std::pair<std::int64_t, std::uint32_t>> places;
    // Count and row id sum of the rows, then of the facts: agreeWithRows,
    // found by the two reads themselves instead of two more.
    std::pair<std::int64_t, std::int64_t> rows{0, 0};
    {
        const FactStatement order = prepareFactSql(handle, kRowOrderSql);
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(order.get())) == SQLITE_ROW) {
            const std::int64_t rowId = sqlite3_column_int64(order.get(), 0);
            places.emplace_back(rowId, static_cast<std::uint32_t>(places.size()));
            ++rows.first;
            rows.second += rowId;
        }
        requireFactsDone(handle, code);
    }
    std::sort(places.begin(), places.end());
    // Every fact, those of the other workspace only counted.
    const FactStatement statement =
        prepareFactSql(handle, "SELECT row_id, demo, fields FROM stock_movement_packed_facts ORDER BY row_id");
    std::pair<std::int64_t, std::int64_t> facts{0, 0};
    // Read sequentially, each fact's place noted: the table read in reading
    // order would be a look-up per row all over the file.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> readAt(places.size(), kNone); // place -> index read
    // Each fact is checked once here, so that whoever reads a field later
    // unpacks without checking: on the thread pool, a batch at a time while
    // the next ones are read (a year of facts took a fifth of a second to
    // check on this thread). Small batches: the last, worked out once the
    // read is over, is waited for.
    constexpr std::size_t kCheckBatch = 4096;
    std::vector<std::string_view> batch;
    std::vector<QFuture<bool>> checks;
    // The checks read the texts kept here: none outlives this read, even one thrown out of.
    const auto checked = qScopeGuard([&checks] {
        for (QFuture<bool>& check : checks)
            check.waitForFinished();
    });
    std::uint32_t read = 0;
    std::size_t told = 0;
    const auto checkBatch = [&batch, &checks, &filled, &read, &told] {
        if (batch.empty())
            return;
        if (filled)
            filled(std::exchange(told, read), read);
        checks.push_back(QtConcurrent::run([fields = std::exchange(batch, {})] {
            StockMovementFactView unpacked;
            return std::all_of(fields.begin(), fields.end(), [&unpacked](std::string_view packed) {
                return PackedMovementFact::unpack(packed, unpacked);
            });
        }));
        batch.reserve(kCheckBatch);
    };
    auto nextPlace = places.begin();
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = statement.get();
        const std::int64_t rowId = sqlite3_column_int64(s, 0);
        ++facts.first;
        facts.second += rowId;
        if ((sqlite3_column_int(s, 1) != 0) != demoActive)
            continue;
        while (nextPlace != places.end() && nextPlace->first < rowId)
            ++nextPlace;
        if (nextPlace == places.end() || nextPlace->first != rowId)
            continue;
        readAt[nextPlace->second] = read++;
        PackedStockMovementFact& fact = next(places.size(), nextPlace->second);
        fact.rowId = rowId;
        fact.demo = demoActive;
        fact.fields = texts.keep(columnBlob(s, 2));
        batch.push_back(fact.fields);
        if (batch.size() == kCheckBatch)
            checkBatch();
    }
    checkBatch();
    bool readable = true;
    for (QFuture<bool>& check : checks)
        readable = check.result() && readable;
    requireFactsDone(handle, code);
    if (facts != rows || !readable)
        return std::nullopt;
    std::vector<std::uint32_t> order;
    order.reserve(read);
    for (const std::uint32_t index : readAt) {
        if (index != kNone)
            order.push_back(index);
    }
    return order;
}

std::optional<std::vector<StockMovementFact>> StockMovementFacts::readVisible(SqliteConnection& connection,
                                                                              bool demoActive)
{
    std::vector<PackedStockMovementFact> views;
    TextArena texts;
    const std::optional<std::vector<std::uint32_t>> order =
        readVisibleInto(connection, demoActive, texts,
                        [&views](std::size_t expected, std::uint32_t) -> PackedStockMovementFact& {
                            if (views.empty())
                                views.reserve(expected);
                            return views.emplace_back();
                        });
    if (!order)
        return std::nullopt;
    std::vector<StockMovementFact> facts;
    facts.reserve(order->size());
    for (const std::uint32_t index : *order)
        facts.push_back(views[index].view().owned());
    return facts;
}

QCoro::Task<std::optional<std::vector<StockMovementFact>>> StockMovementFacts::read(LocalDatabase& db)
{
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    const DbExecutor executor = co_await db.databaseSafely();
    auto readFacts = [demoActive](SqliteConnection& connection) { return readVisible(connection, demoActive); };
    co_return co_await executor.run(std::move(readFacts));
}

QCoro::Task<std::optional<std::vector<std::string>>> StockMovementFacts::visibleMovementUuids(LocalDatabase& db)
{
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    const DbExecutor executor = co_await db.databaseSafely();
    auto readUuids = [demoActive](SqliteConnection& connection) -> std::optional<std::vector<std::string>> {
        if (!hasFactsTable(connection) || !maintainedHere(connection) || !agreeWithRows(connection))
            return std::nullopt;
        sqlite3* handle = connection.handle();
        const FactStatement statement =
            prepareFactSql(handle, "SELECT fields FROM stock_movement_packed_facts WHERE demo = ?");
        sqlite3_bind_int(statement.get(), 1, demoActive ? 1 : 0);
        std::vector<std::string> uuids;
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
            StockMovementFactView fact;
            if (!PackedMovementFact::unpack(columnBlob(statement.get(), 0), fact))
                return std::nullopt;
            if (!fact.movementUuid.empty())
                uuids.emplace_back(fact.movementUuid);
        }
        requireFactsDone(handle, code);
        return uuids;
    };
    co_return co_await executor.run(std::move(readUuids));
}
