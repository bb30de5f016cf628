#include "services/operations_report_service.h"

#include "business_service_fixture.h"
#include "core/cache/trc_stable_snapshot_store.h"
#include "core/rebuild/trc_runtime_guard.h"
#include "core/utils/json_within.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using testsupport::awaitTask;
namespace fr = fakereplies;

namespace {

const QDate kMay1(2024, 5, 1);
const QDate kMay31(2024, 5, 31);
constexpr const char* kMayKey = "operations_report_v5_custom_2024-05-01_2024-05-31";

class OperationsReportServiceTest : public BusinessServiceTest {
public:
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        TrcRuntimeGuard::instance();
        clock.advance(31s);
    }

    static OperationsReport stable(bool force = false)
    {
        OperationsReport report = awaitTask(OperationsReportService().fetchStableReport(kMay1, kMay31, std::nullopt, force));
        // The snapshot is stored after the answer; the checks below read the table itself.
        awaitTask(OperationsReportService::_snapshotWritesSettled());
        return report;
    }
    static bool shouldVerify()
    {
        return awaitTask(OperationsReportService().shouldVerifyRemoteReport(kMay1, kMay31, std::nullopt));
    }
    static std::optional<OperationsReport> remote(std::optional<QDate> start, std::optional<QDate> end,
                                                  std::optional<QString> period, int limit)
    {
        return awaitTask(OperationsReportService().refreshCanonicalReport(start, end, std::move(period), limit));
    }
    static void putSale(const std::string& id, double total, const char* date = "2024-05-10T10:00:00")
    {
        putRow({id, "sales",
                Json{{"sale_uuid", id}, {"numero", "FAC-" + id}, {"date_facture", date}, {"total", total},
                     {"montant_paye", total}}
                    .dump(),
                "synced"});
    }
    static std::string storedSource(const char* key)
    {
        const auto found = texts("SELECT source FROM trc_page_snapshots WHERE snapshot_key = ?", sqlArgs(std::string(key)));
        return found.empty() ? "" : found.front();
    }
    std::vector<std::string> queries() const
    {
        std::vector<std::string> out;
        for (const auto& request : server.requestsTo("GET", fr::kOperationsReportPath))
            out.push_back(request.query);
        return out;
    }

    FakeClock clock{QDateTime(QDate(2024, 6, 10), QTime(9, 0), Qt::UTC)};
};

// Served from the snapshot while the records are unchanged; rebuilt after a
// write to a covered resource or on demand.
TEST_F(OperationsReportServiceTest, SnapshotServedUntilRecordsChangeOrForced)
{
    putSale("s1", 100);
    const OperationsReport built = stable();
    EXPECT_EQ(built.source, "local");
    EXPECT_EQ(built.summary.salesTotal, 100);
    EXPECT_EQ(storedSource(kMayKey), "local");

    const OperationsReport served = stable();
    EXPECT_EQ(served.source, "stable_sqlite");
    OperationsReport comparable = served;
    comparable.source = "local";
    EXPECT_EQ(comparable, built);

    // A resource the fingerprint does not cover changes nothing.
    putRow({"k1", "clients", "{}", "pending"});
    EXPECT_EQ(stable().source, "stable_sqlite");

    putSale("s2", 50);
    const OperationsReport rebuilt = stable();
    EXPECT_EQ(rebuilt.source, "local");
    EXPECT_EQ(rebuilt.summary.salesTotal, 150);

    // Forced: built again although the snapshot matches, even with a stale stored copy.
    exec("UPDATE trc_page_snapshots SET payload = '{\"summary\":{\"sales_total\":1}}'");
    EXPECT_EQ(stable().summary.salesTotal, 1);
    const OperationsReport forced = stable(true);
    EXPECT_EQ(forced.source, "local");
    EXPECT_EQ(forced.summary.salesTotal, 150);
    EXPECT_EQ(stable().summary.salesTotal, 150);
}

// The snapshot is stored after the report is handed over. Each case starts
// a write and, before it lands, does what must wait for it or outrun it: a
// read of the key is served from it, a drop of every snapshot is not undone
// by it, a later build of the key is what stays, and a sale written meanwhile
// makes it stale.
TEST_F(OperationsReportServiceTest, SnapshotWrittenAfterTheAnswerIsWaitedFor)
{
    const auto cold = [] {
        return awaitTask(OperationsReportService().fetchStableReport(kMay1, kMay31, std::nullopt, false));
    };
    putSale("s1", 100);
    EXPECT_EQ(cold().source, "local");
    EXPECT_EQ(cold().source, "stable_sqlite");

    awaitTask(OperationsReportService().invalidateCache());
    EXPECT_EQ(cold().source, "local");
    awaitTask(OperationsReportService().invalidateCache());
    awaitTask(OperationsReportService::_snapshotWritesSettled());
    EXPECT_EQ(snapshotCount(kMayKey), 0);

    EXPECT_EQ(cold().source, "local");
    putSale("s2", 50);
    const OperationsReport rebuilt =
        awaitTask(OperationsReportService().fetchStableReport(kMay1, kMay31, std::nullopt, true));
    EXPECT_EQ(rebuilt.summary.salesTotal, 150);
    const OperationsReport served = cold();
    EXPECT_EQ(served.source, "stable_sqlite");
    EXPECT_EQ(served.summary.salesTotal, 150);

    awaitTask(OperationsReportService().invalidateCache());
    EXPECT_EQ(cold().summary.salesTotal, 150);
    putSale("s3", 25);
    const OperationsReport afterSale = cold();
    EXPECT_EQ(afterSale.source, "local");
    EXPECT_EQ(afterSale.summary.salesTotal, 175);
}

// An unreadable snapshot counts as absent.
TEST_F(OperationsReportServiceTest, UnreadableSnapshotIsRebuilt)
{
    putSale("s1", 100);
    stable();
    exec("UPDATE trc_page_snapshots SET payload = 'not json'");
    EXPECT_EQ(stable().source, "local");
    exec("UPDATE trc_page_snapshots SET payload = '[1,2]'");
    EXPECT_EQ(stable().source, "local");
}

// A snapshot past the cap on text from outside (a whole year's "Tout" is)
// still reads back; text that is not a report's map does not.
TEST(OperationsReportSnapshotTextTest, SnapshotLargerThanAnOutsideAnswerReadsBack)
{
    // Blanks between the values make the size at little parsing cost.
    const std::string text = R"({"summary":{"sales_total":100},)" + std::string(kMaxJsonTextBytes + 1024, ' ') +
                             R"("commercial_operations":[{"uuid":"s1","description":"x"}]})";
    const std::optional<OperationsReport> read = OperationsReportService::_snapshotReport(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->source, "stable_sqlite");
    ASSERT_EQ(read->commercialOperations.size(), 1u);
    EXPECT_EQ(read->commercialOperations[0].uuid, "s1");
    EXPECT_EQ(read->summary.salesTotal, 100);
    for (const char* unreadable : {"not json", "[1,2]", ""})
        EXPECT_FALSE(OperationsReportService::_snapshotReport(unreadable).has_value()) << unreadable;
}

// The snapshot text written a line at a time is the whole report's JSON text,
// byte for byte: empty lists, one list only, and texts that spell a list's key.
TEST(OperationsReportSnapshotTextTest, LineByLineTextIsTheWholeReportText)
{
    const auto item = [](const char* type, const std::string& label) {
        OperationReportItem op;
        op.type = type;
        op.uuid = "u-" + label;
        op.label = label;
        op.date = "2024-05-10T10:00:00";
        op.amount = 12.5;
        return op;
    };
    OperationsReport empty;
    OperationsReport full;
    full.reportVersion = 4;
    full.summary.salesTotal = 150.25;
    full.summary.financeExplanation = R"(texte "cash_operations":[] et "stock_operations":[])";
    full.summary.resultLabel = "Bénéfice";
    full.generatedAt = "2024-06-10T09:00:00";
    full.source = "local";
    full.commercialOperations = {item("VENTE", "a"), item("DEPENSE", R"("commercial_operations":[])")};
    full.cashOperations = {item("PAIEMENT", "Caisse é\n\"x\"")};
    full.stockOperations = {item("MOUVEMENT_STOCK", "s1"), item("MOUVEMENT_STOCK", "s2"), item("MOUVEMENT_STOCK", "")};
    full.productAnalysis.periodDays = 31;
    OperationsReport stockOnly;
    stockOnly.stockOperations = full.stockOperations;
    for (const OperationsReport* report : {&empty, &full, &stockOnly}) {
        const std::string text = OperationsReportService::_snapshotText(*report);
        EXPECT_EQ(text, report->toSnapshotJson().dump());
        EXPECT_EQ(OperationsReport::fromJson(Json::parse(text), report->source), *report);
    }
}

// Each line's text is written field by field: with every field present or
// absent, numbers of every kind and texts that need escapes, it is still the
// whole report's JSON text; a text that is not UTF-8 is refused as the whole
// report's text refuses it.
TEST(OperationsReportSnapshotTextTest, LinesWrittenFieldByFieldAreTheWholeReportText)
{
    OperationReportItem full;
    full.uuid = "u-1";
    full.type = "VENTE";
    full.group = "vente";
    full.nature = "ENTREE";
    full.date = "2024-05-10";
    full.reference = "FV-\"1\"";
    full.label = "Tab\tet\u0001controle";
    full.description = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac";
    full.amount = 1234.5;
    full.paidAmount = 0.1 + 0.2;
    full.dueAmount = -0.0;
    full.quantity = 3;
    full.status = "PAYEE";
    full.clientName = "";
    full.caisseName = "Caisse / 1";
    full.categoryName = "Cat";
    full.productName = "Riz";
    full.beneficiary = "Regideso";
    full.syncStatus = "pending";
    full.sourceType = "sale";
    full.sourceId = -9007199254740993LL;
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
                          5e-324, 1e21, 123456789012345680.0, -2.5};
    OperationsReport report;
    report.commercialOperations.push_back(full);
    report.commercialOperations.push_back(OperationReportItem());
    for (const double value : odd) {
        OperationReportItem line;
        line.uuid = "n";
        line.amount = value;
        line.quantity = -value;
        report.cashOperations.push_back(line);
    }
    for (std::int64_t id : {std::numeric_limits<std::int64_t>::min(), std::int64_t(0)}) {
        OperationReportItem line;
        line.sourceId = id;
        report.stockOperations.push_back(line);
    }
    // Texts either side of what is written without the JSON writer.
    for (const char* edge : {"\x1f", " ~", "\x7f", "a\"b", "a\\b", "\xc3\xa9", "/", ""}) {
        OperationReportItem line;
        line.uuid = edge;
        line.reference = std::string(edge);
        report.stockOperations.push_back(line);
    }
    EXPECT_EQ(OperationsReportService::_snapshotText(report), report.toSnapshotJson().dump());

    OperationsReport notUtf8;
    notUtf8.stockOperations.push_back(full);
    notUtf8.stockOperations.back().label = "\xff\xfe";
    EXPECT_THROW((void)notUtf8.toSnapshotJson().dump(), std::exception);
    EXPECT_THROW((void)OperationsReportService::_snapshotText(notUtf8), std::exception);
}

// Lists longer than a part are written and read a part at a time, side by
// side: the text is still the whole report's, and it reads back whole, with
// texts that hold brackets, quotes, commas and escapes.
TEST(OperationsReportSnapshotTextTest, ListsInPartsWriteAndReadTheWholeReport)
{
    OperationsReport report;
    report.reportVersion = 4;
    report.summary.salesTotal = 1234.5;
    report.generatedAt = "2024-06-10T09:00:00";
    report.source = "local";
    const char* const awkward[] = {"]},{\"uuid\":\"x\"}", "a\\\"b", "virgule, [crochet]", "\xc3\xa9t\xc3\xa9\n\t", ""};
    for (int i = 0; i < 5000; ++i) {
        OperationReportItem op;
        op.uuid = "u-" + std::to_string(i);
        op.type = i % 2 == 0 ? "VENTE" : "DEPENSE";
        op.label = awkward[i % 5];
        op.date = "2024-05-10T10:00:00";
        op.amount = i * 0.1;
        if (i % 3 == 0)
            op.description = awkward[(i + 1) % 5];
        (i % 7 == 0 ? report.stockOperations : i % 3 == 0 ? report.cashOperations : report.commercialOperations)
            .push_back(op);
    }
    const std::string text = OperationsReportService::_snapshotText(report);
    EXPECT_EQ(text, report.toSnapshotJson().dump());
    const std::optional<OperationsReport> read = OperationsReportService::_snapshotReport(text);
    ASSERT_TRUE(read.has_value());
    OperationsReport expected = report;
    expected.source = "stable_sqlite";
    EXPECT_EQ(*read, expected);
}

// Whatever the layout of a stored text, it reads as the whole text parsed at
// once would: other keys, blanks, entries that are not maps, a report under
// "data", and texts that do not parse.
TEST(OperationsReportSnapshotTextTest, AnyLayoutReadsAsTheWholeText)
{
    const char* const texts[] = {
        R"({"summary":{"sales_total":5},"commercial_operations":[{"uuid":"a"},{"uuid":"b"}],"cash_operations":[],"stock_operations":[{"uuid":"s"}]})",
        R"( { "commercial_operations" : [ { "uuid" : "a" } , 1 , "x" , null , [ ] , { "uuid" : "]" } ] , "summary" : { } } )",
        R"({"operations":[{"uuid":"old"}],"cash_operations":[{"uuid":"c"}]})",
        R"({"commercial_operations":null,"operations":[{"uuid":"old"}]})",
        R"({"data":{"commercial_operations":[{"uuid":"inner"}]},"commercial_operations":[{"uuid":"outer"}]})",
        R"({"cash_operations":[{"uuid":"a","label":"\"],[\\"}],"stock_operations":[true,false]})",
        R"({"commercial_operations":[{"uuid":"a"},]})",
        R"({"commercial_operations":[{"uuid":"a"} {"uuid":"b"}]})",
        R"({"commercial_operations":[{"uuid":"a"}],})",
        R"({"commercial_operations":[{"uuid":"a"}]} trailing)",
        R"({"commercial_operations":[{"uuid":"a"}})",
        R"({"commercial_operations":[{"uuid":"a}]})",
        R"({"commercial_operations":[{"uuid":"a"}],"commercial_operations":[{"uuid":"b"}]})",
        R"([{"commercial_operations":[]}])",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Json whole = parseJsonWithin(text, std::size_t(1) << 30);
        const std::optional<OperationsReport> read = OperationsReportService::_snapshotReport(text);
        ASSERT_EQ(read.has_value(), whole.is_object());
        if (read) {
            EXPECT_EQ(*read, OperationsReport::fromJson(whole, "stable_sqlite"));
        }
    }
}

// The key of each range; a dropped cache makes every key ask the server and
// rebuild locally; other keys stay, even one that differs from the prefix
// only where it has "_".
TEST_F(OperationsReportServiceTest, KeysAndInvalidation)
{
    EXPECT_EQ(OperationsReportService::_stableSnapshotKey(std::nullopt, std::nullopt, QStringLiteral("all")),
              "operations_report_v5_all_all_all");
    EXPECT_EQ(OperationsReportService::_stableSnapshotKey(kMay1, kMay31, std::nullopt), kMayKey);
    EXPECT_EQ(OperationsReportService::_stableSnapshotKey(kMay1, std::nullopt, QString()),
              "operations_report_v5_custom_2024-05-01_all");
    EXPECT_EQ(OperationsReportService::_stableSnapshotKey(std::nullopt, std::nullopt, QStringLiteral("ALL")),
              "operations_report_v5_ALL_all_all");
    EXPECT_EQ(OperationsReportService::_dateKeyPart(QDate(987, 3, 4)), "0987-03-04");

    putSale("s1", 100);
    stable();
    EXPECT_FALSE(shouldVerify());
    TrcStableSnapshotStore& store = TrcStableSnapshotStore::instance();
    for (const char* key : {"operations_report_v5Xall", "operations_reportXv5_all", "dashboard_v3",
                            "OPERATIONS_REPORT_V5_all_all_all"})
        awaitTask(store.writeJson("fp", key, Json::object(), false, "local"));

    awaitTask(OperationsReportService().invalidateCache());
    EXPECT_EQ(snapshotCount(kMayKey), 0);
    EXPECT_TRUE(shouldVerify());
    for (const char* key : {"operations_report_v5Xall", "operations_reportXv5_all", "dashboard_v3",
                            "OPERATIONS_REPORT_V5_all_all_all"})
        EXPECT_EQ(snapshotCount(key), 1) << key;
    EXPECT_EQ(stable().source, "local");
}

// A local build counts as checked for 300 s; a stored server check decides
// when there is one.
TEST_F(OperationsReportServiceTest, VerificationAfterThreeHundredSeconds)
{
    EXPECT_TRUE(shouldVerify());
    stable();
    clock.advance(299s);
    EXPECT_FALSE(shouldVerify());
    clock.advance(1s);
    EXPECT_TRUE(shouldVerify());

    server.script("GET", fr::kOperationsReportPath, fr::operationsReport(Json{{"summary", {{"sales_total", 7}}}}));
    ASSERT_TRUE(remote(kMay1, kMay31, std::nullopt, 500).has_value());
    EXPECT_FALSE(shouldVerify());
    clock.advance(200s);
    stable(true); // a local write keeps the server's time
    clock.advance(99s);
    EXPECT_FALSE(shouldVerify());
    clock.advance(1s);
    EXPECT_TRUE(shouldVerify());
}

// The query of each kind of range, in order.
TEST_F(OperationsReportServiceTest, QueryStrings)
{
    server.script("GET", fr::kOperationsReportPath, fr::operationsReport(Json::object()));
    remote(std::nullopt, std::nullopt, QStringLiteral("all"), 2000);
    remote(kMay1, kMay31, std::nullopt, 500);
    remote(kMay1, std::nullopt, QStringLiteral("all"), 2000);
    remote(std::nullopt, std::nullopt, QStringLiteral("ALL"), 2000);
    remote(std::nullopt, kMay31, QStringLiteral("month"), 500);
    EXPECT_EQ(queries(), (std::vector<std::string>{"period=all&all=1&limit=2000&per_page=2000",
                                                   "start_date=2024-05-01&end_date=2024-05-31&limit=500&per_page=500",
                                                   "start_date=2024-05-01&limit=2000&per_page=2000",
                                                   "period=all&all=1&limit=2000&per_page=2000",
                                                   "end_date=2024-05-31&limit=500&per_page=500"}));
    const auto requests = server.requestsTo("GET", fr::kOperationsReportPath);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer srv-token");
    // The report of "ALL" is kept under its own letters.
    EXPECT_EQ(storedSource("operations_report_v5_ALL_all_all"), "remote");
}

// The server's report replaces the snapshot and reads back from it.
TEST_F(OperationsReportServiceTest, ServerReportStoredAsSnapshot)
{
    putSale("s1", 100);
    stable();
    server.script("GET", fr::kOperationsReportPath,
                  fr::operationsReport(Json{{"report_version", 5},
                                            {"summary", {{"sales_total", 900}, {"sales_count", 3}}},
                                            {"operations", {{{"uuid", "srv-1"}, {"type", "VENTE"}}}}}));
    const std::optional<OperationsReport> fetched = remote(kMay1, kMay31, std::nullopt, 500);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->source, "remote");
    EXPECT_EQ(fetched->summary.salesTotal, 900);
    EXPECT_EQ(storedSource(kMayKey), "remote");
    const OperationsReport served = stable();
    EXPECT_EQ(served.source, "stable_sqlite");
    EXPECT_EQ(served.reportVersion, 5);
    ASSERT_EQ(served.commercialOperations.size(), 1u);
    EXPECT_EQ(served.commercialOperations[0].uuid, "srv-1");
}

// `status` other than true, another HTTP status or no answer leave the
// snapshot as it was; a 200 that is not a JSON object fails the call.
TEST_F(OperationsReportServiceTest, UnusableAnswersChangeNothing)
{
    putSale("s1", 100);
    stable();
    const std::vector<std::string> before = texts("SELECT payload FROM trc_page_snapshots");
    const std::vector<Reply> replies = {
        fr::operationsReport(Json{{"summary", {{"sales_total", 1}}}}, false),
        Reply::json(200, Json{{"status", "true"}, {"data", Json::object()}}),
        Reply::json(500, Json{{"message", "panne"}}),
        Reply::closeWithoutAnswer(),
    };
    for (const Reply& reply : replies) {
        server.script("GET", fr::kOperationsReportPath, reply);
        EXPECT_FALSE(remote(kMay1, kMay31, std::nullopt, 500).has_value());
    }
    EXPECT_EQ(texts("SELECT payload FROM trc_page_snapshots"), before);
    EXPECT_EQ(storedSource(kMayKey), "local");

    server.script("GET", fr::kOperationsReportPath, Reply::text(200, "pas du json"));
    EXPECT_THROW(remote(kMay1, kMay31, std::nullopt, 500), std::exception);
    server.script("GET", fr::kOperationsReportPath, Reply::json(200, Json::array({1})));
    EXPECT_THROW(remote(kMay1, kMay31, std::nullopt, 500), std::exception);
    EXPECT_EQ(texts("SELECT payload FROM trc_page_snapshots"), before);
}

// Offline or as a guest: no request at all.
TEST_F(OperationsReportServiceTest, OfflineOrGuestSendsNothing)
{
    server.script("GET", fr::kOperationsReportPath, fr::operationsReport(Json::object()));
    setOffline();
    EXPECT_FALSE(remote(kMay1, kMay31, std::nullopt, 500).has_value());
    connectivity->change(true);
    setGuest();
    EXPECT_FALSE(remote(kMay1, kMay31, std::nullopt, 500).has_value());
    EXPECT_TRUE(queries().empty());
}

} // namespace
