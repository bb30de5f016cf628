/*
 * Creates and cancels expenses and expense categories through DepenseService on a local database,
 * then reads back what each write left behind: the JSON payload of the row, the sync queue entry,
 * the diagnostic log and the sync requests. The two entry points of SyncRequests are replaced by
 * recorders that append to `runs`, so a test compares the requests as text and no sync takes
 * place. Session and connectivity start as the base fixture leaves them, and the tests change them
 * to steer the push decision.
 */
#include "services/depense_service.h"

#include "business_service_fixture.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
using testsupport::keysOf;
using testsupport::lastLoggedEvent;

namespace {

// The local side of expenses: drafts, categories, the local cancellation of a
// draft, and the push decision that follows each write.
class DepenseServiceTest : public BusinessServiceTest {
public:
    // The base setup runs first, so the recorders installed here are the ones in force when a test
    // body starts.
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        // Force and pullOnly are written as two digits: "10 depense_local_write_immediate" is a
        // forced run that also pushes. The answer is ok, so the service sees a run that succeeded.
        SyncRequests::setStart([this](bool force, bool pullOnly, QString reason) -> QCoro::Task<Json> {
            runs.push_back(std::to_string(force) + std::to_string(pullOnly) + " " + toStd(reason));
            co_return Json{{"ok", true}};
        });
        // The leading "in" and the debounce tell a delayed request from an immediate one in the
        // same list.
        SyncRequests::setScheduleSyncWith([this](SyncRequests::ScheduleOptions options, QString reason) {
            runs.push_back("in " + std::to_string(options.debounce.count()) + " " + std::to_string(options.force) +
                           std::to_string(options.pullOnly) + " " + toStd(reason));
        });
    }

    // The zero ids and the blank reference are deliberate: they let a test see which values are
    // dropped or filled in. Tests that need real values overwrite them.
    static DepenseService::NewDepense draft()
    {
        DepenseService::NewDepense fields;
        fields.caisseId = 0;
        fields.caisseNom = "Principale";
        fields.caisseUuid = "c-1";
        fields.categorieNom = "Transport";
        fields.categorieId = 0;
        fields.dateDepense = "2026-02-10";
        fields.montant = "1500.00";
        fields.motif = "Taxi";
        fields.reference = "   ";
        return fields;
    }
    static Json payloadOf(const std::string& uuid)
    {
        // The payload column holds JSON as text, so it is parsed a second time after the row
        // itself was read.
        return Json::parse(storedRow(uuid).at("payload").get<std::string>());
    }
    // Returns the whole list, so comparing it with one expected entry also proves that nothing was
    // queued twice.
    static std::vector<Json> queueOf(const std::string& uuid)
    {
        return rows("SELECT type, action, status FROM sync_queue WHERE entity_uuid = ?", sqlArgs(uuid));
    }

    // With this start a blank reference becomes "DEP-1770712200000". The check reads the clock
    // after the creation, so the clock must not move in between.
    FakeClock clock{QDateTime(QDate(2026, 2, 10), QTime(8, 30), Qt::UTC)};
    // Both recorders write here, which keeps immediate and delayed requests in the order they were
    // made.
    std::vector<std::string> runs;
};

// A new draft: its payload without empty keys, "DEP-<ms>" for a blank
// reference, one queue entry, and a run now plus a forced one 2 s later.
TEST_F(DepenseServiceTest, DraftIsQueuedAndPushedAtOnce)
{
    const Depense created = awaitTask(DepenseService().createDepense(draft()));
    ASSERT_TRUE(created.depenseUuid);
    const std::string uuid = *created.depenseUuid;
    EXPECT_EQ(created.statut, "BROUILLON");
    EXPECT_EQ(created.reference, "DEP-" + std::to_string(clock.now().toMSecsSinceEpoch()));

    const Json payload = payloadOf(uuid);
    std::vector<std::string> keys = keysOf(payload);
    const std::vector<std::string> expected = {"depense_uuid", "entity_uuid", "categorie_nom", "caisse_uuid",
                                               "caisse_nom", "reference", "montant", "motif", "date_depense",
                                               "statut", "device_id", "sync_status", "sync_version", "updated_at",
                                               "created_at"};
    // Checked before the resize, which would otherwise pad a short list with empty names. Only the
    // first fifteen keys and their order are fixed; keys after them are allowed.
    ASSERT_GE(keys.size(), expected.size());
    keys.resize(expected.size());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(payload.at("entity_uuid"), uuid);
    EXPECT_EQ(payload.at("device_id"), "dev-1");
    EXPECT_EQ(payload.at("sync_version"), 1);
    EXPECT_EQ(storedRow(uuid).at("resource"), "depenses");
    EXPECT_EQ(queueOf(uuid), (std::vector<Json>{{{"type", "depense"}, {"action", "create"}, {"status", "pending"}}}));

    const Json created_event = lastLoggedEvent("LOCAL_ENTITY_SYNC_ITEM_CREATED");
    EXPECT_EQ(keysOf(created_event),
              (std::vector<std::string>{"event", "resource", "sync_type", "action", "sync_id", "entity_uuid",
                                        "depense_uuid", "depense_categorie_uuid", "caisse_uuid", "depends_on",
                                        "sync_status", "timestamp", "logged_at"}));
    EXPECT_EQ(created_event.at("depense_uuid"), uuid);
    // The log event keeps the key with null when the draft names no category uuid.
    EXPECT_EQ(created_event.at("depense_categorie_uuid"), nullptr);
    EXPECT_EQ(created_event.at("caisse_uuid"), "c-1");
    const Json verified = lastLoggedEvent("DEPENSE_SYNC_QUEUE_VERIFY_AFTER_CREATE");
    // Zero means the check after the write found the queue entry in place.
    EXPECT_EQ(verified.at("repaired"), 0);
    EXPECT_EQ(lastLoggedEvent("SYNC_SCHEDULE_CHECK_AFTER_LOCAL_WRITE").at("logged_in"), true);
    EXPECT_EQ(lastLoggedEvent("SYNC_SCHEDULED_AFTER_LOCAL_WRITE").at("mode"), "immediate_full_sync_plus_follow_up");
    EXPECT_EQ(runs, (std::vector<std::string>{"10 depense_local_write_immediate",
                                              "in 2000 10 depense_local_write_follow_up"}));
}

// Whatever the push decision, the draft is recorded; given values are kept
// (trimmed reference, ids above 0), and the reason names why nothing ran.
TEST_F(DepenseServiceTest, PushDecisionWithoutARun)
{
    struct Case {
        const char* reason;
        std::function<void(DepenseServiceTest&)> arrange;
    };
    const Case cases[] = {
        {"offline", [](DepenseServiceTest& t) { t.setOffline(); }},
        {"guest_mode", [](DepenseServiceTest&) { setGuest(); }},
        {"not_logged_in",
         [](DepenseServiceTest&) { awaitTask(SessionManager::saveSession({"a@b.c", "42", "", ""})); }},
    };
    // Earlier cases leave guest mode on or the network off, so both are put back first; otherwise
    // the second case would still report "offline". The saved session is not put back, which is
    // why the logged-out case stands last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        SessionManager::setGuest(false);
        connectivity->change(true);
        c.arrange(*this);
        DepenseService::NewDepense fields = draft();
        fields.reference = "  R-1 ";
        fields.caisseId = 4;
        fields.categorieId = 9;
        fields.categorieUuid = "cat-9";
        fields.beneficiaire = "Awa";
        const Depense created = awaitTask(DepenseService().createDepense(fields));
        const Json payload = payloadOf(*created.depenseUuid);
        EXPECT_EQ(payload.at("reference"), "R-1");
        EXPECT_EQ(payload.at("caisse_id"), 4);
        EXPECT_EQ(payload.at("depense_categorie_id"), 9);
        EXPECT_EQ(payload.at("depense_categorie_uuid"), "cat-9");
        EXPECT_EQ(payload.at("beneficiaire"), "Awa");
        // The entry is queued even though no run was asked for, so a later sync can still pick it
        // up.
        EXPECT_EQ(queueOf(*created.depenseUuid).size(), 1u);
        EXPECT_EQ(lastLoggedEvent("SYNC_NOT_SCHEDULED_AFTER_LOCAL_WRITE").at("reason"), c.reason);
    }
    // Without a device id the key is left out.
    EXPECT_EQ(runs, std::vector<std::string>{});
    // The newest row belongs to the logged-out case, whose session was saved with an empty device
    // id.
    const std::string last = texts("SELECT id FROM local_entities ORDER BY rowid DESC LIMIT 1").at(0);
    EXPECT_FALSE(payloadOf(last).contains("device_id"));
}

// A category created inactive keeps `active` false; an empty description is left out.
TEST_F(DepenseServiceTest, CategoryIsQueuedWithItsFlag)
{
    const DepenseCategorie categorie = awaitTask(DepenseService().createCategorie(false, "", "Loyer"));
    ASSERT_TRUE(categorie.depenseCategorieUuid);
    EXPECT_FALSE(categorie.active);
    const Json payload = payloadOf(*categorie.depenseCategorieUuid);
    EXPECT_EQ(payload.at("active"), false);
    EXPECT_EQ(payload.at("nom"), "Loyer");
    EXPECT_FALSE(payload.contains("description"));
    EXPECT_EQ(storedRow(*categorie.depenseCategorieUuid).at("resource"), "depense_categories");
    // The queue type is singular while the resource of the row is plural; the two names are not
    // interchangeable.
    EXPECT_EQ(queueOf(*categorie.depenseCategorieUuid).at(0).at("type"), "depense_category");
    EXPECT_EQ(lastLoggedEvent("LOCAL_ENTITY_SYNC_ITEM_CREATED").at("depense_categorie_uuid"),
              *categorie.depenseCategorieUuid);
    EXPECT_EQ(runs.size(), 2u);
}

// A draft is cancelled on the device (version + 1, an "update" entry) without
// the network; a cancelled expense comes back as it is.
TEST_F(DepenseServiceTest, DraftCancelledLocally)
{
    const std::string uuid = "dddddddd-0000-4000-8000-000000000001";
    // The row is put in directly, without a queue entry, so the entry found later can only come
    // from the cancellation.
    putRow({uuid, "depenses", Json{{"depense_uuid", uuid}, {"statut", "BROUILLON"}}.dump(), "pending", uuid});
    // The blanks around the uuid and the lower-case status check that both are normalised before
    // they are compared or stored.
    Depense depense = Depense::fromJson(Json{{"depense_uuid", " " + uuid + " "},
                                            {"statut", "brouillon"},
                                            {"reference", "R-1"},
                                            {"montant", "10.00"},
                                            {"sync_version", 3},
                                            {"device_id", "old-device"}});
    const Depense cancelled = awaitTask(DepenseService().annulerDepense(depense, "ignored", "ignored"));
    EXPECT_EQ(cancelled.statut, "ANNULEE");
    // Counted from the object passed in, 3 + 1 = 4; the stored row has no version at all.
    EXPECT_EQ(cancelled.syncVersion, 4);
    const Json payload = payloadOf(uuid);
    EXPECT_EQ(payload.at("statut"), "ANNULEE");
    EXPECT_EQ(payload.at("depense_uuid"), uuid);
    EXPECT_EQ(payload.at("sync_version"), 4);
    EXPECT_EQ(payload.at("device_id"), "dev-1");
    // The stored row had no reference, so the new payload is built from the object passed in.
    EXPECT_EQ(payload.at("reference"), "R-1");
    EXPECT_EQ(queueOf(uuid), (std::vector<Json>{{{"type", "depense"}, {"action", "update"}, {"status", "pending"}}}));
    EXPECT_FALSE(lastLoggedEvent("DEPENSE_SYNC_QUEUE_VERIFY_AFTER_UPDATE").is_null());
    EXPECT_EQ(runs.size(), 2u);

    // Cancelling twice must change nothing: the version stays 4 and no second "update" entry
    // appears.
    const Depense again = awaitTask(DepenseService().annulerDepense(cancelled, "", ""));
    EXPECT_EQ(again.syncVersion, 4);
    EXPECT_EQ(queueOf(uuid).size(), 1u);
    EXPECT_TRUE(server.requests().empty());

    Depense withoutUuid = depense;
    withoutUuid.depenseUuid = "  ";
    // EXPECT_THROW checks the type alone, so the inner catch compares the text and throws again
    // for the outer check.
    EXPECT_THROW(
        {
            try {
                awaitTask(DepenseService().annulerDepense(withoutUuid, "", ""));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), DepenseService::kNoUuid);
                throw;
            }
        },
        std::runtime_error);
}

} // namespace
