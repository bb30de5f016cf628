/*
 * Builds repeatable point-of-sale data from seeded random engines and stores it in SQLite. The two
 * generators fill vectors in memory; writeCounterRows stores such vectors as synced rows, while
 * writeCounterFile runs both generators itself, adds clients and sales, and sends each row through
 * FileWriter, which also queues the unsynced ones. The order of random draws is part of the
 * result: adding, dropping or moving one changes what is drawn after it from the same engine. Uuid
 * prefixes and letter case carry meaning between the steps, because writeCounterFile tells local
 * sales, echoes and copies apart by them.
 */
#include "support/counter_data.h"

#include "core/db/sqlite_connection.h"

#include <QDateTime>

#include <sqlite3.h>

#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace benchdata {

namespace {

// Formats two engine draws as a version 4 style uuid: the fixed 4 and 8 are the version and
// variant digits, and the random bits fill the rest. The text is 36 characters long, so the buffer
// of 37 just holds it with its terminator. Each call uses exactly two draws, taken in separate
// statements so that their order is fixed.
std::string uuidFrom(std::mt19937_64& random)
{
    const std::uint64_t high = random();
    const std::uint64_t low = random();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                  static_cast<unsigned>(low >> 52), static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

std::string upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Fills the fields that each stock movement has and leaves mouvementUuid, reference and motif
// unset. Callers rely on that: a movement whose mouvementUuid stays empty is later recognised as a
// stock count.
StockMovement base(const std::string& productUuid, const char* type, double quantite, double avant, double apres,
                   qint64 millis)
{
    StockMovement m;
    m.productKeyCandidate = productUuid;
    m.productUuidResolved = productUuid;
    m.type = type;
    m.quantite = quantite;
    m.stockAvant = avant;
    m.stockApres = apres;
    m.dateMouvement = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    return m;
}

} // namespace

CounterData generateCounterData(const CounterDataOptions& options)
{
    std::mt19937_64 random(options.seed);
    // Takes one draw per call, whatever the answer. In tests such as chance(30) && made <
    // perProduct it stands first, so the draw is spent even when the product has no room left;
    // swapping the operands would shift the data that follows.
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();

    CounterData data;
    data.produits.reserve(options.products);
    data.mouvements.reserve(options.movements + 16);
    for (std::size_t i = 0; i < options.products; ++i) {
        Produit::Fields fields;
        fields.id = static_cast<std::int64_t>(i + 1);
        fields.code = "P" + std::to_string(i + 1);
        fields.nom = "Produit " + std::to_string(i + 1);
        fields.produitUuid = uuidFrom(random);
        fields.codeBarres = std::to_string(6001000000000LL + static_cast<long long>(i));
        fields.prixVente = std::to_string(100 + i % 5000) + ".00";
        fields.actif = true;
        data.produits.emplace_back(fields);
    }

    // Each product gets exactly this many movements, its opening entry included. 10000 movements
    // over 1000 products give 10 each; a remainder is dropped, so 105 over 10 products make 100
    // rows. The outer max keeps at least the opening entry when there are fewer movements than
    // products, and the inner one avoids dividing by zero.
    const std::size_t perProduct = std::max<std::size_t>(1, options.movements / std::max<std::size_t>(1, options.products));
    for (const Produit& product : data.produits) {
        const std::string& uuid = product.produitUuid();
        qint64 at = start + static_cast<qint64>(random() % (90LL * 24 * 3600 * 1000));
        double stock = 50 + static_cast<double>(random() % 50);
        StockMovement entry = base(uuid, "ENTREE", stock, 0, stock, at);
        entry.mouvementUuid = "stock:entree:" + uuid + ":" + std::to_string(at * 1000);
        data.mouvements.push_back(entry);
        std::size_t made = 1;
        while (made < perProduct) {
            // Moves time on by at least a minute, so within a product no two steps share a
            // timestamp and the references built from it differ. An echo, dated 1.5 seconds after
            // its sale, still falls before the next step.
            at += 60000 + static_cast<qint64>(random() % 3600000);
            if (chance(5)) {
                // A stock count, re-sent once without its uuid (a business copy).
                StockMovement count = base(uuid, "AJUSTEMENT", 0, stock, stock - 1, at);
                count.reference = "INV-" + std::to_string(at);
                data.mouvements.push_back(count);
                ++made;
                stock -= 1;
                if (chance(50) && made < perProduct) {
                    // The copy is identical to the first entry and neither has a uuid, so the
                    // shared reference is what links them. The stock drops by one only once for
                    // the pair.
                    data.mouvements.push_back(count);
                    ++made;
                }
                continue;
            }
            const double quantity = 1 + static_cast<double>(random() % 3);
            const std::string sale = uuidFrom(random);
            StockMovement local = base(uuid, "VENTE", quantity, stock, stock - quantity, at);
            // Joins sale and product in one key. writeCounterFile recognises a local sale by the
            // lower-case "pos:sale:" prefix, so both places must change together.
            local.mouvementUuid = "pos:sale:" + sale + ":produit:" + uuid;
            local.reference = "LOCAL-" + std::to_string(at);
            local.motif = "Vente POS";
            data.mouvements.push_back(local);
            ++made;
            if (chance(30) && made < perProduct) {
                // The server's echo of the sale, under its own uuid.
                StockMovement echo = local;
                echo.mouvementUuid = uuidFrom(random);
                echo.dateMouvement = QDateTime::fromMSecsSinceEpoch(at + 1500, Qt::UTC);
                if (chance(50)) {
                    // It names the sale in its motif.
                    echo.reference.reset();
                    echo.motif = "Vente " + std::string(*local.mouvementUuid);
                } else {
                    // It carries the local number and starts where the sale ended.
                    echo.motif = "vente";
                    // With a stock of 60 and a quantity of 2, the sale runs from 60 to 58 and this
                    // echo from 58 to 56. The running stock is still lowered only once, so the
                    // next movement starts at 58.
                    echo.stockAvant = local.stockApres;
                    echo.stockApres = local.stockApres - quantity;
                }
                data.mouvements.push_back(echo);
                ++made;
            }
            if (chance(10) && made < perProduct) {
                // The same movement pulled back with its uuid in capitals.
                StockMovement copy = local;
                // Only the letter case of the uuid differs; date, quantity and stock levels stay
                // those of the sale. The capital prefix is also how writeCounterFile counts these
                // copies.
                copy.mouvementUuid = upper(std::string(*local.mouvementUuid));
                data.mouvements.push_back(copy);
                ++made;
            }
            stock -= quantity;
        }
    }
    // Drawing from the same engine makes the final order depend on the seed too. Afterwards
    // neither the movements of one product nor a row and its copy can be expected to stand
    // together.
    std::shuffle(data.mouvements.begin(), data.mouvements.end(), random);
    return data;
}

} // namespace benchdata

namespace benchdata {

// Creates the registers first, then movements that point at them. Dates move forward by 1 to just
// under 61 seconds per movement, so the vector is in time order, unlike the shuffled stock
// history. Zero movements are fine, but any movement needs at least one register to choose from.
CashData generateCashData(const CashDataOptions& options)
{
    std::mt19937_64 random(options.seed);
    const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    CashData data;
    for (std::size_t i = 0; i < options.registers; ++i) {
        data.caisses.push_back({{"id", static_cast<std::int64_t>(i + 1)},
                                {"caisse_uuid", uuidFrom(random)},
                                {"code", "C" + std::to_string(i + 1)},
                                {"nom", "Caisse " + std::to_string(i + 1)},
                                {"solde_initial", "1000.00"},
                                {"active", true}});
    }
    // Returns a reference into data.caisses, which stays valid because no register is added after
    // this point. An empty list would make the modulo divide by zero.
    const auto registerOf = [&]() -> const Json& { return data.caisses[random() % data.caisses.size()]; };
    qint64 at = start;
    data.mouvements.reserve(options.movements);
    for (std::size_t i = 0; i < options.movements; ++i) {
        at += 1000 + static_cast<qint64>(random() % 60000);
        const Json& caisse = registerOf();
        const std::string date = toStd(QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODateWithMs));
        const std::string amount = std::to_string(100 + random() % 50000) + ".00";
        Json movement = {{"mouvement_uuid", uuidFrom(random)},
                         {"caisse_uuid", caisse.at("caisse_uuid")},
                         {"caisse_id", caisse.at("id")},
                         {"montant", amount},
                         {"date_mouvement", date},
                         {"created_at", date}};
        // One draw from 0 to 99 picks the kind: 0 to 69 a sale receipt, 70 to 84 a manual entry or
        // exit, 85 to 92 an expense, 93 to 97 a transfer and 98 or 99 a deleted entry. In the
        // manual band parity decides the direction, so 72 is an entry and 73 an exit.
        const int kind = static_cast<int>(random() % 100);
        if (kind < 70) {
            movement["type"] = "ENCAISSEMENT_VENTE";
            movement["motif"] = "Encaissement vente offline";
            movement["sale_uuid"] = uuidFrom(random);
        } else if (kind < 85) {
            movement["type"] = kind % 2 == 0 ? "ENTREE" : "SORTIE";
            movement["libelle"] = "Mouvement manuel";
        } else if (kind < 93) {
            movement["type"] = "DECAISSEMENT_DEPENSE";
            movement["source_type"] = "depense";
            movement["source_id"] = static_cast<std::int64_t>(1 + random() % 5000);
        } else if (kind < 98) {
            const Json& other = registerOf();
            // A transfer concerns two registers, so the single register uuid is removed and the
            // from and to ids name them. The caisse_id set earlier remains and equals
            // from_caisse_id.
            movement.erase("caisse_uuid");
            movement["type"] = "TRANSFERT";
            movement["from_caisse_id"] = caisse.at("id");
            movement["to_caisse_id"] = other.at("id");
        } else {
            movement["type"] = "ENTREE";
            movement["deleted_at"] = date;
        }
        data.mouvements.push_back(std::move(movement));
    }
    return data;
}

namespace {

// A movement as the repositories store it: its product named by uuid too.
Json storedMovement(const StockMovement& movement)
{
    Json payload = movement.toJson();
    payload["produit_uuid"] = movement.productKeyCandidate;
    payload["product_uuid"] = movement.productKeyCandidate;
    return payload;
}

// Binds one row to the caller's prepared insert, runs it and resets it for the next row. The
// resource is bound as static, so its pointer must stay valid through the step, as the string
// literals passed here do; the other texts are copied by SQLite. An insert skipped by OR IGNORE
// also ends in SQLITE_DONE and therefore does not throw.
void insertRow(sqlite3_stmt* stmt, const std::string& id, const char* resource, const Json& payload,
               const std::string& entityUuid, const std::string& createdAt)
{
    const std::string text = payload.dump();
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, resource, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, entityUuid.data(), static_cast<int>(entityUuid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, createdAt.data(), static_cast<int>(createdAt.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(stmt)));
    sqlite3_reset(stmt);
}

} // namespace

void writeCounterRows(SqliteConnection& connection, const CounterData* stock, const CashData* cash)
{
    sqlite3* db = connection.handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO local_entities (id, resource, payload, entity_uuid, sync_status, "
                           "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'synced', ?5, ?5)",
                           -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    std::size_t n = 0;
    // The counter runs on from stock to cash rows, so ids are distinct within one call. Another
    // call starts again at bench-row-1.
    const auto nextId = [&n] { return "bench-row-" + std::to_string(++n); };
    if (stock != nullptr) {
        for (const StockMovement& movement : stock->mouvements) {
            const std::string id = nextId();
            const Json payload = storedMovement(movement);
            // Stock counts have no uuid of their own, so the row id stands in for it in the
            // entity_uuid column. The payload is built separately and does not receive this
            // substitute.
            const std::string uuid(movement.mouvementUuid.value_or(id));
            const std::string created = toStd(movement.dateMouvement ? movement.dateMouvement->toString(Qt::ISODateWithMs)
                                                                     : QStringLiteral("2024-01-01T00:00:00.000Z"));
            insertRow(stmt, id, "stock_movements", payload, uuid, created);
        }
    }
    if (cash != nullptr) {
        for (const Json& caisse : cash->caisses)
            insertRow(stmt, nextId(), "caisses", caisse, caisse.at("caisse_uuid"), "2024-01-01T00:00:00.000Z");
        for (const Json& movement : cash->mouvements)
            insertRow(stmt, nextId(), "caisse_movements", movement, movement.at("mouvement_uuid"),
                      movement.at("created_at"));
    }
    sqlite3_finalize(stmt);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

} // namespace benchdata

namespace benchdata {

const CounterScale& counterScale(CounterSize size)
{
    // The enum value is used as the index, so the rows must stay in the order of CounterSize: M
    // has value 1 and selects the second row. Being static, the table outlives the returned
    // reference.
    static const CounterScale scales[] = {
        {CounterSize::S, "S", 1000, 10000, 5000, 10000, 200, 20},
        {CounterSize::M, "M", 10000, 100000, 20000, 50000, 1000, 20},
        {CounterSize::L, "L", 50000, 1000000, 100000, 200000, 5000, 20},
    };
    return scales[static_cast<int>(size)];
}

std::optional<CounterSize> parseCounterSize(const std::string& text)
{
    if (text == "S" || text == "s")
        return CounterSize::S;
    if (text == "M" || text == "m")
        return CounterSize::M;
    if (text == "L" || text == "l")
        return CounterSize::L;
    return std::nullopt;
}

namespace {

constexpr std::size_t kRowsPerTransaction = 50000;

// Writes whole cents as a decimal amount: 12305 becomes "123.05", where the zero padding keeps the
// 5 from reading as fifty cents. Amounts must not be negative, since the remainder would then
// carry its own sign.
std::string money(std::int64_t cents)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return text;
}

std::int64_t cents(const std::string& amount)
{
    // Rounds instead of truncating because most decimal amounts have no exact double. 19.99 times
    // 100 comes out just under 1999, and a plain cast would give 1998. Text that is not a number
    // makes std::stod throw.
    return static_cast<std::int64_t>(std::llround(std::stod(amount) * 100));
}

std::string isoAt(qint64 millis)
{
    return toStd(QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(Qt::ISODateWithMs));
}

// The rows of one file: each entity row, and for an unsynced one its queue row
// and pending acknowledgement, committed every few tens of thousands of rows.
class FileWriter {
public:
    // Prepares the three statements before opening the first transaction. The counts are held by
    // reference and updated by put, so the caller's object must outlive the writer.
    FileWriter(SqliteConnection& connection, CounterFileCounts& counts)
        : m_db(connection.handle()), m_counts(counts)
    {
        prepare(&m_entity,
                "INSERT INTO local_entities (id, resource, payload, server_id, entity_uuid, tenant_id, device_id, "
                "sync_version, sync_status, synced_at, is_server_confirmed, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, '', 'bench-device', 1, ?6, ?7, ?8, ?9, ?9)");
        prepare(&m_queue,
                "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, "
                "created_at, updated_at) VALUES (?1, ?2, 'create', ?3, ?4, ?5, 'bench-device', 'pending', ?6, ?6)");
        prepare(&m_ack,
                "INSERT INTO sync_ack (sync_id, type, status, created_at, updated_at) VALUES (?1, ?2, 'pending', ?3, ?3)");
        exec("BEGIN IMMEDIATE");
    }

    // Frees the statements but commits nothing: rows put since the last batch commit depend on
    // finish having been called.
    ~FileWriter()
    {
        sqlite3_finalize(m_entity);
        sqlite3_finalize(m_queue);
        sqlite3_finalize(m_ack);
    }

    // Call once, after the last put. There is an open transaction to commit even when the last row
    // completed a batch, because put begins a new one at once.
    void finish() { exec("COMMIT"); }

    // One row; `queueType` is empty for a row that came from the server.
    void put(const std::string& id, const char* resource, const Json& payload, const std::string& entityUuid,
             const std::string& createdAt, const char* queueType, bool synced)
    {
        const std::string text = payload.dump();
        // Counts every row, synced or not, and serves two purposes: it is the server id of a
        // synced row and the suffix of the queue id of a pending one. If the third row is pending,
        // its server_id is null and its queue id is sync-3.
        const std::string serverId = std::to_string(++m_rows);
        bind(m_entity, 1, id);
        sqlite3_bind_text(m_entity, 2, resource, -1, SQLITE_STATIC);
        bind(m_entity, 3, text);
        // Both branches must bind something. Resetting a statement keeps its old bindings, so
        // without the explicit null a pending row would inherit the server id of the synced row
        // before it.
        if (synced)
            bind(m_entity, 4, serverId);
        else
            sqlite3_bind_null(m_entity, 4);
        bind(m_entity, 5, entityUuid);
        sqlite3_bind_text(m_entity, 6, synced ? "synced" : "pending", -1, SQLITE_STATIC);
        if (synced)
            bind(m_entity, 7, createdAt);
        else
            sqlite3_bind_null(m_entity, 7);
        sqlite3_bind_int(m_entity, 8, synced ? 1 : 0);
        bind(m_entity, 9, createdAt);
        step(m_entity);
        // The synced flag decides here: a queue type passed along with a synced row goes unused.
        // The queue row repeats the entity's payload text, and its id is also the sync_id of the
        // acknowledgement, which is what joins the two.
        if (!synced) {
            ++m_counts.unsynced;
            if (queueType != nullptr) {
                const std::string syncId = "sync-" + serverId;
                bind(m_queue, 1, syncId);
                sqlite3_bind_text(m_queue, 2, queueType, -1, SQLITE_STATIC);
                bind(m_queue, 3, id);
                bind(m_queue, 4, entityUuid);
                bind(m_queue, 5, text);
                bind(m_queue, 6, createdAt);
                step(m_queue);
                bind(m_ack, 1, syncId);
                sqlite3_bind_text(m_ack, 2, queueType, -1, SQLITE_STATIC);
                bind(m_ack, 3, createdAt);
                step(m_ack);
                ++m_counts.queued;
            }
        }
        // The check runs after the queue and acknowledgement inserts, so a row and its companions
        // are committed in the same transaction.
        if (m_rows % kRowsPerTransaction == 0) {
            exec("COMMIT");
            exec("BEGIN IMMEDIATE");
        }
    }

private:
    void prepare(sqlite3_stmt** stmt, const char* sql)
    {
        if (sqlite3_prepare_v2(m_db, sql, -1, stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    static void bind(sqlite3_stmt* stmt, int index, const std::string& text)
    {
        // SQLite takes its own copy of the text, so the string may go out of scope before the
        // statement runs.
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }

    void step(sqlite3_stmt* stmt)
    {
        const int rc = sqlite3_step(stmt);
        // Resetting before the check leaves the statement ready for new values whether or not the
        // step succeeded.
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3* m_db;
    CounterFileCounts& m_counts;
    sqlite3_stmt* m_entity = nullptr;
    sqlite3_stmt* m_queue = nullptr;
    sqlite3_stmt* m_ack = nullptr;
    std::size_t m_rows = 0;
};

} // namespace

// Writes history first, then the sales that refer to its products, clients and registers. The
// scale needs at least one client and register, and at least five products, when it asks for
// sales.
CounterFileCounts writeCounterFile(SqliteConnection& connection, const CounterScale& scale, std::uint32_t seed)
{
    CounterFileCounts counts;
    FileWriter out(connection, counts);
    // generateCounterData seeds its engine with the plain seed and the cash data uses seed + 1. A
    // different seed here keeps this engine from replaying the same numbers and so handing out the
    // same uuids again.
    std::mt19937_64 random(seed ^ 0x5eed);
    const auto local = [&random] { return random() % 10 != 0; }; // true: synced
    const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();

    // Products and their stock history.
    const CounterData stock = generateCounterData({scale.products, scale.movements, seed});
    for (const Produit& product : stock.produits) {
        Json payload = product.toJson();
        payload["entity_uuid"] = product.produitUuid();
        out.put(product.produitUuid(), "products", payload, product.produitUuid(), isoAt(start), "product", local());
        ++counts.products;
    }
    // Remembers the references of movements without a uuid. The first sight of a reference is the
    // count itself and each repeat is a business copy; a set is needed because the shuffle has
    // separated the pairs.
    std::unordered_set<std::string> countsSeen;
    std::size_t row = 0;
    for (const StockMovement& movement : stock.mouvements) {
        const std::string id = "movement-" + std::to_string(++row);
        const std::string uuid(movement.mouvementUuid.value_or(id));
        const std::string created = isoAt(movement.dateMouvement->toMSecsSinceEpoch());
        bool synced = true;
        // The order of these tests matters. A capital-letter copy is also a VENTE without the
        // lower-case prefix, so it must be caught before the echo test or it would be counted as
        // an echo. Only the local sales reached last may be left unsynced; opening entries,
        // counts, echoes and copies stay synced.
        if (!movement.mouvementUuid) {
            if (!countsSeen.emplace(movement.reference.value_or("")).second)
                ++counts.businessCopies;
        } else if (uuid.rfind("POS:SALE:", 0) == 0) {
            ++counts.serverCopies;
        } else if (movement.type == "VENTE" && uuid.rfind("pos:sale:", 0) != 0) {
            ++counts.echoes;
        } else if (uuid.rfind("pos:sale:", 0) == 0) {
            synced = local();
        }
        out.put(id, "stock_movements", storedMovement(movement), uuid, created, "stock_movement", synced);
        ++counts.stockMovements;
    }

    // Clients, registers and the cash history.
    std::vector<std::string> clients;
    for (std::size_t i = 0; i < scale.clients; ++i) {
        const std::string uuid = uuidFrom(random);
        const Json payload = {{"id", static_cast<std::int64_t>(i + 1)},
                              {"client_uuid", uuid},
                              {"entity_uuid", uuid},
                              {"nom", "Client " + std::to_string(i + 1)},
                              {"telephone", "+24381" + std::to_string(1000000 + i)},
                              {"created_at", isoAt(start)}};
        out.put(uuid, "clients", payload, uuid, isoAt(start), "client", local());
        clients.push_back(uuid);
        ++counts.clients;
    }
    const CashData cash = generateCashData({scale.registers, scale.cashMovements, seed + 1});
    for (const Json& caisse : cash.caisses) {
        const std::string uuid = caisse.at("caisse_uuid");
        out.put(uuid, "caisses", caisse, uuid, isoAt(start), "caisse", true);
        ++counts.registers;
    }
    for (const Json& movement : cash.mouvements) {
        const std::string uuid = movement.at("mouvement_uuid");
        // Everything without a sale_uuid counts as manual here, including expenses, transfers and
        // deleted entries, and may be left unsynced. Receipts in this history are always synced.
        const bool manual = !movement.contains("sale_uuid");
        out.put(uuid, "caisse_movements", movement, uuid, movement.at("created_at"), "cash_movement",
                manual ? local() : true);
        ++counts.cashMovements;
    }

    // Sales recorded on this counter: the sale, one movement per line and the
    // receipt, all synced or all waiting.
    const qint64 salesStart = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    // Running stock per product for these sales only, separate from the levels in the generated
    // history.
    std::unordered_map<std::string, double> onHand;
    for (std::size_t n = 0; n < scale.sales; ++n) {
        const std::string saleUuid = uuidFrom(random);
        const qint64 at = salesStart + static_cast<qint64>(n) * 60000 + static_cast<qint64>(random() % 50000);
        const std::string date = isoAt(at);
        const Json& caisse = cash.caisses[random() % cash.caisses.size()];
        const std::string caisseUuid = caisse.at("caisse_uuid");
        // Drawn once per sale and passed to every row it produces, so a sale never waits while its
        // movements or receipt are marked synced.
        const bool synced = local();
        const std::size_t lineCount = 1 + random() % 5;
        Json lignes = Json::array();
        std::vector<const Produit*> picked;
        std::int64_t total = 0;
        // Draws until enough different products are found; with fewer products than lines it would
        // not end. They must differ because the movement uuid below joins sale and product, and a
        // repeated product would give two rows the same id.
        while (picked.size() < lineCount) {
            const Produit* product = &stock.produits[random() % stock.produits.size()];
            if (std::find(picked.begin(), picked.end(), product) != picked.end())
                continue;
            picked.push_back(product);
            const int quantity = 1 + static_cast<int>(random() % 3);
            // Prices are summed in whole cents, so the total equals the sum of the printed lines
            // exactly. Three units at "150.00" are 3 times 15000 cents and print as "450.00".
            const std::int64_t price = cents(product->prixVente());
            total += price * quantity;
            lignes.push_back({{"produit_uuid", product->produitUuid()},
                              {"product_uuid", product->produitUuid()},
                              {"product_uuid_resolved", product->produitUuid()},
                              {"produit_id", product->id()},
                              {"code", product->code()},
                              {"designation", product->nom()},
                              {"quantite", quantity},
                              {"prix_unitaire", money(price)},
                              {"total_ligne", money(price * quantity)}});
        }
        const std::string numero = "LOCAL-" + std::to_string(at);
        const std::string receiptUuid = "caisse:sale:" + saleUuid;
        // About one sale in three names a client and the others hold a JSON null. The receipt uuid
        // stored here is the id under which the receipt is written below.
        Json sale = {{"sale_uuid", saleUuid},
                     {"entity_uuid", saleUuid},
                     {"numero", numero},
                     {"client_uuid", random() % 3 == 0 ? Json(clients[random() % clients.size()]) : Json()},
                     {"caisse_uuid", caisseUuid},
                     {"caisse_id", caisse.at("id")},
                     {"mode_paiement", "ESPECES"},
                     {"lignes", lignes},
                     {"sous_total", money(total)},
                     {"remise", "0.00"},
                     {"taxe", "0.00"},
                     {"total", money(total)},
                     {"montant_paye", money(total)},
                     {"reste_a_payer", "0.00"},
                     {"statut", "PAYEE"},
                     {"date_facture", date},
                     {"caisse_mouvement_uuid", receiptUuid},
                     {"mouvement_caisse_uuid", receiptUuid},
                     {"stock_movement_created", true},
                     {"stock_movement_count", lignes.size()},
                     {"caisse_movement_created", true}};
        out.put(saleUuid, "sales", sale, saleUuid, date, "sale", synced);
        ++counts.sales;
        for (const Json& line : lignes) {
            const std::string product = line.at("produit_uuid");
            const double quantity = line.at("quantite").get<int>();
            // try_emplace sets 40 only on a product's first sale and otherwise returns the level
            // already reached. Selling 3 records 40 to 37, and that product's next sale starts at
            // 37. The level is lowered only after the payload has recorded it as stock_avant.
            double& level = onHand.try_emplace(product, 40.0).first->second;
            const std::string uuid = "pos:sale:" + saleUuid + ":produit:" + product;
            const Json movement = {{"mouvement_uuid", uuid},
                                   {"entity_uuid", uuid},
                                   {"type", "VENTE"},
                                   {"quantite", quantity},
                                   {"stock_avant", level},
                                   {"stock_apres", level - quantity},
                                   {"reference", numero},
                                   {"motif", "Vente offline"},
                                   {"date_mouvement", date},
                                   {"sale_local_id", saleUuid},
                                   {"sale_uuid", saleUuid},
                                   {"origin", "sale"},
                                   {"produit_uuid", product},
                                   {"product_uuid", product},
                                   {"product_uuid_resolved", product},
                                   {"produit_uuid_resolved", product},
                                   {"caisse_uuid", caisseUuid}};
            level -= quantity;
            out.put(uuid, "stock_movements", movement, uuid, date, "stock_movement", synced);
            ++counts.stockMovements;
            ++counts.saleMovements;
        }
        const Json receipt = {{"mouvement_uuid", receiptUuid},
                              {"entity_uuid", receiptUuid},
                              {"type", "ENCAISSEMENT_VENTE"},
                              {"montant", money(total)},
                              {"amount", money(total)},
                              {"reference", numero},
                              {"motif", "Encaissement vente offline"},
                              {"date_mouvement", date},
                              {"created_at", date},
                              {"sale_uuid", saleUuid},
                              {"sale_local_id", saleUuid},
                              {"origin", "sale"},
                              {"caisse_uuid", caisseUuid},
                              {"caisse_id", caisse.at("id")}};
        out.put(receiptUuid, "caisse_movements", receipt, receiptUuid, date, "cash_movement", synced);
        ++counts.cashMovements;
        ++counts.receipts;
    }
    // Commits the last, partly filled batch.
    out.finish();
    return counts;
}

} // namespace benchdata
