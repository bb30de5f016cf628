/*
 * Builds a year of shop records from a seeded random generator and stores them as rows of
 * local_entities. openYearAccount opens the account's file and stops there when it holds enough
 * sales; otherwise generateYearAccount makes all the records in memory and writeYearAccountRows
 * inserts them on the database's own connection. One generator runs through all the steps, so
 * adding, removing or moving a draw changes the data that follows. Records refer to each other by
 * uuids computed from a kind and an index, which use no draws.
 */
#include "support/year_account_data.h"

#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "support/run_on_event_loop.h"

#include <QDateTime>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>

namespace benchdata {

namespace {

// The first block is the low 32 bits of the kind's hash and the last is n in hexadecimal, so n =
// 255 ends in 0000000000ff. The same kind and index give the same uuid, which lets one record name
// another without a lookup. The buffer fits the 36 characters and the terminator.
std::string uuidOf(const char* kind, std::size_t n)
{
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012zx", static_cast<unsigned>(std::hash<std::string>()(kind) & 0xffffffff), n);
    return text;
}

// Amounts go into the payloads as text with two decimals, so 1500 becomes "1500.00".
std::string money(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Runs the shared prepared statement for one record. The six values are bound again on each call,
// so nothing carries over from the previous row.
void insert(sqlite3_stmt* stmt, const std::string& id, const char* resource, const YearAccountRecord& record)
{
    const std::string text = record.payload.dump();
    const char* status = record.synced ? "synced" : "pending";
    // SQLITE_TRANSIENT makes SQLite copy the text; SQLITE_STATIC is enough for the resource and
    // the status, which are string literals here and outlive the step.
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, resource, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, record.uuid.data(), static_cast<int>(record.uuid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, status, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 6, record.createdAt.data(), static_cast<int>(record.createdAt.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(stmt)));
    // A stepped statement must be reset before new values can be bound for the next record.
    sqlite3_reset(stmt);
}

// A time of `day`, 08:00 to 19:59 local time, as stored.
std::string timeOfDay(const QDate& day, std::mt19937_64& random)
{
    const QTime time(8 + static_cast<int>(random() % 12), static_cast<int>(random() % 60), static_cast<int>(random() % 60));
    // A local QDateTime prints without an offset, for example 2024-05-03T14:05:09.000.
    return QDateTime(day, time).toString(Qt::ISODateWithMs).toStdString();
}

// Spreads count records evenly over the days. With 100,000 records and 365 days, record 273 falls
// on day 0 (99,645 / 100,000), record 274 on day 1 and record 99,999 on day 364. As long as n is
// below count the result stays within the period and does not go back as n grows; the time within
// a day is drawn separately. The max avoids a division by zero.
QDate dayOf(const QDate& firstDay, std::size_t n, std::size_t count, int days)
{
    return firstDay.addDays(static_cast<qint64>(n * static_cast<std::size_t>(days) / std::max<std::size_t>(count, 1)));
}

// Adds the records of the operations report, all marked synchronised. Counts left at 0 add nothing
// and make no draws.
void addReportRecords(const YearAccountOptions& options, const QDate& firstDay, const std::string& caisse,
                      std::mt19937_64& random, YearAccountData& data)
{
    for (std::size_t e = 0; e < options.expenses; ++e) {
        const std::string when = timeOfDay(dayOf(firstDay, e, options.expenses, options.days), random);
        const std::string uuid = uuidOf("depense", e);
        // Nine values in ten validate the expense. The amount, from 1000.00 to 50999.00, is drawn
        // for drafts too, so both cases use the same number of draws.
        const bool validated = random() % 10 != 0;
        const std::string amount = money(1000.0 + static_cast<double>(random() % 50000));
        data.depenses.push_back({{{"depense_uuid", uuid},
                                  {"reference", "DEP-" + std::to_string(1700000000000 + static_cast<qint64>(e))},
                                  {"motif", "Depense " + std::to_string(e)},
                                  {"montant", amount},
                                  {"date_depense", when},
                                  {"caisse_uuid", caisse},
                                  {"statut", validated ? "VALIDEE" : "BROUILLON"}},
                                 uuid,
                                 when,
                                 true});
        // A draft has moved no money, so it gets no cash exit.
        if (!validated)
            continue;
        // The exit takes the expense's index, amount and time, and points back to it through
        // source_id.
        const std::string exit = uuidOf("depense-exit", e);
        data.cashMovements.push_back({{{"mouvement_uuid", exit},
                                       {"caisse_uuid", caisse},
                                       {"type", "DECAISSEMENT_DEPENSE"},
                                       {"montant", amount},
                                       {"source_type", "depense"},
                                       {"source_id", uuid},
                                       {"created_at", when}},
                                      exit,
                                      when,
                                      true});
    }
    // Entries pick a product by remainder, so the catalogue must not be empty when any are asked
    // for. Quantities run from 10 to 99.
    for (std::size_t n = 0; n < options.stockEntries; ++n) {
        const std::string when = timeOfDay(dayOf(firstDay, n, options.stockEntries, options.days), random);
        const std::string uuid = uuidOf("stock-entry", n);
        data.stockMovements.push_back({{{"mouvement_uuid", uuid},
                                        {"produit_uuid", data.products[random() % data.products.size()].uuid},
                                        {"type", "ENTREE"},
                                        {"quantite", 10 + static_cast<int>(random() % 90)},
                                        {"motif", "Reapprovisionnement"},
                                        {"date_mouvement", when}},
                                       uuid,
                                       when,
                                       true});
    }
    for (std::size_t n = 0; n < options.manualCashMovements; ++n) {
        const std::string when = timeOfDay(dayOf(firstDay, n, options.manualCashMovements, options.days), random);
        const std::string uuid = uuidOf("cash-manual", n);
        data.cashMovements.push_back({{{"mouvement_uuid", uuid},
                                       {"caisse_uuid", caisse},
                                       {"type", random() % 2 == 0 ? "ENTREE" : "SORTIE"},
                                       {"montant", money(500.0 + static_cast<double>(random() % 20000))},
                                       {"motif", "Mouvement manuel"},
                                       {"created_at", when}},
                                      uuid,
                                      when,
                                      true});
    }
}

} // namespace

YearAccountData generateYearAccount(const YearAccountOptions& options)
{
    std::mt19937_64 random(options.seed);
    // Both ends of the period count: 365 days ending on 2025-12-31 start on 2025-01-01, which is
    // 364 days earlier. A null last day follows the calendar, so the dates then depend on the day
    // of the run.
    const QDate lastDay = options.lastDay.isValid() ? options.lastDay : QDate::currentDate();
    const QDate firstDay = lastDay.addDays(-(options.days - 1));
    // 07:00 on the eve of the first day, so the catalogue and its opening stock come before the
    // first sale.
    const std::string opening = QDateTime(firstDay.addDays(-1), QTime(7, 0)).toString(Qt::ISODateWithMs).toStdString();
    YearAccountData data;

    // Runs parallel to data.products: prices[p] is the numeric price of product p, kept for the
    // totals because the payload holds only its text.
    std::vector<double> prices;
    for (std::size_t p = 0; p < options.products; ++p) {
        const std::string uuid = uuidOf("product", p);
        const double price = 500.0 + static_cast<double>(random() % 20000);
        prices.push_back(price);
        data.products.push_back({{{"produit_uuid", uuid},
                                  {"code", "P" + std::to_string(p)},
                                  {"nom", "Produit " + std::to_string(p)},
                                  {"prix_vente", money(price)},
                                  {"stock_minimum", static_cast<int>(random() % 20)}},
                                 uuid,
                                 opening,
                                 true});
        // 5000 units cover the default year: 100,000 sales of about 2 lines of about 2 units, over
        // 500 products, take around 800 units from each.
        data.stockMovements.push_back({{{"mouvement_uuid", uuidOf("opening", p)},
                                        {"produit_uuid", uuid},
                                        {"type", "ENTREE"},
                                        {"quantite", 5000},
                                        {"date_mouvement", opening}},
                                       uuidOf("opening", p),
                                       opening,
                                       true});
    }

    const std::string caisse = uuidOf("caisse", 0);
    data.caisses.push_back({{{"caisse_uuid", caisse}, {"code", "C1"}, {"nom", "Comptoir"}, {"solde_initial", "0.00"}},
                            caisse,
                            opening,
                            true});

    static const char* methods[] = {"especes", "carte", "mobile_money", "credit"};
    // Sales from this index on are unsynchronised. 100,000 sales at 10 percent give 90,000, so the
    // last 10,000 in date order are the pending ones; the integer division rounds the pending
    // share down.
    const std::size_t unsyncedFrom = options.sales - options.sales * static_cast<std::size_t>(options.unsyncedPercent) / 100;
    for (std::size_t s = 0; s < options.sales; ++s) {
        // Sales in date order, 08:00 to 19:59 local time.
        const std::string when = timeOfDay(dayOf(firstDay, s, options.sales, options.days), random);
        // Shared by the sale, its stock movements and its receipt, so the records of one sale are
        // pending or synchronised together.
        const bool synced = s < unsyncedFrom;
        const bool cancelled = static_cast<int>(random() % 100) < options.cancelledPercent;
        const std::string saleUuid = uuidOf("sale", s);

        Json lines = Json::array();
        double total = 0;
        const int lineCount = 1 + static_cast<int>(random() % 3);
        for (int l = 0; l < lineCount; ++l) {
            // Needs at least one product whenever there are sales, since the remainder divides by
            // the product count. Two lines of a sale may pick the same product.
            const std::size_t p = random() % options.products;
            const int quantity = 1 + static_cast<int>(random() % 3);
            total += prices[p] * quantity;
            lines.push_back({{"produit_uuid", data.products[p].uuid}, {"quantite", quantity}, {"prix_unitaire", money(prices[p])}});
            const std::string movement = uuidOf("sale-line", s * 4 + static_cast<std::size_t>(l));
            data.stockMovements.push_back({{{"mouvement_uuid", movement},
                                            {"produit_uuid", data.products[p].uuid},
                                            {"type", "VENTE"},
                                            {"quantite", quantity},
                                            {"date_mouvement", when},
                                            {"sale_uuid", saleUuid}},
                                           movement,
                                           when,
                                           synced});
        }
        Json sale = {{"sale_uuid", saleUuid},
                     {"numero", "LOCAL-" + std::to_string(1700000000000 + static_cast<qint64>(s))},
                     {"date_facture", when},
                     {"total", money(total)},
                     {"montant_paye", money(total)},
                     {"payment_method", methods[random() % 4]},
                     {"statut", cancelled ? "ANNULEE" : "VALIDEE"},
                     {"lignes", std::move(lines)}};
        data.sales.push_back({std::move(sale), saleUuid, when, synced});
        const std::string receipt = uuidOf("receipt", s);
        data.cashMovements.push_back({{{"mouvement_uuid", receipt},
                                       {"caisse_uuid", caisse},
                                       {"type", "ENTREE"},
                                       {"montant", money(total)},
                                       {"source_type", "vente"},
                                       {"created_at", when}},
                                      receipt,
                                      when,
                                      synced});
    }
    // Comes last so that its draws follow those of the catalogue and the sales: asking for
    // expenses or extra movements leaves the earlier records as they were.
    addReportRecords(options, firstDay, caisse, random, data);
    return data;
}

void writeYearAccountRows(SqliteConnection& connection, const YearAccountData& data)
{
    sqlite3* db = connection.handle();
    sqlite3_stmt* stmt = nullptr;
    // OR IGNORE skips a row that would break a uniqueness rule of the table instead of failing the
    // run. ?6 is used twice, so a row's update time equals its creation time.
    if (sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO local_entities (id, resource, payload, entity_uuid, sync_status, "
                           "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                           -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    // Without an explicit transaction SQLite would commit each insert on its own, which is far
    // slower for this many rows.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    std::size_t n = 0;
    // The counter runs on across the lists, so row ids stay distinct: with 500 products the cash
    // desk becomes year-row-501. The ids therefore depend on the order of the calls below.
    const auto write = [&](const char* resource, const std::vector<YearAccountRecord>& records) {
        for (const YearAccountRecord& record : records)
            insert(stmt, "year-row-" + std::to_string(++n), resource, record);
    };
    write("products", data.products);
    write("caisses", data.caisses);
    write("stock_movements", data.stockMovements);
    write("sales", data.sales);
    write("caisse_movements", data.cashMovements);
    write("depenses", data.depenses);
    sqlite3_finalize(stmt);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void openYearAccount(const QString& account, const YearAccountOptions& options)
{
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(database.init(account));
    // Only sales are counted: a file with at least options.sales of them is kept as it is,
    // whatever the other options say.
    const auto stored = runOnEventLoop(database.queryFirst(
        QStringLiteral("SELECT COUNT(*) AS n FROM local_entities WHERE resource = 'sales'")));
    if (stored && stored->at("n").get<std::size_t>() >= options.sales)
        return;
    const YearAccountData data = generateYearAccount(options);
    // data is captured by reference, which holds because runOnEventLoop does not return before the
    // task has ended.
    runOnEventLoop(database.run([&data](SqliteConnection& c) {
        writeYearAccountRows(c, data);
        return true;
    }));
}

} // namespace benchdata
