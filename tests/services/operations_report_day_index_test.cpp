/*
 * Fills a local SQLite store with generated shop records and checks that the operations report
 * comes out the same whichever way it is read and added up. Three comparisons are made: reading
 * through the day index against scanning every row, the service's assembly against sums redone
 * here, and rows built from selected payload fields against payloads decoded whole. Each test
 * first sets the time zone it gets as parameter, then writes the rows, then reads several periods.
 * The generated rows are the same in every zone; what changes is the local day they fall on. Reads
 * that must share a state of the database are all taken before that state is altered.
 */
#include "services/operations_report_service.h"

#include "core/db/record_day_index.h"
#include "core/db/sql_args.h"
#include "core/db/sqlite_connection.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/rebuild/trc_runtime_guard.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"
#include "support/time_zone_scope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <random>

using namespace std::chrono_literals;
using testsupport::awaitTask;

namespace {

// A generated quarter of a shop: sales with their stock and cash movements,
// expenses with their cash exits, stock entries, manual cash movements, copies
// of movements in the other resources of their kind (same uuid, another day)
// and rows without a readable date. Dates are written naive, in UTC and with
// offsets, many close to midnight, so the day of a row depends on the zone.
class DayIndexReportTest : public EntityStoreTest, public ::testing::WithParamInterface<const char*> {
public:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        // Called before the clock moves, so that the guard already exists when the 31 seconds
        // pass.
        TrcRuntimeGuard::instance();
        clock.advance(31s); // the user interface is idle: the stock rebuild runs
    }

    static constexpr int kProducts = 12;
    // About 4.7 sales a day over the 90 days, enough for a one-day period to hold some.
    static constexpr int kSales = 420;
    // January, February and March 2026: 31 + 28 + 31 days, so day offsets run from 0 (1 January)
    // to 89 (31 March).
    static constexpr int kDays = 90;

    // The kind keeps the number ranges of different records apart: number 3 of kind "prod" gives
    // prod-0003-4000-8000-000000000000, while "sale" number 3 differs in its prefix. The 32
    // characters of a four-letter kind fit well within the buffer.
    static std::string uuid(const char* kind, int n)
    {
        char text[48];
        std::snprintf(text, sizeof text, "%s-%04d-4000-8000-000000000000", kind, n);
        return text;
    }

    // A moment of the quarter in one of the forms the records carry.
    static std::string dateText(std::mt19937& random, int day)
    {
        const QDate date = QDate(2026, 1, 1).addDays(day);
        // One time in five the hour is 0 or 23, where a shift of an hour or more can move the row
        // to a neighbouring day; otherwise it lies between 6 and 21.
        const int hour = std::uniform_int_distribution<int>(0, 4)(random) == 0
                             ? (std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 0 : 23)
                             : std::uniform_int_distribution<int>(6, 21)(random);
        const int minute = std::uniform_int_distribution<int>(0, 59)(random);
        const QString time = date.toString(Qt::ISODate) + QStringLiteral("T%1:%2:07").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
        // Four equally likely forms. The written date is not always the local day: 23:30:07-05:30
        // on 14 February is 05:00:07 UTC on the 15th, so cutting the first ten characters would
        // give the wrong day.
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0:
            return toStd(time);
        case 1:
            return toStd(time + QStringLiteral(".250Z"));
        case 2:
            return toStd(time + QStringLiteral("+01:00"));
        default:
            return toStd(time + QStringLiteral("-05:30"));
        }
    }

    void fillQuarter()
    {
        // A fixed seed makes every read and every zone see the same rows. The standard does not
        // fix the algorithm of uniform_int_distribution, so another library may generate other
        // rows; the tests therefore compare two results with each other and expect no fixed
        // totals.
        std::mt19937 random(20260315);
        std::vector<Row> rows;
        // Creation times all differ: both readers then agree on the reading order.
        const auto put = [&rows](const std::string& id, const char* resource, const Json& payload,
                                 std::optional<std::string> entityUuid = std::nullopt) {
            // The row's position serves as its minute offset from 1 December 2025. At most 2290
            // rows are written, about 38 hours, so the creation times all stay ahead of the
            // quarter.
            const int n = static_cast<int>(rows.size());
            const std::string createdAt =
                toStd(QDateTime(QDate(2025, 12, 1), QTime(0, 0), Qt::UTC).addSecs(60LL * n).toString(Qt::ISODate));
            // A payload given as a JSON string is stored as its bare text, not dumped with quotes
            // around it. This is how "not json" gets into the table as unparseable text instead of
            // as a valid JSON string.
            rows.push_back({id, resource, payload.is_string() ? payload.get<std::string>() : payload.dump(),
                            n % 9 == 0 ? "pending" : "synced", std::move(entityUuid), std::nullopt, createdAt});
        };
        for (int p = 0; p < kProducts; ++p) {
            // Prices and minimum stock are stored as text, not numbers. Product 3, for example,
            // has id 4, sells at "130" and costs "75".
            put("p" + std::to_string(p), "products",
                {{"id", p + 1}, {"nom", "Produit " + std::to_string(p)}, {"produit_uuid", uuid("prod", p)},
                 {"prix_vente", std::to_string(100 + 10 * p)}, {"prix_achat", std::to_string(60 + 5 * p)},
                 {"stock_minimum", "3"}, {"actif", true}},
                uuid("prod", p));
        }
        // Both bounds of the distribution are inclusive, hence the minus one; day 90 would already
        // be 1 April.
        std::uniform_int_distribution<int> dayOf(0, kDays - 1);
        std::uniform_int_distribution<int> productOf(0, kProducts - 1);
        for (int s = 0; s < kSales; ++s) {
            const int day = dayOf(random);
            // One date text serves the sale, its stock movements and its cash movement, so they
            // share the same local day in any zone.
            const std::string date = dateText(random, day);
            Json lines = Json::array();
            double total = 0;
            const int count = std::uniform_int_distribution<int>(1, 3)(random);
            for (int l = 0; l < count; ++l) {
                const int p = productOf(random);
                const int quantity = std::uniform_int_distribution<int>(1, 4)(random);
                const double price = 100 + 10 * p;
                // Prices are whole multiples of ten, so totals and their halves are exact doubles:
                // three of product 2 give 3 * 120 = 360.
                total += price * quantity;
                lines.push_back({{"produit_uuid", uuid("prod", p)}, {"designation", "Produit " + std::to_string(p)},
                                 {"quantite", quantity}, {"prix_unitaire", price}, {"total_ligne", price * quantity}});
                // A sale has at most three lines, so s * 4 + l cannot repeat between sales: sale 1
                // uses 4 to 6, sale 2 starts at 8. The stock movements are written before the sale
                // they belong to.
                put("sm" + std::to_string(s) + "-" + std::to_string(l), "stock_movements",
                    {{"mouvement_uuid", uuid("smv", s * 4 + l)}, {"produit_uuid", uuid("prod", p)}, {"type", "VENTE"},
                     {"quantite", quantity}, {"reference", "TCK-" + std::to_string(s)}, {"source_type", "facture"},
                     {"date_mouvement", date}},
                    uuid("smv", s * 4 + l));
            }
            // Nine sales are cancelled: 7, 57 and so on up to 407. Their stock and cash movements
            // are written all the same.
            const bool cancelled = s % 50 == 7;
            // Every sixth sale is half paid: a total of 360 gives 180 paid and 180 due. Cancelled
            // sales have odd numbers, so none of them is half paid.
            const double paid = s % 6 == 0 ? total / 2 : total;
            Json sale = {{"sale_uuid", uuid("sale", s)}, {"numero", "TCK-" + std::to_string(s)},
                         {"statut", cancelled ? "ANNULEE" : "VALIDEE"}, {"total", total}, {"montant_paye", paid},
                         {"reste_a_payer", total - paid}, {"lignes", lines}};
            // Some sales carry their date only in `created_at`.
            sale[s % 5 == 0 ? "created_at" : "date_facture"] = date;
            put("s" + std::to_string(s), "sales", sale, uuid("sale", s));
            // Carries the amount paid, not the sale's total, so a half-paid sale brings only half
            // into the till.
            put("c" + std::to_string(s), "caisse_movements",
                {{"mouvement_uuid", uuid("cmv", s)}, {"type", "ENCAISSEMENT_VENTE"}, {"montant", paid},
                 {"libelle", "Encaissement POS TCK-" + std::to_string(s)}, {"source_type", "facture"},
                 {"date_mouvement", date}},
                uuid("cmv", s));
        }
        for (int e = 0; e < 40; ++e) {
            const std::string date = dateText(random, dayOf(random));
            // Ten of the forty expenses are drafts, which the report's expense total must leave
            // out. The amount 20 + e differs for each expense, so a wrongly included one changes
            // the sum.
            put("d" + std::to_string(e), "depenses",
                {{"depense_uuid", uuid("dep", e)}, {"statut", e % 4 == 0 ? "BROUILLON" : "VALIDEE"},
                 {"montant", 20 + e}, {"motif", "Depense " + std::to_string(e)}, {"date_depense", date}},
                uuid("dep", e));
            // Written for drafts too, with the expense's own amount and date. The source id starts
            // at 1, so it is not zero for any of these expenses.
            put("dc" + std::to_string(e), "caisse_movements",
                {{"mouvement_uuid", uuid("dcm", e)}, {"type", "DECAISSEMENT_DEPENSE"}, {"montant", 20 + e},
                 {"source_type", "depense"}, {"source_id", e + 1}, {"date_mouvement", date}},
                uuid("dcm", e));
        }
        for (int m = 0; m < 40; ++m) {
            const std::string date = dateText(random, dayOf(random));
            // Fourteen exits and twenty-six entries, with amounts from 5 to 44.
            const Json cash = {{"mouvement_uuid", uuid("man", m)}, {"type", m % 3 == 0 ? "SORTIE" : "ENTREE"},
                               {"montant", 5 + m}, {"libelle", "Manuel " + std::to_string(m)}, {"date_mouvement", date}};
            // Every fourth one only by its uuid column, every fifth one again in
            // another resource on another day: the first copy claims the uuid.
            Json stored = cash;
            // The uuid stays in the entity_uuid column, passed below, so the reader has to take it
            // from there.
            if (m % 4 == 0)
                stored.erase("mouvement_uuid");
            put("mc" + std::to_string(m), "caisse_movements", stored, uuid("man", m));
            if (m % 5 == 0) {
                // Copied from cash and not from stored, so the uuid is in the payload even when
                // the first copy lost it. For m = 0 and m = 20 the first copy has the uuid only in
                // its column and the second only in its payload, and the two must still count as
                // one movement.
                Json copy = cash;
                copy["date_mouvement"] = dateText(random, dayOf(random));
                // Far above the original 5 + m, so a copy counted by mistake shifts a cash total
                // by almost a thousand.
                copy["montant"] = 1000 + m;
                put("mcb" + std::to_string(m), "cash_movements", copy);
            }
            const int p = productOf(random);
            // Quantity and stock step differ on purpose of the figures: for m = 7, an adjustment,
            // the quantity is 17 while the stock goes from 4 to 17, a step of 13.
            Json entry = {{"mouvement_uuid", uuid("ent", m)}, {"produit_uuid", uuid("prod", p)},
                          {"type", m % 7 == 0 ? "AJUSTEMENT" : "ENTREE"}, {"quantite", 10 + m},
                          {"stock_avant", 4}, {"stock_apres", 10 + m}, {"reference", "BE-" + std::to_string(m)}};
            // Even entries use one key for the date, odd ones the other, so a reader or an index
            // that knows only one of them would miss half.
            entry[m % 2 == 0 ? "date_mouvement" : "movement_date"] = date;
            put("se" + std::to_string(m), "stock_movements", entry, uuid("ent", m));
            if (m % 6 == 0) {
                Json copy = entry;
                copy["movement_date"] = dateText(random, dayOf(random));
                // Copies are made for even m only, whose entry holds date_mouvement. Left in
                // place, that key would keep the original date beside the new one.
                copy.erase("date_mouvement");
                // Same uuid in the payload as the first copy, but another one in the column.
                put("seb" + std::to_string(m), "stock_mouvements", copy, std::string("other-") + std::to_string(m));
            }
        }
        // No readable date: in every period.
        put("u1", "caisse_mouvements", {{"mouvement_uuid", "undated-1"}, {"type", "SORTIE"}, {"montant", 15},
                                        {"date_mouvement", "hier soir"}});
        // The date here is a JSON number, not text, even though its digits look like a day.
        put("u2", "stock_movements", {{"mouvement_uuid", "undated-2"}, {"produit_uuid", uuid("prod", 1)},
                                      {"type", "ENTREE"}, {"quantite", 3}, {"date_mouvement", 20260105}});
        put("u3", "sales", "not json");
        putRowsAtOnce(rows);
    }

    // Rows in the forms SQLite and the JSON reader could read apart: amount
    // texts, nulls, nested maps, other key names, escapes, long numbers, demo
    // marks, payloads that are no map, and local times at daylight-saving
    // changes (a gap at midnight in Havana, at 02:00 in Paris).
    static void putOddRows()
    {
        std::vector<Row> rows;
        int n = 0;
        const auto put = [&rows, &n](const char* resource, const std::string& payload) {
            // Seven seconds apart on the morning of 14 February, so these rows have distinct
            // creation times that come after those of fillQuarter.
            const std::string createdAt = toStd(
                QDateTime(QDate(2026, 2, 14), QTime(6, 0), Qt::UTC).addSecs(7LL * n).toString(Qt::ISODate));
            rows.push_back({"odd" + std::to_string(n), resource, payload, n % 2 == 0 ? "pending" : "synced",
                            std::nullopt, std::nullopt, createdAt});
            ++n;
        };
        put("sales", R"({"sale_uuid":"odd-s1","numero":null,"date_facture":"2026-02-14T10:00:00","total":"100,5",)"
                     R"("montant_paye":"50,25","reste_a_payer":null,"statut":"VALIDEE","client":{"nom":"Awa \u00c9"},)"
                     R"("lignes":null,"lines":[{"produit":{"nom":"Sel","entity_uuid":"PROD-X","prix_achat":"12"},)"
                     R"("quantite":"2","prix":"50,25"}]})");
        // A blank instead of T before the time, the last second of the day, and a cancelled status
        // in lower case with blanks around it. The total needs 17 significant digits: passed
        // through a shorter text it would come back as 0.3.
        put("sales", R"({"sale_uuid":"odd-s2","date_facture":"2026-02-14 23:59:59","total":0.30000000000000004,)"
                     R"("statut":" annulee ","items":[{"produit_id":3,"designation":"Mil","quantity":1.5,"unit_price":2}]})");
        // The total is above 9223372036854775807, the largest signed 64-bit integer. SQLite turns
        // such a number into a floating-point value, while the JSON reader can hold it as an
        // unsigned integer, so the two paths start from different types.
        put("sales", R"({"sale_uuid":"odd-s3","date_facture":"2026-02-14T11:00:00","total":12345678901234567890,)"
                     R"("montant_paye":1e3,"observation":"\"guillemets\"","client_nom":"Ali","sync_status":"demo_only"})");
        // One deletion mark with a date, then one under another key that holds only a blank.
        put("sales", R"({"sale_uuid":"odd-s4","date_facture":"2026-02-14T12:00:00","total":5,"deleted_at":"2026-02-15"})");
        put("sales", R"({"sale_uuid":"odd-s5","date_facture":"2026-02-14T12:00:00","total":6,"deletedAt":" "})");
        // Three kinds of demo mark: a word as a flag, a session id, and a flag that is present but
        // false.
        put("sales", R"({"sale_uuid":"odd-s6","date_facture":"2026-02-14T13:00:00","total":7,"is_demo":"oui"})");
        put("sales", R"({"sale_uuid":"odd-s7","date_facture":"2026-02-14T13:00:00","total":8,"demo_session_id":"d-1"})");
        put("sales", R"({"sale_uuid":"odd-s8","date_facture":"2026-02-14T13:00:00","total":9,"sandbox":false})");
        // An empty map, an array, a bare string and a map without a known key. Each is valid JSON,
        // so these pass a syntax check and are told apart only by their shape.
        put("sales", "{}");
        put("sales", "[1,2]");
        put("sales", R"("texte")");
        put("sales", R"({"autre":1})");
        // In Havana the clock jumps from 00:00 to 01:00 on 8 March 2026, so 00:30 does not exist
        // there. The row also has two different total fields, 11 and 12, and both readers must
        // prefer the same one.
        put("sales", R"({"sale_uuid":"odd-s9","date_facture":"2026-03-08T00:30:00","total":11,"montant_total":12})");
        // In Paris 02:30 does not exist on 29 March; the sale after it lies in the last second
        // before that day begins.
        put("sales", R"({"sale_uuid":"odd-s10","date_facture":"2026-03-29T02:30:00","total":13})");
        put("sales", R"({"sale_uuid":"odd-s11","date_facture":"2026-03-28T23:59:59","total":14})");
        // In Havana this is the very start of the day, which falls in the gap. The sale has no
        // total, only a paid and a due amount, both as text.
        put("sales", R"({"sale_uuid":"odd-s12","date_facture":"2026-03-08T00:00:00","paid_amount":"3","due_amount":"4"})");
        // A blank as thousands separator together with a decimal comma, and a movement type in
        // lower case.
        put("caisse_movements", R"({"mouvement_uuid":"odd-c1","type":"sortie","montant":"1 000,50",)"
                                R"("libelle":"R\u00e9glement","date_mouvement":"2026-02-14T12:00:00","caisse_nom":null})");
        // Key names in the other spelling, a source id of zero given as text, and no uuid, so no
        // other copy can be matched to it by uuid.
        put("caisse_movements", R"({"sourceType":"Depense","sourceId":"0","montant":5,"date_mouvement":"2026-02-14T13:00:00"})");
        put("caisse_movements", R"({"autre":true})");
        put("caisse_movements", R"({"mouvement_uuid":"odd-c2","type":"FERMETURE","montant":12.345678901234567,)"
                                R"("motif":"Fin","observation":null,"source_type":"manuel","source_id":7,)"
                                R"("date_mouvement":"2026-03-08T00:15:00"})");
        put("cash_movements", R"({"mouvement_uuid":"odd-c3","type":"entree","montant":2,"created_at":"2026-03-29T02:10:00"})");
        // Both stock levels are text and there is no quantity: from "3" to "7.5" is a step of 4.5.
        put("stock_movements", R"({"stock_movement_uuid":"odd-m1","type":"ajustement","stockAvant":"3","stockApres":"7.5",)"
                               R"("produit":{"nom":"Riz"},"date_mouvement":"2026-02-14T09:00:00"})");
        // 08:00+14:00 is 18:00 UTC on 13 February. Among the zones tested, only Kiritimati counts
        // it on the 14th; the others have it on the 13th.
        put("stock_movements", R"({"mouvement_uuid":"odd-m2","type":"vente","quantite":"2,5","produit_nom":null,)"
                               R"("produit":{"nom":"Mil"},"source_type":null,"movement_date":"2026-02-14T08:00:00+14:00"})");
        put("stock_mouvements", R"({"mouvement_uuid":"odd-m3","type":"ENTREE","quantite":4,"motif":"Re\u00e7u",)"
                                R"("reference":"BE-X","date_mouvement":"2026-03-29T02:45:00"})");
        // The status is in lower case, and the amount is text with a decimal comma.
        put("depenses", R"({"depense_uuid":"odd-d1","montant":"75,5","statut":"validee","motif":null,"reference":"DEP-9",)"
                        R"("date_depense":"2026-02-14T11:00:00","categorie_nom":"Loyer","beneficiaire":"Ali","caisse_nom":"C1"})");
        put("depenses", R"({"depense_uuid":"odd-d2","montant":3,"statut":"VALIDEE","date_depense":"2026-03-08T00:45:00"})");
        putRowsAtOnce(rows);
    }

    static void putRowsAtOnce(const std::vector<Row>& rows)
    {
        // The rows are captured by copy, so the task owns what it writes and does not depend on
        // the caller's vector.
        auto write = [rows](SqliteConnection& connection) {
            // One transaction for all rows. Without it SQLite would commit each INSERT by itself,
            // which is slow for the couple of thousand rows of a quarter.
            connection.execute("BEGIN");
            for (const Row& row : rows) {
                // Tenant and device stay empty, the version is 1, and the update time equals the
                // creation time. A row without an entity uuid passes a JSON null, not an empty
                // text.
                connection.execute(
                    "INSERT INTO local_entities (id, resource, payload, entity_uuid, tenant_id, device_id, "
                    "sync_version, sync_status, created_at, updated_at) VALUES (?, ?, ?, ?, '', '', 1, ?, ?, ?)",
                    sqlArgs(row.id, row.resource, row.payload, row.entityUuid ? Json(*row.entityUuid) : Json(nullptr),
                            row.status, row.createdAt, row.createdAt));
            }
            connection.execute("COMMIT");
        };
        // Waits for the write, so the rows are in place before a test starts reading.
        awaitTask(db().run(std::move(write)));
    }

    static Json reportOf(std::optional<QDate> start, std::optional<QDate> end)
    {
        Json report = awaitTask(OperationsReportService().fetchLocalReport(start, end)).toJson();
        // The time of making belongs to the run and not to the data; both spellings of the key are
        // removed before reports are compared.
        report.erase("generated_at");
        report.erase("generatedAt");
        return report;
    }

    // Ten days after the end of the quarter, so no generated record lies in the future. As a
    // member it is set up before SetUp runs and lasts for the whole test.
    FakeClock clock{QDateTime(QDate(2026, 4, 10), QTime(9, 0), Qt::UTC)};
};

// A period of a report, named in failure messages.
struct Period {
    const char* name;
    // Both days are included: the same date at both ends means that one day. A missing bound
    // leaves that side open, and two missing bounds mean everything.
    std::optional<QDate> start;
    std::optional<QDate> end;
};

// The report read through the day indexes equals the one read by scanning
// every row (a file without the indexes), for a day, a month and "Tout".
TEST_P(DayIndexReportTest, IndexedReportEqualsTheFullScan)
{
    // Set before anything is read, since a date without an offset takes its moment from the local
    // zone.
    const testsupport::TimeZoneScope zone(GetParam());
    fillQuarter();
    // The first day tests the edge of the data: 00:20 UTC on 1 January is 13:20 on 31 December in
    // Pago Pago, so that row must leave the period there.
    const std::vector<Period> periods{{"day", QDate(2026, 2, 14), QDate(2026, 2, 14)},
                                      {"first day", QDate(2026, 1, 1), QDate(2026, 1, 1)},
                                      {"month", QDate(2026, 2, 1), QDate(2026, 2, 28)},
                                      {"since", QDate(2026, 3, 20), std::nullopt},
                                      {"until", std::nullopt, QDate(2026, 1, 10)},
                                      {"all", std::nullopt, std::nullopt}};
    // Without the indexes both passes would scan, and their equality would prove nothing.
    ASSERT_TRUE(awaitTask(RecordDayIndex::available(db())));
    std::vector<Json> indexed;
    // All indexed reports are taken before the index is dropped, because the second pass can no
    // longer use it.
    for (const Period& period : periods)
        indexed.push_back(reportOf(period.start, period.end));

    // Losing this one index is enough for the reader to count the indexes as unavailable, which
    // the next check confirms. The rows themselves are untouched.
    exec("DROP INDEX idx_local_entities_record_day");
    ASSERT_FALSE(awaitTask(RecordDayIndex::available(db())));
    for (std::size_t i = 0; i < periods.size(); ++i) {
        SCOPED_TRACE(periods[i].name);
        const Json scanned = reportOf(periods[i].start, periods[i].end);
        EXPECT_EQ(indexed[i], scanned);
        // The periods are not empty: the comparison says something.
        EXPECT_GT(scanned.at("summary").at("sales_count").get<int>(), 0);
        EXPECT_GT(scanned.at("summary").at("cash_movements_count").get<int>(), 0);
    }
}

// The lists and totals as the report added them up before its lines were
// moved instead of copied: every list copied whole, sorted whole, then summed.
struct ListsAndTotals {
    std::vector<OperationReportItem> commercial;
    std::vector<OperationReportItem> cash;
    std::vector<OperationReportItem> stock;
    double salesTotal = 0;
    double paid = 0;
    double due = 0;
    double expensesTotal = 0;
    double cashIn = 0;
    double cashOut = 0;
    double stockIn = 0;
    double stockOut = 0;
    std::int64_t sales = 0;
    std::int64_t cancelled = 0;
    // Counts the payment lines derived from sales, before other cash movements join the list.
    std::int64_t payments = 0;
    std::int64_t expenses = 0;
};

// Only reads the inputs, so the caller can still move them into the service's assembly afterwards.
ListsAndTotals listsAndTotalsOf(const OperationsReportService::LocalReportInputs& inputs)
{
    using Service = OperationsReportService;
    const auto sorted = [](std::vector<OperationReportItem> lines) {
        // Later dates come first, and a stable sort keeps lines of equal date in the order they
        // were added. With an unstable sort such ties could swap and the list comparison would
        // fail. Duplicates go last, so they affect the lists and their sizes but not the sums,
        // which are taken elsewhere.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const OperationReportItem& a, const OperationReportItem& b) { return a.date > b.date; });
        return Service::_deduplicate(std::move(lines));
    };
    const auto claimed = [](const std::vector<LocalMovementRow>& rows) {
        std::set<std::string> seen;
        std::vector<LocalMovementRow> kept;
        for (const LocalMovementRow& row : rows) {
            // The uuid is claimed before the period is looked at. If the first copy of a movement
            // lies in January and the second in February, a February report counts neither: the
            // first is out of range and the second is already claimed. Rows without a uuid cannot
            // claim one and are judged by their period alone.
            if ((row.line.uuid.empty() || seen.insert(row.line.uuid).second) && row.inRange)
                kept.push_back(row);
        }
        return kept;
    };
    ListsAndTotals out;
    std::vector<OperationReportItem> keptSales;
    for (const LocalSaleRow& sale : inputs.sales) {
        // A cancelled sale is counted and then goes no further: it adds no line, amount or
        // payment.
        if (sale.cancelled)
            ++out.cancelled;
        else
            keptSales.push_back(sale.line);
    }
    std::vector<OperationReportItem> validated;
    for (const OperationReportItem& depense : inputs.depenses) {
        // Case does not matter, and a missing status becomes an empty text, which does not match,
        // so such an expense is left out.
        if (QString::fromStdString(depense.status.value_or("")).toUpper() == QLatin1String("VALIDEE"))
            validated.push_back(depense);
    }
    // Summed in reading order, before any sorting. Floating-point sums depend on that order, and
    // the test compares them exactly. A missing amount adds zero.
    for (const OperationReportItem& sale : keptSales) {
        out.salesTotal += sale.amount.value_or(0.0);
        out.paid += sale.paidAmount.value_or(0.0);
        out.due += sale.dueAmount.value_or(0.0);
    }
    for (const OperationReportItem& depense : validated)
        out.expensesTotal += depense.amount.value_or(0.0);
    out.sales = static_cast<std::int64_t>(keptSales.size());
    out.expenses = static_cast<std::int64_t>(validated.size());

    std::vector<OperationReportItem> commercial = keptSales;
    // Sales go in before expenses, which settles their order when the dates are equal.
    commercial.insert(commercial.end(), validated.begin(), validated.end());
    out.commercial = sorted(commercial);

    // Built from the sales that were kept, so a cancelled sale yields no payment line.
    std::vector<OperationReportItem> cash = Service::_paymentsFromSales(keptSales);
    out.payments = static_cast<std::int64_t>(cash.size());
    for (const LocalMovementRow& row : claimed(inputs.cashMovements)) {
        (row.line.isSortie() ? out.cashOut : out.cashIn) += row.line.amount.value_or(0.0);
        // A movement the service takes as generated stays out of the list, though its amount is
        // already in the totals.
        if (!Service::_isGeneratedCashMovement(row.line))
            cash.push_back(row.line);
    }
    out.cash = sorted(cash);

    std::vector<OperationReportItem> stock;
    for (const LocalMovementRow& row : claimed(inputs.stockMovements)) {
        if (row.adjustment)
            (row.adjustmentDelta.value_or(0.0) > 0 ? out.stockIn : out.stockOut) += std::fabs(row.adjustmentDelta.value_or(0.0));
        else
            (row.line.isSortie() ? out.stockOut : out.stockIn) += row.line.quantity.value_or(0.0);
        if (!Service::_isGeneratedStockMovement(row.line))
            stock.push_back(row.line);
    }
    out.stock = sorted(stock);
    return out;
}

// The report assembled from the rows read equals the lists and totals added
// up the earlier way, for a day, a month and "Tout" of the generated quarter;
// its snapshot reads back as the report itself.
TEST_P(DayIndexReportTest, AssembledReportEqualsTheEarlierSums)
{
    const testsupport::TimeZoneScope zone(GetParam());
    fillQuarter();
    const Period periods[] = {{"day", QDate(2026, 2, 14), QDate(2026, 2, 14)},
                              {"month", QDate(2026, 2, 1), QDate(2026, 2, 28)},
                              {"all", std::nullopt, std::nullopt}};
    for (const Period& period : periods) {
        SCOPED_TRACE(period.name);
        OperationsReportService service;
        OperationsReportService::LocalReportInputs inputs = awaitTask(service._readLocalInputs(period.start, period.end));
        // Must come before the assembly, which takes the inputs by move and may leave them empty.
        // Both sides work from a single read, so a difference can only come from the adding up.
        const ListsAndTotals earlier = listsAndTotalsOf(inputs);
        const OperationsReport report = OperationsReportService::_assembleLocalReport(std::move(inputs));
        const OperationsReportSummary& s = report.summary;
        EXPECT_EQ(report.commercialOperations, earlier.commercial);
        EXPECT_EQ(report.cashOperations, earlier.cash);
        EXPECT_EQ(report.stockOperations, earlier.stock);
        // Added in the same order: equal to the last bit.
        EXPECT_EQ(s.salesTotal, earlier.salesTotal);
        EXPECT_EQ(s.paymentsTotal, earlier.paid);
        EXPECT_EQ(s.receivablesTotal, earlier.due);
        EXPECT_EQ(s.expensesTotal, earlier.expensesTotal);
        EXPECT_EQ(s.cashInTotal, earlier.cashIn);
        EXPECT_EQ(s.cashOutTotal, earlier.cashOut);
        EXPECT_EQ(s.stockInQuantity, earlier.stockIn);
        EXPECT_EQ(s.stockOutQuantity, earlier.stockOut);
        EXPECT_EQ(s.salesCount, earlier.sales);
        EXPECT_EQ(s.cancelledSalesCount, earlier.cancelled);
        EXPECT_EQ(s.paymentsCount, earlier.payments);
        EXPECT_EQ(s.expensesCount, earlier.expenses);
        EXPECT_EQ(s.operationsCount, static_cast<std::int64_t>(earlier.commercial.size()));
        EXPECT_EQ(s.cashMovementsCount, static_cast<std::int64_t>(earlier.cash.size()));
        EXPECT_EQ(s.stockMovementsCount, static_cast<std::int64_t>(earlier.stock.size()));
        EXPECT_GT(s.salesCount, 0);
        // A day holds neither; a month and "Tout" test both.
        if (period.start != period.end) {
            EXPECT_GT(s.cancelledSalesCount, 0);
            EXPECT_GT(s.expensesCount, 0);
        }

        const std::optional<OperationsReport> read =
            OperationsReportService::_snapshotReport(OperationsReportService::_snapshotText(report));
        ASSERT_TRUE(read.has_value());
        OperationsReport expected = report;
        // A report read back from a snapshot names the snapshot as its source. This is the one
        // field allowed to differ from the report that was written.
        expected.source = "stable_sqlite";
        EXPECT_EQ(*read, expected);
    }
}

// Sold lines as the product analysis reads them.
void expectSameSoldLines(const std::vector<LocalSoldLine>& read, const std::vector<LocalSoldLine>& whole)
{
    // Stops this helper when the sizes differ, since the loop would otherwise index past the
    // shorter list. It leaves only the helper; the calling test goes on.
    ASSERT_EQ(read.size(), whole.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].key, whole[i].key);
        EXPECT_EQ(read[i].productId, whole[i].productId);
        EXPECT_EQ(read[i].code, whole[i].code);
        EXPECT_EQ(read[i].name, whole[i].name);
        EXPECT_EQ(read[i].quantity, whole[i].quantity);
        EXPECT_EQ(read[i].unitPrice, whole[i].unitPrice);
        EXPECT_EQ(read[i].lineTotal, whole[i].lineTotal);
        EXPECT_EQ(read[i].purchasePrice, whole[i].purchasePrice);
        EXPECT_EQ(read[i].salePrice, whole[i].salePrice);
    }
}

void expectSameMovements(const std::vector<LocalMovementRow>& read, const std::vector<LocalMovementRow>& whole)
{
    ASSERT_EQ(read.size(), whole.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].line, whole[i].line);
        // Rows outside the period are compared too, because they can still claim a uuid.
        EXPECT_EQ(read[i].inRange, whole[i].inRange);
        EXPECT_EQ(read[i].adjustment, whole[i].adjustment);
        // An absent change and a change of zero are different here, although both add nothing to
        // the totals.
        EXPECT_EQ(read[i].adjustmentDelta, whole[i].adjustmentDelta);
    }
}

// The rows read from the few payload fields SQLite hands over, with each
// local day's offset asked once, equal those of every payload decoded whole
// and each date converted on its own (the earlier way), and so does the report
// made of them: lines, figures and product analysis, for a day, a month, a
// day of a daylight-saving change and "Tout".
TEST_P(DayIndexReportTest, ReportFromFieldsEqualsTheReportFromWholePayloads)
{
    const testsupport::TimeZoneScope zone(GetParam());
    fillQuarter();
    putOddRows();
    // The stock rebuild the idle interface lets run goes first: its repairs
    // set aside the stock movement without a product uuid (odd-m1), and the
    // first read, which starts that rebuild, would otherwise race them and
    // could see a row the second read no longer finds.
    awaitTask(StockRebuildCoordinator::instance().rebuildIfNeededShared(QStringList(QStringLiteral("stock")),
                                                                        QStringLiteral("day_index_test")));
    // These periods run in every zone. A change day is 23 hours long only in its own zone and an
    // ordinary day in the others.
    const Period periods[] = {{"day", QDate(2026, 2, 14), QDate(2026, 2, 14)},
                              {"month", QDate(2026, 2, 1), QDate(2026, 2, 28)},
                              {"change in Havana", QDate(2026, 3, 8), QDate(2026, 3, 8)},
                              {"change in Paris", QDate(2026, 3, 29), QDate(2026, 3, 29)},
                              {"all", std::nullopt, std::nullopt}};
    for (const Period& period : periods) {
        SCOPED_TRACE(period.name);
        OperationsReportService service;
        OperationsReportService::LocalReportInputs read = awaitTask(service._readLocalInputs(period.start, period.end));
        // The last argument asks for whole payloads to be decoded; the read before it uses only
        // the selected fields.
        OperationsReportService::LocalReportInputs whole =
            awaitTask(service._readLocalInputs(period.start, period.end, true));

        ASSERT_EQ(read.sales.size(), whole.sales.size());
        for (std::size_t i = 0; i < read.sales.size(); ++i) {
            // Names the sale in failure messages, since an index alone says little among hundreds
            // of rows.
            SCOPED_TRACE(whole.sales[i].saleId);
            EXPECT_EQ(read.sales[i].line, whole.sales[i].line);
            EXPECT_EQ(read.sales[i].cancelled, whole.sales[i].cancelled);
            EXPECT_EQ(read.sales[i].saleId, whole.sales[i].saleId);
            EXPECT_EQ(read.sales[i].dateText, whole.sales[i].dateText);
            EXPECT_EQ(read.sales[i].moment, whole.sales[i].moment);
            expectSameSoldLines(read.sales[i].soldLines, whole.sales[i].soldLines);
        }
        EXPECT_EQ(read.depenses, whole.depenses);
        expectSameMovements(read.cashMovements, whole.cashMovements);
        expectSameMovements(read.stockMovements, whole.stockMovements);

        // Both inputs are moved from here on, so the comparisons of their rows have to come first.
        Json fromFields = OperationsReportService::_assembleLocalReport(std::move(read)).toJson();
        Json fromWhole = OperationsReportService::_assembleLocalReport(std::move(whole)).toJson();
        fromFields.erase("generated_at");
        fromWhole.erase("generated_at");
        EXPECT_EQ(fromFields, fromWhole);
        // Makes sure the period holds sales, as two empty reports would also be equal.
        EXPECT_GT(fromWhole.at("summary").at("sales_count").get<int>(), 0);
        EXPECT_GT(fromWhole.at("summary").at("cash_movements_count").get<int>(), 0);
    }
}

// Offsets of +14, -11 and +1 hours. At 10:30 UTC on 14 February it is already the 15th in
// Kiritimati, still the 13th in Pago Pago and the 14th in Kinshasa, so one moment belongs to three
// different days.
INSTANTIATE_TEST_SUITE_P(TimeZones, DayIndexReportTest,
                         ::testing::Values("Pacific/Kiritimati", "Pacific/Pago_Pago", "Africa/Kinshasa"));
// Zones whose offset changes within the quarter (at midnight, at 02:00).
INSTANTIATE_TEST_SUITE_P(DaylightSaving, DayIndexReportTest, ::testing::Values("America/Havana", "Europe/Paris"));

} // namespace
