/*
 * Tests two repair passes over the stock and cash movements in local_entities: one corrects a
 * movement's product references, the other settles its own UUID and deletes those that cannot have
 * one. A test stores products and movements, runs a pass, then reads back the rows and the logged
 * events. Whether a row was written is told from its updated_at, which stays at kStamp until a
 * pass touches it. The first fixture covers the product references, the second the movement UUIDs,
 * and one test runs both passes in sequence to compare two ways of finding the rows.
 */
#include "core/db/local_repairs.h"

#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEvents;

constexpr const char* kU1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kU2 = "22222222-2222-4222-8222-222222222222";
// Has the form of a valid UUID but belongs to no stored product, except in the test about two
// products with one code, which gives it to the later one.
constexpr const char* kUnknown = "33333333-3333-4333-8333-333333333333";
// A well-formed UUID that no product in these tests carries. Used as a resolved reference, it
// sends a movement past the check for a stored product and on to the search for a replacement.
constexpr const char* kMissing = "99999999-9999-4999-8999-999999999999";
// The updated_at of rows as the tests put them. A pass that rewrites a row gives it another time,
// so comparing with this value detects a write even if the payload came out the same.
constexpr const char* kStamp = "2024-01-01T00:00:00.000Z";

// Helpers shared by both fixtures. The two passes log under different id keys, movement_id and
// row_id, so the event filter takes the key as an argument.
class MovementRowsTest : public EntityStoreTest {
public:
    // Without an entityUuid the row has no UUID of its own, which matters to the enforcement pass:
    // it uses that column when the payload names no movement UUID.
    static void movement(const std::string& id, const Json& payload, std::optional<std::string> entityUuid = {},
                         const std::string& resource = "stock_movements")
    {
        putRow({.id = id, .resource = resource, .payload = payload.dump(), .entityUuid = std::move(entityUuid)});
    }

    // Works only for a row that still exists and whose payload decodes. Tests for deleted rows
    // check storedRow for null instead.
    static Json payloadOf(const std::string& id) { return Json::parse(storedRow(id).at("payload").get<std::string>()); }
    static bool written(const std::string& id) { return storedRow(id).at("updated_at") != kStamp; }

    // The events logged about one row, in order, each without its time keys.
    static std::vector<Json> eventsAbout(const char* idKey, const std::string& id)
    {
        // Events without the id key belong to something else and are skipped. The two time keys
        // differ from run to run, so they are removed to let a test compare a whole event with a
        // literal.
        std::vector<Json> found;
        for (Json event : loggedEvents()) {
            if (!event.contains(idKey) || event.at(idKey) != id)
                continue;
            event.erase("timestamp");
            event.erase("logged_at");
            found.push_back(std::move(event));
        }
        return found;
    }
};

// Stores two products before each test, so a movement can be matched by UUID, server id, code or
// name. The products differ in resource name and in the key that holds the code, which makes both
// spellings part of what is tested.
class MovementReferenceRepair : public MovementRowsTest {
public:
    void SetUp() override
    {
        // The base setup comes first because it prepares the store that putRow writes to.
        MovementRowsTest::SetUp();
        putRow({.id = "p1", .resource = "products", .payload = R"({"nom":"Cafe moulu","code":"CAFE-01"})",
                .entityUuid = kU1, .serverId = "42"});
        // The UUID is stored with surrounding blanks and a capital A on purpose. A movement
        // matched to this product must receive the trimmed, lower-case form in kU2Stored, not the
        // text of the column.
        putRow({.id = "p2", .resource = "produits", .payload = R"({"nom":"Sucre","produit_code":"SUC"})",
                .entityUuid = " 22222222-2222-4222-8222-22222222222A ", .serverId = "7"});
    }

    static void repair() { awaitTask(repairs().repairCorruptedStockMovementProductUuids()); }

    // Keeps the order in which the events were logged and keeps repeats, so a test can also check
    // that exactly one event came out.
    static std::vector<std::string> codesAbout(const std::string& id)
    {
        std::vector<std::string> codes;
        for (const Json& event : eventsAbout("movement_id", id))
            codes.push_back(event.at("event"));
        return codes;
    }
};

// The normalized form of the UUID stored for p2, and the value expected in a repaired movement.
constexpr const char* kU2Stored = "22222222-2222-4222-8222-22222222222a";

// The key order counts, because payloads are compared as dumped text. It is the order that results
// when the pass updates the first two keys in place and appends product_uuid.
Json allThree(const std::string& uuid)
{
    return {{"product_uuid_resolved", uuid}, {"produit_uuid", uuid}, {"product_uuid", uuid}};
}

// Each movement meets the first rule that matches it; `after` null means the row is left as it was.
TEST_F(MovementReferenceRepair, EachRuleOnItsMovement)
{
    // rule names the case in a failure message. An empty event means that nothing may be logged
    // for the movement, which is a check of its own and not a value left out.
    struct Case {
        const char* rule;
        Json before;
        Json after;
        const char* event;
    };
    const Json unchanged = nullptr;
    // Cut to 35 characters, one short of a UUID, so it cannot count as the movement's own valid
    // product. The repair then has to move on to the later rules.
    const std::string tooShort = std::string(kU1).substr(0, 35);
    // The letters follow the order of precedence. A: a well-formed produit_uuid that differs from
    // the resolved one is copied to all three keys. B: a reference equal to the movement's own
    // UUID is removed in its three spellings. C: a reference to a stored product stays. D: an
    // unknown reference is replaced through server id, code or name. E: without a resolved
    // reference, one is looked up. For example, produit_id 42 under rule D finds p1, so kMissing
    // becomes kU1 and the two other keys are added.
    const std::vector<Case> cases = {
        {"A: own valid product wins", {{"product_uuid_resolved", kU2Stored}, {"produit_uuid", kU1}}, allThree(kU1),
         "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED"},
        {"A: own product taken even when unknown",
         {{"product_uuid_resolved", kU1}, {"produit_uuid", " 33333333-3333-4333-8333-33333333333F "}},
         allThree("33333333-3333-4333-8333-33333333333f"), "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED"},
        {"B: resolved to the movement itself",
         {{"mouvement_uuid", "M-1"}, {"product_uuid_resolved", "m-1"}, {"produit_uuid_resolved", "x"},
          {"productUuidResolved", "y"}, {"produit_uuid", tooShort}},
         {{"mouvement_uuid", "M-1"}, {"produit_uuid", tooShort}}, ""},
        {"B: resolved to the movement's entity UUID", {{"entityUuid", "e-1"}, {"productUuidResolved", "E-1"}},
         {{"entityUuid", "e-1"}}, ""},
        {"C: resolved to a stored product", {{"product_uuid_resolved", kU1}}, unchanged, ""},
        {"C: in another letter case", {{"product_uuid_resolved", " 11111111-1111-4111-8111-111111111111 "}},
         unchanged, ""},
        {"D: by server id", {{"product_uuid_resolved", kMissing}, {"produit_id", 42}},
         {{"product_uuid_resolved", kU1}, {"produit_id", 42}, {"produit_uuid", kU1}, {"product_uuid", kU1}},
         "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED_HEURISTIC"},
        {"D: invalid own product, by the embedded server id",
         {{"product_uuid_resolved", kMissing}, {"produit_uuid", tooShort}, {"produit", {{"id", "7"}}}},
         {{"product_uuid_resolved", kU2Stored}, {"produit_uuid", kU2Stored}, {"produit", {{"id", "7"}}},
          {"product_uuid", kU2Stored}},
         "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED_HEURISTIC"},
        {"D: embedded code in another case", {{"product_uuid_resolved", kMissing}, {"produit", {{"code", " cafe-01"}}}},
         {{"product_uuid_resolved", kU1}, {"produit", {{"code", " cafe-01"}}}, {"produit_uuid", kU1},
          {"product_uuid", kU1}},
         "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED_HEURISTIC"},
        {"D: reference is a code in another case", {{"product_uuid_resolved", kMissing}, {"reference", "suc"}},
         {{"product_uuid_resolved", kU2Stored}, {"reference", "suc"}, {"produit_uuid", kU2Stored},
          {"product_uuid", kU2Stored}},
         "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED_HEURISTIC"},
        {"D: reason is a name in the same case", {{"product_uuid_resolved", kMissing}, {"motif", "Sucre "}},
         {{"product_uuid_resolved", kU2Stored}, {"motif", "Sucre "}, {"produit_uuid", kU2Stored},
          {"product_uuid", kU2Stored}},
         "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED_HEURISTIC"},
        {"D: a name in another case finds nothing",
         {{"product_uuid_resolved", kMissing}, {"motif", "sucre"}, {"produit_uuid", kMissing}},
         {{"motif", "sucre"}, {"produit_uuid", kMissing}}, "CORRUPTED_MOVEMENT_PRESERVED_ORPHAN"},
        {"D: a plain embedded product names no server id; the movement texts still count",
         {{"product_uuid_resolved", kMissing}, {"produit", 42}, {"reference", "SUC"}},
         {{"product_uuid_resolved", kU2Stored}, {"produit", 42}, {"reference", "SUC"}, {"produit_uuid", kU2Stored},
          {"product_uuid", kU2Stored}},
         "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED_HEURISTIC"},
        {"E: by server id, product_uuid kept", {{"product_id", "7"}, {"product_uuid", "old"}},
         {{"product_id", "7"}, {"product_uuid", "old"}, {"product_uuid_resolved", kU2Stored},
          {"produit_uuid", kU2Stored}},
         "CORRUPTED_MOVEMENT_FIXED_RESOLVED"},
        {"E: the server id beats the own product UUID", {{"produit_uuid", kU1}, {"produit_id", 7}},
         {{"produit_uuid", kU2Stored}, {"produit_id", 7}, {"product_uuid_resolved", kU2Stored}},
         "CORRUPTED_MOVEMENT_FIXED_RESOLVED"},
        {"E: by the exact product name", {{"produit", {{"nom", "Cafe moulu"}}}},
         {{"produit", {{"nom", "Cafe moulu"}}}, {"product_uuid_resolved", kU1}, {"produit_uuid", kU1}},
         "CORRUPTED_MOVEMENT_FIXED_RESOLVED"},
        {"E: a name in another case finds nothing", {{"produit_nom", "cafe moulu"}, {"produit_id", 5}}, unchanged,
         "CORRUPTED_MOVEMENT_PRESERVED_UNRESOLVABLE"},
        {"E: a plain embedded product stops the row", {{"produit", 42}}, unchanged, ""},
    };
    // The row id is the position in the table above. Putting a new case in the middle shifts the
    // ids that the checks at the end of this test use.
    for (std::size_t i = 0; i < cases.size(); ++i)
        movement("m" + std::to_string(i), cases[i].before);

    repair();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string id = "m" + std::to_string(i);
        if (c.after.is_null()) {
            EXPECT_FALSE(written(id)) << c.rule;
            // Comparing the dumps and not the values also catches a change in key order, which
            // would alter the stored text although the content is equal.
            EXPECT_EQ(payloadOf(id).dump(), c.before.dump()) << c.rule;
        } else {
            EXPECT_TRUE(written(id)) << c.rule;
            EXPECT_EQ(payloadOf(id).dump(), c.after.dump()) << c.rule;
        }
        const auto codes = codesAbout(id);
        // The whole list is compared, so a movement that matched two rules, or logged twice, fails
        // here as well.
        EXPECT_EQ(codes, *c.event == 0 ? std::vector<std::string>{} : std::vector<std::string>{c.event}) << c.rule;
    }

    // m0 is the first case of rule A. The event gives both the old and the new reference, so the
    // log alone is enough to trace the change back.
    EXPECT_EQ(eventsAbout("movement_id", "m0").at(0),
              Json({{"event", "CORRUPTED_MOVEMENT_PRODUCT_UUID_REPAIRED"},
                    {"movement_id", "m0"},
                    {"old_resolved_uuid", kU2Stored},
                    {"new_resolved_uuid", kU1}}));
    // m6 is the first case of rule D, found through server id 42. Here the event names the new
    // value recovered_uuid, unlike the new_resolved_uuid of rule A.
    EXPECT_EQ(eventsAbout("movement_id", "m6").at(0).at("recovered_uuid"), kU1);
    EXPECT_EQ(eventsAbout("movement_id", "m6").at(0).at("old_resolved_uuid"), kMissing);
    // m11 is the movement whose reason is a product name in the wrong case. Its own produit_uuid
    // is valid but unknown, so the payload keeps it and the event reports it, while the resolved
    // key is removed.
    EXPECT_EQ(eventsAbout("movement_id", "m11").at(0).at("unknown_product_uuid"), kMissing);
    EXPECT_EQ(eventsAbout("movement_id", "m13").at(0).at("resolved_uuid"), kU2Stored);
    // m16 could not be resolved at all, so its event carries the complete payload as it was
    // stored.
    EXPECT_EQ(eventsAbout("movement_id", "m16").at(0).at("payload"), cases[16].before);
}

// An ordinary cash movement names no product: it is kept as it is and nothing
// is reported. One that names a product the device cannot find is kept and
// reported on every run.
TEST_F(MovementReferenceRepair, UnresolvableCashMovementIsPreservedAndLogged)
{
    // The empty produit_uuid matters: a key that is present but blank must not count as naming a
    // product, or ordinary cash movements would fill the log.
    const Json cash = {{"mouvement_uuid", "c-1"}, {"montant", "500.00"}, {"type", "ENTREE"}, {"produit_uuid", ""}};
    movement("c1", cash, "c-1", "caisse_movements");
    // Differs from the one above in that it gives a product name, and no stored product is called
    // Inconnu.
    const Json named = {{"mouvement_uuid", "c-2"}, {"montant", "500.00"}, {"type", "ENTREE"}, {"produit_nom", "Inconnu"}};
    movement("c2", named, "c-2", "caisse_movements");

    repair();
    repair();

    EXPECT_FALSE(written("c1"));
    EXPECT_EQ(payloadOf("c1"), cash);
    EXPECT_TRUE(eventsAbout("movement_id", "c1").empty());
    EXPECT_FALSE(written("c2"));
    EXPECT_EQ(payloadOf("c2"), named);
    const auto events = eventsAbout("movement_id", "c2");
    // Two runs, one event each. The row is not marked as handled, so it is looked at and reported
    // again for as long as its product cannot be found.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].at("event"), "CORRUPTED_MOVEMENT_PRESERVED_UNRESOLVABLE");
    EXPECT_EQ(events[0].at("payload"), named);
}

// Without any product on the device there is nothing to check against.
TEST_F(MovementReferenceRepair, NoProductNoWork)
{
    // Removes the two products from SetUp. With p1 still there, produit_id 42 would resolve to it;
    // without it, the unknown reference must not be taken for damage and cleared.
    exec("DELETE FROM local_entities");
    movement("m1", {{"product_uuid_resolved", kMissing}, {"produit_id", 42}});

    repair();

    EXPECT_FALSE(written("m1"));
    EXPECT_TRUE(loggedEvents().empty());
}

// Of two products with one code, the one read later is found; a payload that
// does not decode is neither written nor reported.
TEST_F(MovementReferenceRepair, LaterProductWinsACodeAndBadPayloadsAreLeft)
{
    // Its code equals that of p1 apart from letter case, and codes are compared without regard to
    // case. The products are put in the order p1, p2, p3, so p3 replaces p1 under that code and
    // the movement gets kUnknown, not kU1.
    putRow({.id = "p3", .resource = "product", .payload = R"({"code":"cafe-01"})", .entityUuid = kUnknown});
    movement("m1", {{"product_uuid_resolved", kMissing}, {"reference", "CAFE-01"}});
    putRow({.id = "m2", .resource = "stock_movements", .payload = "{oops"});

    repair();

    EXPECT_EQ(payloadOf("m1").at("product_uuid_resolved"), kUnknown);
    EXPECT_FALSE(written("m2"));
    EXPECT_TRUE(eventsAbout("movement_id", "m2").empty());
}

// Both movement passes find their rows from the facts and decode only those:
// on the same rows they write, delete and report what the full pass over every
// payload does, a second run included (the facts follow the first run's writes).
TEST_F(MovementReferenceRepair, FactsFindTheSameRowsAsTheFullPass)
{
    // The same product UUID with blanks around it. It checks that both ways of finding rows agree
    // on a reference that equals the product's UUID only after trimming.
    const std::string spacedU1 = std::string(" ") + kU1 + " ";
    // Stores the same rows for both halves of the comparison. They mix settled movements such as
    // s1 and s9 with ones to repair, to delete or to report, and with a payload that does not
    // decode, so that the two ways of finding rows have many chances to disagree.
    const auto putMovements = [&] {
        movement("s1", {{"mouvement_uuid", "s-1"}, {"produit_uuid", kU1}, {"product_uuid_resolved", kU1}}, "s-1");
        movement("s2", {{"mouvement_uuid", "s-2"}, {"product_uuid_resolved", kMissing}, {"produit_id", 42}}, "s-2");
        movement("s3", {{"mouvement_uuid", "legacy-3"}, {"produit_uuid", kU1}}, "legacy-3");
        movement("s4", {{"quantite", 1}, {"produit_uuid", kU1}});
        movement("s5", {{"mouvement_uuid", "s-5"}, {"produit_uuid", kU1}, {"product_uuid_resolved", kU1}}, "other");
        movement("s6", {{"mouvement_uuid", "s-6"}, {"product_uuid_resolved", "s-6"}}, "s-6");
        movement("s7", {{"mouvement_uuid", "s-7"}, {"produit_uuid", kU1}, {"product_uuid_resolved", kU2Stored}}, "s-7");
        movement("s8", {{"mouvement_uuid", "s-8"}, {"produit_uuid", spacedU1}, {"product_uuid_resolved", spacedU1}}, "s-8");
        movement("s9", {{"mouvement_uuid", "s-9"}, {"produit_uuid", kU2Stored}, {"product_uuid_resolved", kU2Stored}}, "s-9");
        putRow({.id = "s10", .resource = "stock_movements", .payload = "{oops", .entityUuid = "s-10"});
        movement("s11", {{"mouvement_uuid", "s-11"}}, "s-11");
        movement("c1", {{"mouvement_uuid", "c-1"}, {"montant", "500.00"}}, "c-1", "caisse_movements");
        movement("c2", {{"mouvement_uuid", "c-2"}, {"produit_nom", "Inconnu"}}, "c-2", "caisse_movements");
        // The first letter of produit_id is written as a JSON escape. A plain text search for the
        // key would miss this row, while decoding the payload yields produit_id 42, which is the
        // server id of p1.
        putRow({.id = "c3", .resource = "caisse_movements", .payload = R"({"mouvement_uuid":"c-3","\u0070roduit_id":42})",
                .entityUuid = "c-3"});
        movement("c4", {{"mouvement_uuid", "c-4"}, {"product_uuid_resolved", kU1}}, "c-4", "caisse_movements");
    };
    // The rows after two runs of both passes, and what the runs logged.
    const auto runTwice = [] {
        // The log keeps growing through the whole test, so the size at the start marks where this
        // call's own events begin. Without it the second call would also return the events of the
        // first.
        const std::size_t loggedBefore = loggedEvents().size();
        // The enforcement pass runs before the reference repair in both rounds. The second round
        // works on what the first one wrote, which checks that the facts were kept up to date with
        // those writes.
        for (int run = 0; run < 2; ++run) {
            awaitTask(repairs().enforceUuidOnlyForStockMovements());
            awaitTask(repairs().repairCorruptedStockMovementProductUuids());
        }
        // Returns whether updated_at changed and not its value, since the times of the two halves
        // can never be relied on to agree. Sorting by id makes the two lists comparable position
        // by position.
        std::vector<Json> out = rows("SELECT id, entity_uuid, payload, updated_at <> ? AS written FROM local_entities "
                                     "WHERE resource IN ('stock_movements', 'caisse_movements') ORDER BY id",
                                     sqlArgs(std::string(kStamp)));
        const std::vector<Json> events = loggedEvents();
        for (std::size_t i = loggedBefore; i < events.size(); ++i) {
            Json event = events[i];
            event.erase("timestamp");
            event.erase("logged_at");
            out.push_back(std::move(event));
        }
        return out;
    };

    putMovements();
    const std::vector<Json> fromFacts = runTwice();
    // Clears the movements but leaves the products, so the second half starts from the same state
    // as the first.
    exec("DELETE FROM local_entities WHERE resource IN ('stock_movements', 'caisse_movements')");
    // These temporary triggers keep the facts in step with the movement rows. Without them the
    // passes can no longer rely on the facts and read every movement payload. The products stay
    // untouched, so any difference in the outcome comes from how the rows were found.
    for (const char* trigger : {"stock_fact_insert", "stock_fact_update", "stock_fact_delete"})
        exec(QStringLiteral("DROP TRIGGER temp.") + QLatin1String(trigger));
    putMovements();
    const std::vector<Json> fromPayloads = runTwice();

    // Compares rows, write flags and events in one go. The checks below read the rows left by the
    // second half, so it is this equality that carries their result over to the first.
    EXPECT_EQ(fromFacts, fromPayloads);
    // The rows the fixture meant: some are rewritten or deleted, the settled ones are not.
    EXPECT_GT(fromFacts.size(), 20U);
    // The payload's movement UUID begins with legacy-, so the enforcement pass deletes the row
    // before the reference repair gets to see it.
    EXPECT_TRUE(storedRow("s3").is_null());
    EXPECT_FALSE(written("s1"));
    EXPECT_FALSE(written("s9"));
    EXPECT_FALSE(written("c1"));
    // Its own product is kU1 but the resolved reference names the other product, so it has to be
    // corrected. The untouched s1 has the same shape with both references equal.
    EXPECT_TRUE(written("s7"));
    EXPECT_TRUE(written("c3"));
}

// Stores one product that can be reached by UUID or by server id 42. That is enough for the
// resolver to succeed or fail depending on what the movement names.
class MovementUuidEnforcement : public MovementRowsTest {
public:
    void SetUp() override
    {
        MovementRowsTest::SetUp();
        putRow({.id = "p1", .resource = "products", .payload = R"({"id":42,"nom":"Cafe"})", .entityUuid = kU1,
                .serverId = "42"});
    }

    static void enforce() { awaitTask(repairs().enforceUuidOnlyForStockMovements()); }

    // Hides the base version and fixes the key to row_id, under which this pass logs its
    // movements. Calling the base with movement_id here would find nothing.
    static std::vector<Json> eventsAbout(const std::string& id) { return MovementRowsTest::eventsAbout("row_id", id); }
};

// Only an exact lower-case "legacy-" start marks a movement for deletion; one
// without any UUID at all goes too.
TEST_F(MovementUuidEnforcement, LegacyAndUuidlessMovementsAreDeleted)
{
    // Gives a legacy movement UUID together with a valid product and a row UUID, to show that
    // neither of those saves the row from deletion.
    movement("legacy", {{"mouvement_uuid", "legacy-17"}, {"produit_uuid", kU1}}, "e-legacy");
    movement("upper", {{"mouvement_uuid", "LEGACY-18"}, {"produit_uuid", kU1}}, "e-upper");
    // The leading blank keeps the text from starting with legacy-, so the row stays. The
    // comparison is made on the text as stored, without trimming or lowering it first.
    movement("blank", {{"mouvementUuid", " legacy-19"}, {"produit_uuid", kU1}}, " legacy-19");
    movement("none", {{"produit_uuid", kU1}});
    // Neither the payload nor the row supplies a UUID. The payload cannot be decoded, so the pass
    // treats it as empty and deletes the row like any other without a UUID; the reference repair
    // leaves such a row in place.
    putRow({.id = "bad", .resource = "stock_movements", .payload = "{oops"});

    enforce();

    EXPECT_TRUE(storedRow("legacy").is_null());
    EXPECT_TRUE(storedRow("none").is_null());
    EXPECT_TRUE(storedRow("bad").is_null());
    // The row survives, and its entity_uuid changes from e-upper to the movement UUID with the
    // capitals kept.
    EXPECT_EQ(storedRow("upper").at("entity_uuid"), "LEGACY-18");
    EXPECT_EQ(storedRow("blank").at("entity_uuid"), " legacy-19");
    EXPECT_TRUE(written("blank"));
    EXPECT_EQ(eventsAbout("legacy"),
              std::vector<Json>{Json({{"event", "CORRUPT_MOVEMENT_LEGACY_PREFIX"}, {"row_id", "legacy"},
                                      {"legacy_uuid", "legacy-17"}})});
    EXPECT_EQ(eventsAbout("none").at(0).at("event"), "CORRUPT_MOVEMENT_NO_UUID_SOURCE");
    // A deleted row cannot be read back, so the event carries its payload. For the row that did
    // not decode, an empty object stands in its place.
    EXPECT_EQ(eventsAbout("none").at(0).at("payload"), Json({{"produit_uuid", kU1}}));
    EXPECT_EQ(eventsAbout("bad").at(0).at("payload"), Json::object());
    // These events carry no time stamp of their own.
    EXPECT_FALSE(loggedEvents().front().contains("timestamp"));
}

// The row's `entity_uuid` follows the movement UUID, which the row's own UUID
// gives when the payload has none.
TEST_F(MovementUuidEnforcement, EntityUuidFollowsTheMovementUuid)
{
    movement("follow", {{"mouvement_uuid", "m-1"}, {"produit_uuid", kU1}}, "e-1");
    movement("given", {{"produit_uuid", kU1}}, "e-2");
    // The payload has no mouvement_uuid but does have uuid, which is preferred to the row's own
    // e-3.
    movement("own", {{"uuid", "u-3"}}, "e-3");
    // This row already has m-4 in its entity_uuid. The next one names the same movement UUID in
    // its payload but is stored under e-5, so moving it to m-4 would break the uniqueness within
    // the resource.
    movement("taken", {{"mouvement_uuid", "m-4"}, {"produit_uuid", kU1}}, "m-4");
    movement("refused", {{"mouvement_uuid", "m-4"}, {"produit_uuid", kU1}}, "e-5");

    enforce();

    EXPECT_EQ(storedRow("follow").at("entity_uuid"), "m-1");
    EXPECT_EQ(payloadOf("follow").dump(),
              Json({{"mouvement_uuid", "m-1"}, {"produit_uuid", kU1}, {"product_uuid_resolved", kU1}}).dump());
    // mouvement_uuid comes after produit_uuid because the pass appends it when it takes the value
    // from the row. The resolved reference is added after that, and the dumped text fixes this
    // order.
    EXPECT_EQ(payloadOf("given").dump(),
              Json({{"produit_uuid", kU1}, {"mouvement_uuid", "e-2"}, {"product_uuid_resolved", kU1}}).dump());
    EXPECT_EQ(eventsAbout("given").at(0),
              Json({{"event", "MOVEMENT_UUID_FROM_ENTITY_UUID"}, {"row_id", "given"}, {"new_mouvement_uuid", "e-2"}}));
    // `uuid` alone is both the movement UUID and a product reference to try.
    EXPECT_EQ(storedRow("own").at("entity_uuid"), "u-3");
    EXPECT_TRUE(written("own"));
    // Another movement already holds that UUID: this row's write is refused.
    EXPECT_FALSE(written("refused"));
    // The refused write leaves both payload and entity_uuid as they were. It also stays confined
    // to this row, since the changes to the other movements are still there.
    EXPECT_EQ(storedRow("refused").at("entity_uuid"), "e-5");
    EXPECT_TRUE(written("taken"));
}

// A movement already in its final form keeps its row as it is: a rewrite would
// date it now on every stock computation.
TEST_F(MovementUuidEnforcement, MovementInItsFinalFormIsNotRewritten)
{
    // The final form needs three things together: a movement UUID in the payload, the same value
    // in entity_uuid, and a resolved reference that agrees with the product. The next two rows
    // each lack one of them: the resolved reference, then the matching entity_uuid.
    movement("final", {{"mouvement_uuid", "f"}, {"produit_uuid", kU1}, {"product_uuid_resolved", kU1}}, "f");
    movement("unresolved", {{"mouvement_uuid", "u"}, {"produit_uuid", kU1}}, "u");
    movement("moved", {{"mouvement_uuid", "m"}, {"produit_uuid", kU1}, {"product_uuid_resolved", kU1}}, "e-m");

    enforce();

    EXPECT_FALSE(written("final"));
    EXPECT_TRUE(written("unresolved"));
    EXPECT_EQ(payloadOf("unresolved").at("product_uuid_resolved"), kU1);
    EXPECT_TRUE(written("moved"));
    EXPECT_EQ(storedRow("moved").at("entity_uuid"), "m");

    // Once in their final form, a second run writes none of them.
    exec("UPDATE local_entities SET updated_at = ? WHERE resource = 'stock_movements'", sqlArgs(kStamp));
    // The stamps were set back just before, so any write in this run shows again. The two rows
    // corrected by the first run must now count as settled.
    enforce();
    for (const char* id : {"final", "unresolved", "moved"})
        EXPECT_FALSE(written(id)) << id;
}

// Without any product reference the row is left as it is, so the events come back on every run.
TEST_F(MovementUuidEnforcement, MovementWithoutProductIsPreserved)
{
    // Names a quantity but no product and no movement UUID. The UUID can be taken from the row,
    // the product from nowhere.
    const Json payload = {{"quantite", 2}};
    movement("m1", payload, "e-1");

    enforce();
    enforce();

    EXPECT_FALSE(written("m1"));
    EXPECT_EQ(payloadOf("m1"), payload);
    std::vector<std::string> codes;
    for (const Json& event : eventsAbout("m1"))
        codes.push_back(event.at("event"));
    // Each run logs the same pair. The UUID taken from the row is not saved, because a movement
    // without a product is not written, so the next run has to derive it again.
    EXPECT_EQ(codes, (std::vector<std::string>{"MOVEMENT_UUID_FROM_ENTITY_UUID", "PRESERVED_MOVEMENT_UNRESOLVABLE_PRODUCT",
                                               "MOVEMENT_UUID_FROM_ENTITY_UUID", "PRESERVED_MOVEMENT_UNRESOLVABLE_PRODUCT"}));
    // The second event already uses e-1 as the movement UUID although the stored payload has none,
    // so the fallback does take effect within the run.
    EXPECT_EQ(eventsAbout("m1").at(1).at("mouvement_uuid"), "e-1");
}

// The resolver's answer sets or corrects the resolved reference; its failure
// keeps a known product and clears anything else.
TEST_F(MovementUuidEnforcement, ResolvedReferenceFollowsTheResolver)
{
    movement("corrected", {{"mouvement_uuid", "c"}, {"produit_uuid", kU1}, {"product_uuid_resolved", kUnknown}}, "c");
    movement("set", {{"mouvement_uuid", "s"}, {"produit_uuid", kU1}}, "s");
    // The trailing blank is deliberate. The reference equals the resolver's answer once trimmed,
    // so the row counts as correct and keeps its text, blank included.
    movement("same", {{"mouvement_uuid", "x"}, {"produit_uuid", kU1},
                      {"product_uuid_resolved", "11111111-1111-4111-8111-111111111111 "}},
             "x");
    // The product reference cannot be resolved, but the existing resolved one names a stored
    // product despite its leading blank. A failed lookup must not throw away a reference that
    // still works.
    movement("kept", {{"mouvement_uuid", "k"}, {"produit_uuid", "nope"}, {"product_uuid_resolved", std::string(" ") + kU1}},
             "k");
    // Here the lookup fails too and the resolved reference is unknown, so it is removed under all
    // three spellings. Leaving one behind would let a reader of that key pick up the dead
    // reference.
    movement("cleared",
             {{"mouvement_uuid", "d"}, {"produit_uuid", "nope"}, {"product_uuid_resolved", kUnknown},
              {"produit_uuid_resolved", kUnknown}, {"productUuidResolved", kUnknown}},
             "d");
    // Found by the product's server id: the resolver reads through the pass's own transaction.
    movement("byId", {{"mouvement_uuid", "i"}, {"produit_uuid", "nope"}, {"produit_id", "42"}}, "i");

    enforce();

    EXPECT_EQ(payloadOf("corrected").at("product_uuid_resolved"), kU1);
    // Replacing a wrong reference is logged with the old and new value. Filling in an absent one,
    // as in the row named set, is ordinary completion and logs nothing.
    EXPECT_EQ(eventsAbout("corrected"), std::vector<Json>{Json({{"event", "MOVEMENT_RESOLVED_UUID_CORRECTED"},
                                                                {"row_id", "corrected"},
                                                                {"old_resolved_uuid", kUnknown},
                                                                {"new_resolved_uuid", kU1}})});
    EXPECT_EQ(payloadOf("set").at("product_uuid_resolved"), kU1);
    EXPECT_TRUE(eventsAbout("set").empty());
    EXPECT_EQ(payloadOf("same").at("product_uuid_resolved"), "11111111-1111-4111-8111-111111111111 ");
    EXPECT_FALSE(written("same")); // nothing changed, nothing written
    EXPECT_EQ(payloadOf("kept").at("product_uuid_resolved"), std::string(" ") + kU1);
    EXPECT_TRUE(eventsAbout("kept").empty());
    // produit_uuid stays although it resolves to nothing; the pass clears the derived keys and
    // leaves what the movement itself states.
    EXPECT_EQ(payloadOf("cleared").dump(), Json({{"mouvement_uuid", "d"}, {"produit_uuid", "nope"}}).dump());
    EXPECT_TRUE(written("cleared"));
    EXPECT_EQ(eventsAbout("cleared"), std::vector<Json>{Json({{"event", "MOVEMENT_RESOLVED_UUID_CLEARED"},
                                                              {"row_id", "cleared"},
                                                              {"cleared_uuid", kUnknown}})});
    // The payload holds the id as the text 42, and it still matches the server id of the product
    // from SetUp.
    EXPECT_EQ(payloadOf("byId").at("product_uuid_resolved"), kU1);
}

// The resolver is asked with the embedded product, else with the flat keys, a
// later key replacing an earlier one.
TEST_F(MovementUuidEnforcement, ResolverIsAskedWithTheProductKeyMap)
{
    // Both spellings of the UUID and the code are present with different values, so the result
    // shows which one wins: b replaces a, and Q replaces P. The id is not a number and reaches the
    // resolver as 0.
    movement("flat", {{"mouvement_uuid", "f"}, {"produit_uuid", "a"}, {"produit_id", "x"}, {"produit_code", "P"},
                      {"product_uuid", "b"}, {"product_code", "Q"}},
             "f");
    // Has an embedded product as well as a flat produit_uuid. The embedded object is passed on by
    // itself, so the flat value a must not appear in the sample.
    movement("embedded", {{"mouvement_uuid", "e"}, {"produit_uuid", "a"}, {"produit", {{"nom", "Cafe"}}}}, "e");

    enforce();

    std::vector<Json> samples;
    for (const Json& event : loggedEvents()) {
        // Neither movement can be resolved, and the resolver logs the keys it was asked with. That
        // makes its input visible here without replacing it by a test double.
        if (event.value("event", "") == "UNRESOLVED_PRODUCT_KEY")
            samples.push_back(event.at("movement_sample"));
    }
    EXPECT_EQ(samples, (std::vector<Json>{Json({{"produit_uuid", "b"}, {"id", 0}, {"code", "Q"}}),
                                          Json({{"nom", "Cafe"}})}));
}

} // namespace
