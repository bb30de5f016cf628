#include "core/notifications/notification_service.h"

#include "core/notifications/notification_bus.h"
#include "core/notifications/notification_sync_service.h"
#include "core/platform/preferences_store.h"
#include "core/values/sync_time.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QObject>

#include <set>
#include <vector>

namespace {

using testsupport::awaitTask;

class NotificationServiceTest : public ::testing::Test {
protected:
    NotificationService& service() { return NotificationService::instance(); }
    PreferencesStore& preferences() { return PreferencesStore::instance(); }

    Json all() { return awaitTask(service().getAll()); }

    void push(const QString& title, const QString& type = QStringLiteral("info"))
    {
        awaitTask(service().push({.title = title, .body = title + QStringLiteral(" (corps)"), .type = type}));
    }

    // Emits the event, then a marker, and waits for the marker's record: every
    // earlier event has been handled by then. Returns the records before the marker.
    Json recordAfter(const Json& event)
    {
        auto& bus = NotificationBus::instance();
        bus.emitEvent(event);
        bus.emitEvent({{"event", "MARKER"}, {"title", "marker"}});
        const bool handled = testsupport::waitUntil([&] {
            const Json list = all();
            return !list.empty() && list[0]["title"] == "marker";
        });
        EXPECT_TRUE(handled);
        awaitTask(service().remove(all()[0]["id"].get<qint64>()));
        return all();
    }

    FakeClock m_clock;
};

// Ids start at 1 and wrap from 2147483646 to 0.
TEST_F(NotificationServiceTest, IdsStartAtOneAndWrap)
{
    EXPECT_EQ(awaitTask(service().nextNotificationId()), 1);
    EXPECT_EQ(awaitTask(service().nextNotificationId()), 2);
    preferences().setInt("last_notification_id", NotificationService::kIdModulus - 2);
    EXPECT_EQ(awaitTask(service().nextNotificationId()), NotificationService::kIdModulus - 1);
    EXPECT_EQ(awaitTask(service().nextNotificationId()), 0);
    EXPECT_EQ(awaitTask(service().nextNotificationId()), 1);
    EXPECT_EQ(preferences().getInt("last_notification_id"), 1);
}

// A push stores the record first, with its type as category when none is given, and re-emits it.
TEST_F(NotificationServiceTest, PushStoresTheRecordAndReemitsIt)
{
    QObject context;
    std::vector<Json> emitted;
    NotificationBus::instance().listen(&context, [&](const Json& event) { emitted.push_back(event); });

    awaitTask(service().push({.title = "Erreur de synchronisation", .body = "Veuillez reessayer.", .type = "error"}));
    awaitTask(service().push({.title = "Vente synchronisee",
                              .body = "La vente a ete envoyee au serveur.",
                              .type = "success",
                              .category = "sync_sale",
                              .actionRoute = "/pos",
                              .meta = {{"item_type", "sale"}}}));

    const Json list = all();
    ASSERT_EQ(list.size(), 2u);
    const Json expectedFirst = {
        {"id", 1},        {"title", "Erreur de synchronisation"},
        {"body", "Veuillez reessayer."},
        {"type", "error"}, {"category", "error"},
        {"action_route", nullptr},
        {"meta", Json::object()},
        {"time", toStd(SyncTime::nowLocalIso())},
        {"read", false}};
    EXPECT_EQ(list[1].dump(), expectedFirst.dump()); // key order included
    EXPECT_EQ(list[0]["id"], 2);
    EXPECT_EQ(list[0]["category"], "sync_sale");
    EXPECT_EQ(list[0]["action_route"], "/pos");
    EXPECT_EQ(list[0]["meta"], (Json{{"item_type", "sale"}}));
    // The stored form is the JSON text of the list.
    EXPECT_EQ(Json::parse(toStd(*preferences().getString("notifications"))), list);

    ASSERT_TRUE(testsupport::waitUntil([&] { return emitted.size() == 2; }));
    Json reemitted = expectedFirst;
    reemitted["origin"] = "notification_service";
    EXPECT_EQ(emitted[0], reemitted);
}

// The store does not record its own re-emission a second time.
TEST_F(NotificationServiceTest, OwnReemissionIsNotRecordedAgain)
{
    service();
    push("Une seule");
    const Json list = recordAfter({{"type", "info"}, {"event", "OTHER"}, {"title", "Autre"}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["title"], "Autre");
    EXPECT_EQ(list[1]["title"], "Une seule");
}

// `clearAll` removes the list but the counter keeps counting.
TEST_F(NotificationServiceTest, ClearAllKeepsTheCounter)
{
    push("a");
    push("b");
    awaitTask(service().clearAll());
    EXPECT_FALSE(preferences().contains("notifications"));
    EXPECT_EQ(all(), Json::array());
    push("c");
    const Json list = all();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], 3);
}

// `remove` drops the matching records; an unknown id leaves the list as it was.
TEST_F(NotificationServiceTest, RemoveDropsTheMatchingRecord)
{
    push("a");
    push("b");
    push("c");
    awaitTask(service().remove(2));
    Json list = all();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], 3);
    EXPECT_EQ(list[1]["id"], 1);
    awaitTask(service().remove(99));
    EXPECT_EQ(all(), list);
}

// Two pushes in flight at once both end up stored, with different ids.
TEST_F(NotificationServiceTest, ConcurrentPushesKeepBothRecords)
{
    auto first = service().push({.title = "Premiere", .body = "1", .type = "info"});
    auto second = service().push({.title = "Seconde", .body = "2", .type = "info"});
    auto id = service().nextNotificationId();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_EQ(awaitTask(std::move(id)), 3);
    const Json list = all();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["title"], "Seconde");
    EXPECT_EQ(list[1]["title"], "Premiere");
    EXPECT_EQ((std::set<qint64>{list[0]["id"].get<qint64>(), list[1]["id"].get<qint64>()}), (std::set<qint64>{1, 2}));
}

// A damaged stored list counts as empty (logged once) and the next push replaces it.
TEST_F(NotificationServiceTest, UnreadableStoredListIsReplacedByTheNextPush)
{
    for (const char* damaged : {"{pas du json", "[1, 2]", "{\"id\": 1}"}) {
        SCOPED_TRACE(damaged);
        const auto logged = testsupport::loggedEvents().size();
        preferences().setString("notifications", damaged);
        EXPECT_EQ(all(), Json::array());
        EXPECT_EQ(all(), Json::array());
        const auto lines = testsupport::loggedEvents();
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_EQ(lines.back()["event"], "NOTIFICATIONS_LIST_UNREADABLE");

        push("Apres reparation");
        const Json list = Json::parse(toStd(*preferences().getString("notifications")));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["title"], "Apres reparation");
    }
    // A value of another type under the key is just as unreadable.
    preferences().setInt("notifications", 5);
    EXPECT_EQ(all(), Json::array());
    push("Encore");
    EXPECT_EQ(all().size(), 1u);
}

// A write that fails reaches the caller and nothing is emitted.
TEST_F(NotificationServiceTest, FailedWriteReachesTheCaller)
{
    service();
    // A folder where the preferences file should be makes every save fail.
    ASSERT_TRUE(QDir().mkpath(preferences().filePath()));
    QObject context;
    int emitted = 0;
    NotificationBus::instance().listen(&context, [&](const Json&) { ++emitted; });
    try {
        push("Perdue");
        ADD_FAILURE() << "push should have failed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "NOTIFICATIONS_WRITE_FAILED");
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(testsupport::loggedEvents().back()["event"], "NOTIFICATIONS_WRITE_FAILED");
}

// A "local_create" notice becomes one record with the fallback texts.
TEST_F(NotificationServiceTest, LocalCreateBecomesOneFallbackNotice)
{
    service();
    NotificationSyncService::instance().notify("local_create", {{"resource", "sales"}, {"entity_uuid", "u"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return all().size() == 1; }));
    QCoreApplication::processEvents();
    const Json list = all();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Mise a jour effectuee");
    EXPECT_EQ(list[0]["body"], "Les donnees de Tiravend ont ete actualisees.");
    EXPECT_EQ(list[0]["type"], "info");
    EXPECT_EQ(list[0]["category"], nullptr);
    EXPECT_EQ(list[0]["action_route"], nullptr);
    EXPECT_EQ(list[0]["meta"], Json::object());
    EXPECT_EQ(list[0]["read"], false);
}

struct BusCase {
    const char* rule;
    Json event;
    // Null when nothing is stored; otherwise the fields the record must have.
    Json expected;
};

// How bus events become records (or none).
TEST_F(NotificationServiceTest, BusEventsBecomeRecordsByTheirNameAndFields)
{
    const Json fallback = {{"title", "Mise a jour effectuee"}, {"body", "Les donnees de Tiravend ont ete actualisees."}};
    const std::vector<BusCase> cases = {
        {"silent name without texts", {{"type", "sync"}, {"event", "SYNC_X"}}, nullptr},
        {"silent prefixes are upper-cased first", {{"event", " offline_movements_updated "}}, nullptr},
        {"stock metrics are silent", {{"event", "STOCK_METRICS"}, {"body", "   "}}, nullptr},
        {"a silent name with a title is stored",
         {{"event", "SYNC_X"}, {"title", "  Titre donne  "}},
         {{"title", "Titre donne"}, {"body", "Les donnees de Tiravend ont ete actualisees."}, {"type", "info"}}},
        {"no event, title or body", {{"type", "realtime"}}, fallback},
        {"known name, any case",
         {{"type", "realtime"}, {"event", "sale_created"}},
         {{"title", "Vente enregistree"},
          {"body", "La vente a ete enregistree et sera envoyee au serveur si necessaire."}}},
        {"level wins over type and is lower-cased", {{"type", "error"}, {"level", "WARNING"}}, {{"type", "warning"}}},
        {"a level outside the four types", {{"level", "urgent"}}, {{"type", "info"}}},
        {"type used when there is no level", {{"type", "Error"}}, {{"type", "error"}}},
        {"category, route and meta are kept",
         {{"category", "ai_reply"}, {"action_route", "/assistant-ia"}, {"meta", {{"k", 1}}}},
         {{"category", "ai_reply"}, {"action_route", "/assistant-ia"}, {"meta", {{"k", 1}}}}},
        {"a meta that is not a map", {{"meta", "texte"}}, {{"meta", Json::object()}, {"category", nullptr}}},
        {"a malformed payload", {{"type", "sync"}, {"payload", 12}}, fallback},
    };
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.rule);
        awaitTask(service().clearAll());
        const Json list = recordAfter(c.event);
        if (c.expected.is_null()) {
            EXPECT_EQ(list, Json::array());
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        for (const auto& field : c.expected.items())
            EXPECT_EQ(list[0][field.key()], field.value()) << field.key();
        EXPECT_EQ(list[0]["time"], toStd(SyncTime::nowLocalIso()));
    }
}

// The list keeps the newest 500 records, and what each event writes stops
// growing at the cap: on a history of 5,000 records (as an older run left it)
// the next events each write 500 records, the same as one another, never 5,000.
TEST_F(NotificationServiceTest, ListKeepsTheNewest500AndItsCostStopsGrowing)
{
    const auto stored = [&] { return preferences().getString(QStringLiteral("notifications")).value_or(QString()); };
    push(QStringLiteral("N0"));
    const qsizetype first = stored().size();

    Json history = Json::array();
    for (int id = 5000; id >= 1; --id)
        history.push_back(Json{{"id", id}, {"title", "N0"}, {"body", "N0 (corps)"}, {"type", "info"}, {"category", "info"},
            {"action_route", nullptr}, {"meta", Json::object()}, {"time", "2026-01-01T00:00:00.000"}, {"read", true}});
    preferences().setString(QStringLiteral("notifications"), toQt(history.dump()));
    preferences().setInt(QStringLiteral("last_notification_id"), 5000);

    push(QStringLiteral("N1"));
    const qsizetype afterOne = stored().size();
    push(QStringLiteral("N2"));
    const qsizetype afterTwo = stored().size();
    const Json list = all();
    ASSERT_EQ(list.size(), NotificationService::kMaxStored);
    EXPECT_EQ(list.front()["id"], 5002);
    EXPECT_EQ(list.back()["id"], 5002 - 499);
    EXPECT_NEAR(double(afterOne), double(afterTwo), 64.0); // a digit or a time stamp more or less
    EXPECT_LT(afterOne, qsizetype(history.dump().size() / 9));
    EXPECT_LE(afterOne, first * qsizetype(NotificationService::kMaxStored) * 2);
}

// The same notice while the last one is unread is not stored again: it only
// brings that one's time up to date. Another notice, or a read one, is new.
TEST_F(NotificationServiceTest, RepeatedNoticesCoalesce)
{
    service();
    for (int i = 0; i < 20; ++i)
        NotificationSyncService::instance().notify("local_create", {{"resource", "sales"}});
    Json list = recordAfter({{"event", "SALE_CREATED"}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["title"], "Vente enregistree");
    EXPECT_EQ(list[1]["title"], "Mise a jour effectuee");
    list = recordAfter({{"event", "SALE_CREATED"}});
    EXPECT_EQ(list.size(), 2u);
    list = recordAfter({{"event", "SALE_CREATED"}, {"body", "Autre texte"}});
    EXPECT_EQ(list.size(), 3u);
}

// A live-channel hint or a stock invalidation makes no notice of its own: the
// pull announces new data once, and a pull that brings nothing says nothing.
TEST_F(NotificationServiceTest, HintsWithoutNewDataStayQuiet)
{
    service();
    for (const Json& hint : {Json{{"type", "realtime"}, {"event", "realtime_connected"}},
             Json{{"type", "realtime"}, {"event", "sync.done"}, {"channel", "private-sync-channel.7"}},
             Json{{"type", "stock_invalidate"}, {"event", "stock.updated"}, {"resource", "stock"}}})
        EXPECT_EQ(recordAfter(hint), Json::array()) << hint.dump();
    const Json list = recordAfter({{"type", "pull"}, {"event", "DATA_UPDATED"}, {"pulled_count", 3}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Donnees mises a jour");
}

} // namespace

namespace {

// Several notices in one call land as consecutive pushes would: the last one
// newest, ids in order across the wrap, one bus event each, and the list still
// cut to its newest kMaxStored records.
TEST_F(NotificationServiceTest, PushAllStoresNoticesAsSuccessivePushesWould)
{
    preferences().setInt("last_notification_id", NotificationService::kIdModulus - 2);
    Json older = Json::array();
    for (std::size_t i = 0; i < NotificationService::kMaxStored - 1; ++i)
        older.push_back(Json{{"id", 7}, {"title", "ancienne"}, {"body", "b"}, {"type", "info"}, {"read", true}});
    preferences().setString("notifications", QString::fromStdString(older.dump()));
    std::vector<Json> events;
    QObject context;
    NotificationBus::instance().listen(&context, [&events](const Json& event) { events.push_back(event); });

    std::vector<NotificationInput> inputs;
    for (const char* title : {"un", "deux", "trois"})
        inputs.push_back({.title = QString::fromLatin1(title), .body = QStringLiteral("corps"), .type = "success"});
    awaitTask(service().pushAll(std::move(inputs)));
    awaitTask(service().pushAll({}));

    const Json list = all();
    ASSERT_EQ(list.size(), NotificationService::kMaxStored);
    EXPECT_EQ(list[0]["title"], "trois");
    EXPECT_EQ(list[1]["title"], "deux");
    EXPECT_EQ(list[2]["title"], "un");
    EXPECT_EQ(list[3]["title"], "ancienne");
    EXPECT_EQ(list[2]["id"], NotificationService::kIdModulus - 1);
    EXPECT_EQ(list[1]["id"], 0);
    EXPECT_EQ(list[0]["id"], 1);
    EXPECT_EQ(awaitTask(service().nextNotificationId()), 2);
    testsupport::waitUntil([&] { return events.size() >= 3; });
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["title"], "un");
    EXPECT_EQ(events[2]["title"], "trois");
    EXPECT_EQ(events[2]["origin"], "notification_service");
}

} // namespace
