#include "services/operations_report_row_probe.h"

#include "core/db/lean_movement_reader.h"
#include "services/operations_report_service.h"
#include "support/entity_store_fixture.h"
#include "support/time_zone_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unordered_set>

using testsupport::awaitTask;
using RawRow = LeanMovementReader::RawRow;

namespace {

const std::optional<QDate> kStart = QDate(2024, 3, 10);
const std::optional<QDate> kEnd = QDate(2024, 3, 12);

using MovementReader = std::function<std::optional<LocalMovementRow>(const RawRow&, const Json&)>;

// What the report keeps of a movement kind: the first row of each uuid
// (claimed before the date test), then those in range, by uuid and date.
std::vector<std::string> keptMovements(const std::vector<LocalMovementRow>& rows)
{
    std::unordered_set<std::string> claimed;
    std::vector<std::string> kept;
    for (const LocalMovementRow& row : rows) {
        if (!row.line.uuid.empty() && !claimed.insert(row.line.uuid).second)
            continue;
        if (row.inRange)
            kept.push_back(row.line.uuid + "@" + row.line.date + "#" + row.line.label);
    }
    return kept;
}

// Decodes the rows of `ids` the way the report does, in their order.
template <typename T>
std::vector<T> decode(const std::vector<std::int64_t>& ids,
                      const std::function<std::optional<T>(const RawRow&, const Json&)>& reduce)
{
    std::vector<T> out;
    for (const RawRow& row : awaitTask(LeanMovementReader::rawRows(LocalDatabase::instance(), ids))) {
        if (const std::optional<Json> payload = LeanMovementReader::visiblePayload(row, false)) {
            if (std::optional<T> value = reduce(row, *payload))
                out.push_back(std::move(*value));
        }
    }
    return out;
}

class RowProbeTest : public EntityStoreTest, public ::testing::WithParamInterface<const char*> {
public:
    static void put(const std::string& id, const char* resource, const std::string& payload,
                    std::optional<std::string> entityUuid = std::nullopt,
                    const std::string& createdAt = "2024-03-01T08:00:00")
    {
        putRow({.id = id, .resource = resource, .payload = payload, .entityUuid = std::move(entityUuid),
                .createdAt = createdAt});
    }

    // Every row id of the resources in reading order, and the ids the probe chooses.
    static std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> idsOf(
        const std::vector<const char*>& resources, const std::vector<std::string>& dateKeys,
        const std::vector<std::string>& uuidKeys)
    {
        std::vector<std::string> keys = dateKeys;
        keys.insert(keys.end(), uuidKeys.begin(), uuidKeys.end());
        std::vector<std::int64_t> all;
        std::vector<OperationsReportRowProbe::Facts> facts;
        for (const char* resource : resources) {
            const QString name = QString::fromLatin1(resource);
            const auto probes = awaitTask(OperationsReportRowProbe::readAll(LocalDatabase::instance(), name, keys));
            for (const std::int64_t id : awaitTask(LeanMovementReader::rowIds(LocalDatabase::instance(), name))) {
                all.push_back(id);
                const auto found = std::find_if(probes.begin(), probes.end(),
                                                [id](const OperationsReportRowProbe& p) { return p.rowId == id; });
                EXPECT_NE(found, probes.end());
                facts.push_back(OperationsReportRowProbe::factsOf(*found, dateKeys.size(),
                                                                  OperationsReportService::_rangeBounds(kStart, kEnd)));
            }
        }
        return {all, OperationsReportRowProbe::rowsToDecode(facts, !uuidKeys.empty())};
    }
};

// Decoding only the rows the probe chooses keeps exactly the rows that
// decoding all of them keeps, for sales and for movements whose uuid is
// claimed across resources before the date test; and it leaves rows out.
TEST_P(RowProbeTest, ChosenRowsKeepWhatDecodingEveryRowKeeps)
{
    testsupport::TimeZoneScope zone(GetParam());
    // Range edges to the second, offsets that cross midnight, undated,
    // unreadable and non-text dates, dates from the row's column only.
    const std::vector<std::pair<std::string, Json>> dates = {
        {"edge-start", "2024-03-10T00:00:00"},   {"before-start", "2024-03-09T23:59:59"},
        {"edge-end", "2024-03-12T23:59:59"},     {"after-end", "2024-03-13T00:00:00"},
        {"utc-late", "2024-03-09T23:30:00Z"},    {"utc-early", "2024-03-13T00:30:00+02:00"},
        {"far", "2023-06-01T12:00:00"},          {"unreadable", "bientot"},
        {"blank", ""},                           {"number", 20240311},
        {"date-only", "2024-03-11"},             {"far-date-only", "2024-01-11"},
    };
    for (const auto& [name, date] : dates) {
        put("sale-" + name, "sales",
            Json{{"numero", name}, {"date_facture", date}, {"total", 10}, {"statut", "VALIDEE"}}.dump());
        put("cash-" + name, "caisse_movements",
            Json{{"mouvement_uuid", "c-" + name}, {"date_mouvement", date}, {"type", "ENTREE"}, {"montant", 5}}.dump());
    }
    put("sale-created-only", "sales", R"({"numero":"col","total":3})", std::nullopt, "2024-03-11T09:00:00");
    put("sale-created-far", "sales", R"({"numero":"colfar","total":3})", std::nullopt, "2023-03-11T09:00:00");
    put("sale-payload-date", "sales", R"({"date_facture":null,"created_at":"2024-03-12T10:00:00","total":4})");
    put("sale-not-json", "sales", "{not json");
    put("sale-list", "sales", "[1,2]");
    put("sale-deleted", "sales", R"({"date_facture":"2024-03-11T10:00:00","deleted_at":"2024-03-11"})");

    // Uuids claimed before the date test, across the three resources: a row
    // out of range claims the uuid of a later row in range; a deleted one
    // claims nothing; a uuid given by the row's column or as a number counts too.
    put("dup-old", "caisse_movements", R"({"mouvement_uuid":"dup","date_mouvement":"2023-01-01T10:00:00","montant":1})");
    put("dup-new", "cash_movements", R"({"mouvement_uuid":"dup","date_mouvement":"2024-03-11T10:00:00","montant":2})");
    put("gone-old", "caisse_movements",
        R"({"mouvement_uuid":"gone","date_mouvement":"2023-01-01T10:00:00","deleted_at":"2023-02-01"})");
    put("gone-new", "caisse_mouvements", R"({"mouvement_uuid":"gone","date_mouvement":"2024-03-11T10:00:00"})");
    put("col-old", "caisse_movements", R"({"mouvement_uuid":"col","date_mouvement":"2023-01-01T10:00:00"})");
    put("col-new", "cash_movements", R"({"date_mouvement":"2024-03-11T11:00:00"})", "col");
    put("num-old", "caisse_movements", R"({"mouvement_uuid":42,"date_mouvement":"2023-01-01T10:00:00"})");
    put("num-new", "caisse_mouvements", R"({"mouvement_uuid":"42","date_mouvement":"2024-03-11T12:00:00"})");

    std::function<std::optional<LocalSaleRow>(const RawRow&, const Json&)> readSale =
        [](const RawRow& row, const Json& payload) {
            return OperationsReportService::_saleRow(row, payload, OperationsReportService::_rangeBounds(kStart, kEnd));
        };
    const auto [allSales, chosenSales] = idsOf({"sales"}, {"date_facture", "created_at"}, {});
    const auto saleIds = [](const std::vector<LocalSaleRow>& rows) {
        std::vector<std::string> ids;
        for (const LocalSaleRow& row : rows)
            ids.push_back(row.line.reference.value_or("") + "@" + row.dateText);
        return ids;
    };
    const std::vector<std::string> everySale = saleIds(decode(allSales, readSale));
    EXPECT_EQ(saleIds(decode(chosenSales, readSale)), everySale);
    EXPECT_LT(chosenSales.size(), allSales.size());
    EXPECT_GE(everySale.size(), 7u);

    const char* const cash[] = {"caisse_movements", "cash_movements", "caisse_mouvements"};
    MovementReader readCash = [](const RawRow& row, const Json& payload) {
        return OperationsReportService::_cashMovementRow(row, payload, OperationsReportService::_rangeBounds(kStart, kEnd));
    };
    const auto [allCash, chosenCash] =
        idsOf({cash[0], cash[1], cash[2]}, {"date_mouvement", "created_at"}, {"mouvement_uuid"});
    const std::vector<std::string> everyMovement = keptMovements(decode(allCash, readCash));
    EXPECT_EQ(keptMovements(decode(chosenCash, readCash)), everyMovement);
    EXPECT_LT(chosenCash.size(), allCash.size());
    // The claimed uuids: "dup" and "42" lost to older rows, "gone" and "col" did not.
    const auto has = [&everyMovement](const std::string& prefix) {
        return std::any_of(everyMovement.begin(), everyMovement.end(),
                           [&prefix](const std::string& kept) { return kept.rfind(prefix, 0) == 0; });
    };
    EXPECT_FALSE(has("dup@"));
    EXPECT_FALSE(has("42@"));
    EXPECT_TRUE(has("gone@"));
    EXPECT_FALSE(has("col@"));
}

INSTANTIATE_TEST_SUITE_P(Zones, RowProbeTest, ::testing::Values("UTC", "Africa/Kinshasa", "America/New_York"));

// A row the probe cannot read may turn out to share a uuid with any earlier
// row: every row of the kind is decoded then. Sales claim nothing, so only
// that row is added.
TEST(OperationsReportRowProbe, UnknownRowDecodesEverythingWhenUuidsAreClaimed)
{
    using Facts = OperationsReportRowProbe::Facts;
    const std::vector<Facts> rows = {
        {1, true, "2023-01-01T10:00:00", "a", false},
        {2, true, "2024-03-11T10:00:00", "b", true},
        {3, false, "", "", true},
        {4, true, "2023-01-01T10:00:00", "b", false},
    };
    EXPECT_EQ(OperationsReportRowProbe::rowsToDecode(rows, true), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(OperationsReportRowProbe::rowsToDecode(rows, false), (std::vector<std::int64_t>{2, 3}));
    const std::vector<Facts> known = {rows[0], rows[1], rows[3]};
    EXPECT_EQ(OperationsReportRowProbe::rowsToDecode(known, true), (std::vector<std::int64_t>{2, 4}));

    // The date test is the report's own: an open range keeps every date.
    OperationsReportRowProbe probe{7, R"(["2023-01-01T10:00:00", "u-7"])", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_FALSE(OperationsReportRowProbe::factsOf(probe, 1, OperationsReportService::_rangeBounds(kStart, kEnd))
                     .mayBeInRange);
    const Facts open = OperationsReportRowProbe::factsOf(probe, 1, {});
    EXPECT_TRUE(open.known && open.mayBeInRange);
    EXPECT_EQ(open.uuid, "u-7");
}

} // namespace
