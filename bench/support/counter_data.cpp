/*
 * Builds seeded stock and cash data for benchmarks and writes it to SQLite as synced rows. Each
 * generator takes its random values in sequence from one engine, so adding, removing or moving a
 * draw changes what is generated after it. Stock movements are built product by product from a
 * running stock level, with repeated forms of the same event mixed in, then shuffled; cash
 * movements stay in time order. The writer accepts either result or both and sends the rows
 * through one prepared statement.
 */
#include "support/counter_data.h"

#include "core/db/sqlite_connection.h"

#include <QDateTime>

#include <sqlite3.h>

#include <stdexcept>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace benchdata {

namespace {

// The literal 4 and 8 in the format are the UUID version and variant digits, and the 37th byte of
// the buffer holds the terminator.
std::string uuidFrom(std::mt19937_64& random)
{
    // Separate statements fix the order of the two draws; as arguments of one call it would be
    // unspecified.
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
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Leaves mouvementUuid, reference and motif to the caller; a movement that is given no
// mouvementUuid here is how a business copy arises.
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
    // Spends one draw whatever the outcome. The remainder runs from 0 to 99, so chance(5) holds
    // for 0 to 4.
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
        data.produits.emplace_back(fields);
    }

    // 100,000 movements over 10,000 products give 10 each. The division drops the remainder, so 25
    // over 10 give 2 each and 20 in all. The outer minimum of 1 leaves room for the opening entry
    // even when fewer movements than products are asked for; the inner one avoids dividing by
    // zero.
    const std::size_t perProduct = std::max<std::size_t>(1, options.movements / std::max<std::size_t>(1, options.products));
    for (const Produit& product : data.produits) {
        const std::string& uuid = product.produitUuid();
        qint64 at = start + static_cast<qint64>(random() % (90LL * 24 * 3600 * 1000));
        double stock = 50 + static_cast<double>(random() % 50);
        // The opening entry lifts the stock from 0 to between 50 and 99 and counts as the first of
        // the product's perProduct movements.
        StockMovement entry = base(uuid, "ENTREE", stock, 0, stock, at);
        entry.mouvementUuid = "stock:entree:" + uuid + ":" + std::to_string(at * 1000);
        data.mouvements.push_back(entry);
        std::size_t made = 1;
        while (made < perProduct) {
            // Steps of one minute to just under 61 minutes keep a product's events in rising time
            // order, and leave room for an echo 1.5 s after its sale.
            at += 60000 + static_cast<qint64>(random() % 3600000);
            if (chance(5)) {
                // A stock count, re-sent once without its uuid (a business copy).
                StockMovement count = base(uuid, "AJUSTEMENT", 0, stock, stock - 1, at);
                count.reference = "INV-" + std::to_string(at);
                data.mouvements.push_back(count);
                ++made;
                stock -= 1;
                // The chance is tested first, so its draw is spent even when the product is full;
                // the second test keeps the total at exactly perProduct. The echo and the capitals
                // copy below follow the same pattern.
                if (chance(50) && made < perProduct) {
                    data.mouvements.push_back(count);
                    ++made;
                }
                continue;
            }
            const double quantity = 1 + static_cast<double>(random() % 3);
            const std::string sale = uuidFrom(random);
            StockMovement local = base(uuid, "VENTE", quantity, stock, stock - quantity, at);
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
                    // With the reference cleared and a new uuid, the motif is what still holds the
                    // sale's id. The stock levels stay those of the sale.
                    echo.motif = "Vente " + *local.mouvementUuid;
                } else {
                    // It carries the local number and starts where the sale ended.
                    echo.motif = "vente";
                    // For a sale of 2 from 60, the local line goes 60 to 58 and this echo 58 to
                    // 56, while the next event still starts from 58.
                    echo.stockAvant = local.stockApres;
                    echo.stockApres = local.stockApres - quantity;
                }
                data.mouvements.push_back(echo);
                ++made;
            }
            if (chance(10) && made < perProduct) {
                // The same movement pulled back with its uuid in capitals.
                StockMovement copy = local;
                // The prefix is capitalised too, so "pos:sale:" becomes "POS:SALE:" and an exact
                // comparison sees two different ids.
                copy.mouvementUuid = upper(*local.mouvementUuid);
                data.mouvements.push_back(copy);
                ++made;
            }
            // Subtracted once per sale, however many echoes or copies were added.
            stock -= quantity;
        }
    }
    // Uses the same engine, so the order follows the seed, though the standard leaves the exact
    // permutation to the library. Afterwards a sale may come after its own echo.
    std::shuffle(data.mouvements.begin(), data.mouvements.end(), random);
    return data;
}

} // namespace benchdata

namespace benchdata {

// One clock is shared by all registers and moves on by at least a second per movement, so dates
// rise strictly through the list. At least one register is needed when movements are requested,
// because picking one takes a remainder by their number.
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
    // The returned references stay valid because no register is added after this point.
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
        // One draw sets the mix: 0-69 sale receipts, 70-84 manual, 85-92 expenses, 93-97
        // transfers, 98-99 deleted entries. In the manual band parity picks the direction, so 70
        // is an entry and 71 an exit.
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
            // A transfer names both ends by numeric id instead; caisse_id stays and equals the
            // source.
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

// Rebinds all five parameters on each call, then resets the statement for the next row. A row
// skipped by OR IGNORE also ends in SQLITE_DONE, so it does not throw.
void insertRow(sqlite3_stmt* stmt, const std::string& id, const char* resource, const Json& payload,
               const std::string& entityUuid, const std::string& createdAt)
{
    const std::string text = payload.dump();
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    // SQLITE_STATIC makes no copy, so resource must outlive the statement's use of it, as the
    // callers' literals do. The other texts are copied.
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
    // ?5 fills both created_at and updated_at. A row that breaks a uniqueness constraint is
    // skipped silently.
    if (sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO local_entities (id, resource, payload, entity_uuid, sync_status, "
                           "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'synced', ?5, ?5)",
                           -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    // Takes the write lock at once and spares a commit per row. The connection must not already be
    // in a transaction.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    std::size_t n = 0;
    // Numbering runs on from stock to cash rows but restarts at 1 with each call.
    const auto nextId = [&n] { return "bench-row-" + std::to_string(++n); };
    if (stock != nullptr) {
        for (const StockMovement& movement : stock->mouvements) {
            const std::string id = nextId();
            Json payload = movement.toJson();
            // A movement without uuid takes its row id, so two identical stock counts still get
            // different entity uuids.
            const std::string uuid = movement.mouvementUuid.value_or(id);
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
