#pragma once

#include "core/utils/json.h"
#include "core/utils/text_arena.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LocalDatabase;
class SqliteConnection;

// What a stock rebuild reads of one stock-movement row, typed, so that a
// rebuild never decodes payloads. The JSON row stays the one source of truth:
// the fact is derived from it alone.
struct StockMovementFact {
    std::int64_t rowId = 0;
    // The row belongs to the demo workspace.
    bool demo = false;
    // The row's `id` column, "" when null.
    std::string localId;
    // First of the movement uuid keys, trimmed and lower-cased; "" when none.
    std::string movementUuid;
    // Payload `mouvement_uuid`, else the row's `entity_uuid`, trimmed.
    std::string saleMovementUuid;
    std::string saleLocalId;
    std::string saleUuid;
    // Payload `reference` and `motif` in text form; none when absent or null.
    std::optional<std::string> reference;
    std::optional<std::string> motif;
    // Payload `quantite`, else `qte`, as a number; 0 when absent.
    double quantity = 0;
    // Payload `type`, else `movement_type`, else "SORTIE".
    std::string type = "SORTIE";
    // Payload `date_mouvement`, else `date`, as stored; null when absent.
    Json date;
    double stockAvant = 0;
    double stockApres = 0;
    // The stored product uuid text (resolved keys first), trimmed.
    std::string storedProduct;
    // What the movement repairs decide from the row alone (LocalRepairs):
    // kept in the table only, not read back by readVisible.
    bool uuidSettled = false;
    std::optional<std::string> settledReference;
};

// The same fields as a rebuild reads them: its texts are views into the
// arena of the list the fact belongs to (no heap block per text), valid as
// long as that arena. A text "" when absent, as in StockMovementFact.
struct StockMovementFactView {
    // The stored date, its JSON kind kept: a text, a whole or real number,
    // or any other value as its JSON text.
    struct Date {
        enum class Kind { Absent, Text, Whole, Real, Other };
        Kind kind = Kind::Absent;
        std::string_view text;
        std::int64_t whole = 0;
        double real = 0;
        bool absent() const { return kind == Kind::Absent; }
        // The date as StockMovementFact holds it.
        Json json() const;
    };

    std::int64_t rowId = 0;
    bool demo = false;
    std::string_view localId;
    std::string_view movementUuid;
    std::string_view saleMovementUuid;
    std::string_view saleLocalId;
    std::string_view saleUuid;
    std::optional<std::string_view> reference;
    std::optional<std::string_view> motif;
    double quantity = 0;
    std::string_view type;
    Date date;
    double stockAvant = 0;
    double stockApres = 0;
    std::string_view storedProduct;

    // The view of `fact`, its texts copied into `texts`.
    static StockMovementFactView kept(const StockMovementFact& fact, TextArena& texts);
    // A fact owning copies of these texts.
    StockMovementFact owned() const;
};

// A fact as a rebuild holds a year of them: its fields packed as the facts
// table stores them (PackedMovementFact), a view into the arena of the list
// the fact belongs to. A few dozen bytes a row instead of the few hundred of
// a view, unpacked where a field is read.
struct PackedStockMovementFact {
    std::int64_t rowId = 0;
    bool demo = false;
    // Always what PackedMovementFact::pack wrote.
    std::string_view fields;

    // `fact` packed, into `texts`.
    static PackedStockMovementFact kept(const StockMovementFact& fact, TextArena& texts);
    // Every field, as views into the same arena.
    StockMovementFactView view() const;
};

// `stock_movement_packed_facts`: one row per `local_entities` row of the resource
// "stock_movements", written by temporary triggers of the application's
// connection in the transaction of the row's own write, whatever writes it
// (local write, pull, repairs, restore, demo, guest transfer). A file written
// by another program is caught at opening by a check of counts and row ids,
// which rebuilds the facts from the rows.
class StockMovementFacts {
public:
    StockMovementFacts() = delete;

    static constexpr const char* kResource = "stock_movements";

    // The fact of one row; never throws on odd payload values.
    static StockMovementFact factOf(std::int64_t rowId, const Json& payload, const std::optional<std::string>& syncStatus,
                                    const std::optional<std::string>& localId,
                                    const std::optional<std::string>& entityUuid);

    // Creates the table (schema step) when missing.
    static void createTable(SqliteConnection& connection);
    // The indexes the movement repairs read (made at installation when missing).
    static void createIndexes(SqliteConnection& connection);
    // Installs the connection's triggers and rebuilds the facts when they
    // disagree with the rows; nothing when the file has no record table. On a
    // failure the facts table is dropped (logged "STOCK_FACTS_INSTALL_FAILED"):
    // readers then decode the rows. Runs on the database worker.
    static void install(SqliteConnection& connection);
    // Whether this connection keeps the facts table up to date (its triggers
    // are installed): only then may a reader trust a fact for its row.
    static bool keptHere(SqliteConnection& connection);
    // Whether the facts cover exactly the movement rows (count and row ids).
    static bool agreeWithRows(SqliteConnection& connection);
    // Recomputes every fact from the rows, all or nothing.
    static void rebuild(SqliteConnection& connection);

    // The facts of the workspace shown, in the order of
    // EntityStore::getEntitiesByResource (oldest first). None, for the caller
    // to decode the rows, when the file has no facts table, this connection
    // does not keep them, they disagree with the rows or one cannot be read.
    // A database error reaches the caller.
    static std::optional<std::vector<StockMovementFact>> readVisible(SqliteConnection& connection, bool demoActive);
    // The same facts packed, each filled into the place `next` gives (told
    // how many rows there are at most, and the fact's place among all of
    // them in the reading order, those of the other workspace included,
    // which are never filled), in row id order, their fields kept in
    // `texts`; the answer is the reading order: the indexes of the facts
    // filled, as putInOrder takes them. None under the same conditions as
    // readVisible; facts disagreeing with the rows, or unreadable, are found
    // at the end of the read, the places given then being of no use.
    // `filled(first, end)`, when given, is told of each batch of places
    // filled (the first-th to the end-th given), as the read goes on.
    static std::optional<std::vector<std::uint32_t>>
    readVisibleInto(SqliteConnection& connection, bool demoActive, TextArena& texts,
                    const std::function<PackedStockMovementFact&(std::size_t expected, std::uint32_t place)>& next,
                    const std::function<void(std::size_t first, std::size_t end)>& filled = {});
    static QCoro::Task<std::optional<std::vector<StockMovementFact>>> read(LocalDatabase& db);
    // The non-empty movement uuids of the workspace shown, in no set order;
    // none under the same conditions as read.
    static QCoro::Task<std::optional<std::vector<std::string>>> visibleMovementUuids(LocalDatabase& db);
};
