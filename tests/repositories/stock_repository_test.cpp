/*
 * Checks how stock movements are accepted, refused, recognised as duplicates and queued. Most
 * cases go through createMovement on a local database, then compare the returned JSON with the
 * stored rows, the queue, the logged events and the number of sync runs scheduled. A duplicate is
 * sought by movement uuid and by a business key made of product, direction, quantity and second,
 * so the payloads vary one of these at a time to show which guard answered. The key tests call the
 * static helpers directly and need no database.
 */
#include "repositories/stock_repository.h"

#include "repository_fixture.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using testsupport::awaitTask;
using testsupport::loggedEventsNamed;

namespace {

constexpr const char* kProduct = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A second product, used to tell a stored row's data from that of the payload being sent.
constexpr const char* kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class StockRepositoryTest : public RepositoryTest {
public:
    // The date is usually given without an offset and is then read in local time. The sale uuid
    // matters too: it keeps two sales of the same product, quantity and second apart.
    static Json sale(const std::string& uuid, double quantity, const std::string& date, const std::string& saleUuid)
    {
        return {{"mouvement_uuid", uuid}, {"type", "VENTE"},         {"quantite", quantity},
                {"produit_uuid", kProduct}, {"date_mouvement", date}, {"sale_uuid", saleUuid}};
    }

    // The payload is taken by value, so what createMovement adds to it does not reach the caller.
    // Tests read the completed payload from the result instead.
    static Json create(Json payload, bool requestSync = true)
    {
        return awaitTask(StockRepository::instance().createMovement(payload, requestSync));
    }

    // Returns the text of the exception, which is the refusal code. "written" equals none of the
    // codes, so a movement accepted by mistake fails the comparison.
    static std::string refusalOf(Json payload)
    {
        try {
            awaitTask(StockRepository::instance().createMovement(payload, true));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "written";
    }

    static qint64 movements() { return countWhere("local_entities", "resource", "stock_movements"); }
};

// Refusals leave nothing behind; the quantity is read from `quantite` only and
// must be above 0 unless the movement is an adjustment.
TEST_F(StockRepositoryTest, RefusalsWriteNothing)
{
    // The quantities fail in turn for being zero, negative, not a number, or under the wrong key.
    // An adjustment may be zero but not negative, hence the -2. The last case has a valid
    // quantity, so only the absent product can refuse it.
    const struct {
        Json payload;
        const char* code;
    } cases[] = {
        {{{"type", "ENTREE"}, {"quantite", 0}, {"produit_uuid", kProduct}}, "STOCK_MOVEMENT_BLOCKED_INVALID_QUANTITY"},
        {{{"type", "ENTREE"}, {"quantite", -1}, {"produit_uuid", kProduct}}, "STOCK_MOVEMENT_BLOCKED_INVALID_QUANTITY"},
        {{{"type", "VENTE"}, {"quantite", "abc"}, {"produit_uuid", kProduct}}, "STOCK_MOVEMENT_BLOCKED_INVALID_QUANTITY"},
        {{{"type", "VENTE"}, {"quantity", 3}, {"produit_uuid", kProduct}}, "STOCK_MOVEMENT_BLOCKED_INVALID_QUANTITY"},
        {{{"type", "AJUSTEMENT"}, {"quantite", -2}, {"produit_uuid", kProduct}}, "STOCK_MOVEMENT_BLOCKED_INVALID_QUANTITY"},
        {{{"type", "VENTE"}, {"quantite", 1}}, "STOCK_MOVEMENT_BLOCKED_NO_PRODUCT_UUID"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalOf(c.payload), c.code) << c.payload.dump();
        // The refusal code is also the name of the event logged.
        EXPECT_FALSE(loggedEventsNamed(c.code).empty());
    }
    EXPECT_EQ(movements(), 0);
    EXPECT_EQ(count("sync_queue"), 0);
}

// One write: the row, one "stock_movement" queue entry, one acknowledgement;
// without a uuid the movement is named by its local id.
TEST_F(StockRepositoryTest, WritesRowQueueEntryAndAck)
{
    // The product is given under `product_uuid` alone, and the stored payload must then carry it
    // under all four keys checked below.
    const Json result = create({{"type", "ENTREE"}, {"quantite", 4}, {"product_uuid", std::string(kProduct)}});
    const std::string localId = result.at("local_id");
    EXPECT_EQ(result.at("mouvement_uuid"), localId);
    EXPECT_EQ(result.at("payload").at("entity_uuid"), localId);
    EXPECT_EQ(result.at("product_uuid_resolved"), kProduct);
    EXPECT_EQ(result.at("skipped"), false);
    // A normal write omits the key altogether instead of setting it to false, so readers must test
    // for its presence.
    EXPECT_FALSE(result.contains("duplicate_blocked"));
    for (const char* key : {"product_uuid_resolved", "produit_uuid_resolved", "produit_uuid", "product_uuid"})
        EXPECT_EQ(result.at("payload").at(key), kProduct);
    EXPECT_EQ(result.at("payload").at("pending"), true);
    EXPECT_EQ(movements(), 1);
    EXPECT_EQ(countWhere("sync_queue", "type", "stock_movement"), 1);
    EXPECT_EQ(countWhere("sync_ack", "type", "stock_movement"), 1);
    // The fixture starts online and create() asks for a sync by default, which together give one
    // scheduled run.
    EXPECT_EQ(scheduled, 1);
    EXPECT_EQ(loggedEventsNamed("LOCAL_STOCK_MOVEMENT_CREATED_PENDING_SYNC").size(), 1u);
}

// The same uuid twice is one movement; a stored copy with blanks around its
// uuid is found too.
TEST_F(StockRepositoryTest, SameUuidIsBlocked)
{
    create(sale("pos:sale:s1:produit:p", 2, "2026-03-05T10:00:00", "s1"));
    // Put in directly, so it adds a row but no queue entry. The blanks are in the payload's uuid
    // only, not in the column.
    putRow({"row-2", "stock_movements",
            Json{{"mouvement_uuid", " m-spaced "}, {"quantite", 1}, {"produit_uuid", kOther}}.dump(), "synced",
            std::string("m-spaced")});
    // An hour later than the first, so the business key differs and only the uuid can block it.
    const Json again = create(sale("pos:sale:s1:produit:p", 2, "2026-03-05T11:00:00", "s1"));
    EXPECT_EQ(again.at("duplicate_blocked"), true);
    EXPECT_FALSE(again.contains("business_duplicate_blocked"));
    // Quantity, date and product all differ from row-2, yet the answer describes the stored row,
    // including its product kOther.
    const Json spaced = create(sale("m-spaced", 9, "2026-03-06T10:00:00", "s9"));
    EXPECT_EQ(spaced.at("local_id"), "row-2");
    EXPECT_EQ(spaced.at("product_uuid_resolved"), kOther);
    // The first sale and row-2 make two rows; only the first sale was queued.
    EXPECT_EQ(movements(), 2);
    EXPECT_EQ(count("sync_queue"), 1);
    EXPECT_EQ(loggedEventsNamed("STOCK_MOVEMENT_DUPLICATE_BLOCKED").size(), 2u);
}

// Same product, direction, quantity and second is one business event, whatever
// the form of the stored copy (quantity as text, time with an offset); two
// different sales in one second stay two movements.
TEST_F(StockRepositoryTest, BusinessDuplicates)
{
    // Both copies reduce to the same key. "sortie" and "VENTE" are both SORTIE, "2" and 2.0000001
    // both become 2.000000 at six decimals, and 14:07:09.500Z and 15:07:09+01:00 are both second
    // 14:07:09Z.
    putRow({"server-copy", "stock_movements",
            Json{{"mouvement_uuid", "srv-1"}, {"type", "sortie"}, {"quantite", "2"}, {"product_uuid", kProduct},
                 {"date_mouvement", "2026-03-05T14:07:09.500Z"}}
                .dump(),
            "synced", std::string("srv-1")});
    const Json echo = create({{"mouvement_uuid", "m-local"}, {"type", "VENTE"}, {"quantite", 2.0000001},
                              {"produit_uuid", kProduct}, {"date_mouvement", "2026-03-05T15:07:09+01:00"}});
    EXPECT_EQ(echo.at("business_duplicate_blocked"), true);
    // The caller gets the uuid of the movement already stored, not the "m-local" it sent.
    EXPECT_EQ(echo.at("mouvement_uuid"), "srv-1");
    EXPECT_EQ(echo.at("local_id"), "server-copy");
    EXPECT_EQ(loggedEventsNamed("STOCK_MOVEMENT_BUSINESS_DUPLICATE_BLOCKED").size(), 1u);

    // These two agree in product, quantity and second, and only the sale uuid tells them apart.
    create(sale("pos:sale:a:produit:p", 1, "2026-03-05T16:00:00", "sale-a"));
    const Json second = create(sale("pos:sale:b:produit:p", 1, "2026-03-05T16:00:00", "sale-b"));
    EXPECT_FALSE(second.contains("duplicate_blocked"));
    // The same sale re-sent under another uuid is still a duplicate.
    const Json resent = create(sale("pos:sale:b2:produit:p", 1, "2026-03-05T16:00:00", "sale-b"));
    EXPECT_EQ(resent.at("business_duplicate_blocked"), true);
    // The server copy, sale-a and sale-b; the echo and the re-sent sale added nothing.
    EXPECT_EQ(movements(), 3);
}

// The look-up indexes are made at opening; a file that lost them while open
// (a restored copy) still has its duplicates found, by uuid and by business
// event, and gets the indexes back.
TEST_F(StockRepositoryTest, GuardsStillHoldWhenTheLookupIndexesWereLost)
{
    // Counts by name in the schema table, so an index that was dropped lowers the result.
    const auto lookupIndexes = [] {
        return integer(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                                      "('idx_stock_movements_uuid_key', 'idx_caisse_movements_uuid_key', "
                                      "'idx_stock_movements_business_key')"));
    };
    EXPECT_EQ(lookupIndexes(), 3);
    create(sale("pos:sale:s1:produit:p", 2, "2026-03-05T10:00:00", "s1"));
    for (const char* index : {"idx_stock_movements_uuid_key", "idx_caisse_movements_uuid_key",
                              "idx_stock_movements_business_key"})
        exec(QStringLiteral("DROP INDEX %1").arg(QLatin1String(index)));
    // The time differs, so this hit comes from the uuid. The next call has a new uuid but the
    // first sale's second, so it comes from the business key.
    EXPECT_EQ(create(sale("pos:sale:s1:produit:p", 2, "2026-03-05T11:00:00", "s1")).at("duplicate_blocked"), true);
    EXPECT_EQ(create(sale("pos:sale:s1b:produit:p", 2, "2026-03-05T10:00:00", "s1")).at("business_duplicate_blocked"),
              true);
    EXPECT_EQ(movements(), 1);
    // The three indexes are back after calls that were themselves blocked, so no new movement is
    // needed to restore them.
    EXPECT_EQ(lookupIndexes(), 3);
}

// A counted zero is recorded; an entry of zero is not.
TEST_F(StockRepositoryTest, AdjustmentToZeroIsAMovement)
{
    // A zero quantity passes here because of the type; the same zero as an ENTREE is refused
    // below.
    const Json zero = create({{"type", "AJUSTEMENT"}, {"quantite", 0}, {"nouvelle_quantite", 0},
                              {"produit_uuid", kProduct}, {"date_mouvement", "2026-03-05T10:00:00"}});
    EXPECT_EQ(zero.at("payload").at("quantite"), 0);
    EXPECT_EQ(refusalOf({{"type", "ENTREE"}, {"quantite", 0}, {"produit_uuid", kProduct}}),
              "STOCK_MOVEMENT_BLOCKED_INVALID_QUANTITY");
    EXPECT_EQ(movements(), 1);
}

// Covers the date reader and both forms of the business key. In the form without a second, an
// absent stock after counts as 0.000000 and an absent motif leaves the last part empty.
TEST(StockRepositoryKeys, BusinessSecondIsReadInLocalTime)
{
    // The time zone belongs to the whole process, so it is kept here and put back for the tests
    // that follow.
    const QByteArray previous = qgetenv("TZ");
    // The sign is reversed in POSIX zone strings: "UTC-1" is one hour ahead of UTC, so 15:07:09
    // local time is 14:07:09Z.
    qputenv("TZ", "UTC-1");
    // Makes the C library read TZ again; changing the variable alone may not move its local time.
    tzset();
    EXPECT_EQ(StockRepository::_dateSecondFromRaw("2026-03-05T15:07:09.123456"), "2026-03-05T14:07:09Z");
    // A time that already names its zone is not shifted.
    EXPECT_EQ(StockRepository::_dateSecondFromRaw("2026-03-05T15:07:09Z"), "2026-03-05T15:07:09Z");
    // A null or unreadable date gives empty text, not an exception.
    EXPECT_EQ(StockRepository::_dateSecondFromRaw(Json()), "");
    EXPECT_EQ(StockRepository::_dateSecondFromRaw("hier"), "");
    const Json payload = {{"type", "VENTE"}, {"quantite", 2}, {"produit_uuid", std::string(kProduct)},
                          {"date_mouvement", "2026-03-05T15:07:09.123456"}};
    EXPECT_EQ(StockRepository::_movementBusinessKeyFromPayload(payload),
              std::string(kProduct) + "|SORTIE|2.000000|2026-03-05T14:07:09Z");
    if (previous.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    tzset();
    // Without a second: stock before>after, reference and motif.
    EXPECT_EQ(StockRepository::_movementBusinessKeyFromPayload({{"type", "ENTREE"},
                                                                {"quantite", "1.5"},
                                                                {"produit_uuid", std::string(kProduct)},
                                                                {"stock_avant", 3},
                                                                {"reference", " REF-1 "}}),
              std::string(kProduct) + "|ENTREE|1.500000|3.000000>0.000000|ref-1|");
    EXPECT_EQ(StockRepository::_movementBusinessKeyFromPayload({{"quantite", 1}, {"produit_uuid", "abc"}}), "");
}

// Case and outer blanks do not count. Null, empty text and words such as "transfert" fall to
// SORTIE, so a movement without a type counts as stock going out. "ajust_entree" is an ENTREE
// although it begins like an adjustment.
TEST(StockRepositoryKeys, ImpactTypes)
{
    const std::pair<Json, const char*> cases[] = {
        {Json(), "SORTIE"},          {"", "SORTIE"},           {"transfert", "SORTIE"}, {"VENTE", "SORTIE"},
        {" Entree ", "ENTREE"},      {"ENCAISSEMENT", "ENTREE"}, {"in", "ENTREE"},       {"Ajustement", "AJUSTEMENT"},
        {"adjust", "AJUSTEMENT"},    {"ajust_entree", "ENTREE"},
    };
    for (const auto& [type, expected] : cases)
        EXPECT_EQ(StockRepository::_normalizeMovementImpactType(type), expected) << type.dump();
}

// In the demo the movement stays on the device: marks, no queue entry, no sync.
TEST_F(StockRepositoryTest, DemoMovementStaysLocal)
{
    setDemoMode(true);
    // A sync is asked for and the fixture is online, so the demo mode alone accounts for the empty
    // queue and the zero runs.
    const Json result = create(sale("m-demo", 1, "2026-03-05T10:00:00", "s1"), true);
    const Json& payload = result.at("payload");
    EXPECT_EQ(payload.at("is_demo"), true);
    EXPECT_EQ(payload.at("sync_status"), "sandbox_only");
    EXPECT_EQ(payload.at("data_mode"), "demonstration");
    EXPECT_EQ(payload.at("sandbox_activity_label"), "Demonstration");
    EXPECT_EQ(payload.at("pending"), false);
    // The row's own status column must agree with the mark in the payload.
    EXPECT_EQ(storedRow(result.at("local_id")).at("sync_status"), "sandbox_only");
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(scheduled, 0);
}

// Offline or as a guest the movement is queued without a sync request.
TEST_F(StockRepositoryTest, NoSyncRequestOfflineOrAsGuest)
{
    connectivity->change(false);
    create(sale("m-1", 1, "2026-03-05T10:00:00", "s1"));
    connectivity->change(true);
    // Back online, so being a guest is now what holds the request back.
    SessionManager::setGuest(true);
    create(sale("m-2", 1, "2026-03-05T11:00:00", "s2"));
    create(sale("m-3", 1, "2026-03-05T12:00:00", "s3"), false);
    // Guest mode is static session state that the fixture's TearDown does not reset, so it is
    // switched off before the checks.
    SessionManager::setGuest(false);
    EXPECT_EQ(scheduled, 0);
    // Being offline, a guest or asking for no sync holds back only the run; each movement still
    // waits in the queue.
    EXPECT_EQ(count("sync_queue"), 3);
}

// A failed combined write still leaves the row and its queue entry.
TEST_F(StockRepositoryTest, FallbackWritesRowAndQueueEntry)
{
    // Makes the first, combined write abort on its queue insert, which leads to the separate
    // writes.
    failCombinedWrites();
    const Json result = create(sale("m-fallback", 1, "2026-03-05T10:00:00", "s1"));
    const Json logged = testsupport::lastLoggedEvent("FALLBACK_INSERT_USED");
    // Stops here if the fallback was not logged, since reading keys from a null value would throw.
    ASSERT_FALSE(logged.is_null());
    EXPECT_EQ(logged.at("resource"), "stock_movements");
    EXPECT_EQ(logged.at("mouvement_uuid"), "m-fallback");
    EXPECT_EQ(storedRow(result.at("local_id")).at("sync_status"), "pending");
    // Exactly one entry: the aborted write left none behind and the fallback added its own.
    EXPECT_EQ(countWhere("sync_queue", "local_id", result.at("local_id")), 1);
}

} // namespace
