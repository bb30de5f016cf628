/*
 * Feeds bus events to the notification handler and checks their four possible effects: a scheduled
 * pull, a stock invalidation put back on the bus, local rows reloaded into the memory cache, and a
 * data-changed signal. A Recorder stands behind the handler's steps, so pulls and signals are
 * merely noted and local reads return fixed rows or fail on demand. The fixture installs those
 * steps, listens on the bus and seeds the stored stock cache before a test body runs. Events go
 * straight to the handler, except in the last test, which sends one through the bus to check the
 * subscription.
 */
#include "core/realtime/realtime_notification_handler.h"

#include "core/cache/memory_cache_service.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/preferences_store.h"
#include "core/platform/realtime_hooks.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";

Produit product(const std::string& uuid, const std::string& nom)
{
    Produit::Fields fields;
    fields.nom = nom;
    fields.code = nom;
    fields.produitUuid = uuid;
    return Produit(fields);
}

Json event(const char* type, const char* name, Json payload = Json::object())
{
    return Json{{"type", type}, {"event", name}, {"payload", std::move(payload)}};
}

// The engine, the local reads and the data-changed signal, recorded.
struct Recorder {
    std::vector<std::pair<std::chrono::milliseconds, QString>> pulls;
    std::vector<std::string> reads;
    int signalsSent = 0;
    bool failReads = false;
    std::vector<Produit> localProducts = {product(kA, "Savon neuf"), product(kB, "Huile")};

    // The closures hold this object's address, so the Recorder has to stay in place while the
    // handler may call them. Assigning a fresh Recorder over it keeps them valid.
    RealtimeNotificationHandler::Steps steps()
    {
        RealtimeNotificationHandler::Steps s;
        s.schedulePull = [this](std::chrono::milliseconds delay, QString reason) { pulls.emplace_back(delay, reason); };
        s.localCaisses = [this] { return read<Caisse>("caisses", {Caisse{.id = 7, .nom = "Principale"}}); };
        s.localClients = [this] { return read<Client>("clients", {Client{.id = 3, .nom = "Awa"}}); };
        s.localProduits = [this] { return read<Produit>("produits", localProducts); };
        s.signalDataChanged = [this] { ++signalsSent; };
        return s;
    }

    // The list is noted before the failure check, so a read that throws still counts as attempted.
    // As a coroutine it delivers the exception through the returned task, and its by-value
    // arguments live in its own frame.
    template <typename T>
    QCoro::Task<std::vector<T>> read(std::string list, std::vector<T> rows)
    {
        reads.push_back(list);
        if (failReads)
            throw std::runtime_error("database is locked");
        co_return rows;
    }
};

class RealtimeNotificationHandlerTest : public ::testing::Test {
protected:
    // Replaces the steps held by the shared handler, which would otherwise point at another
    // recorder. With stock_cache seeded, its absence later means that the handler removed it.
    void SetUp() override
    {
        handler().setStepsForTesting(recorder.steps());
        NotificationBus::instance().listen(&busContext, [this](const Json& e) { busEvents.push_back(e); });
        PreferencesStore::instance().setString(QStringLiteral("stock_cache"), QStringLiteral("{\"x\":1}"));
    }

    static RealtimeNotificationHandler& handler() { return RealtimeNotificationHandler::instance(); }

    // Handles one event and lets the bus deliver what it emitted.
    void handle(const Json& e)
    {
        awaitTask(handler().handle(e));
        QCoreApplication::processEvents();
    }

    // Reduces the bus events to invalidations written as event|resource. An event without a
    // resource leaves nothing after the bar, as in STOCK_CHANGED| for a payload that is a number.
    std::vector<std::string> invalidations() const
    {
        std::vector<std::string> out;
        for (const Json& e : busEvents) {
            if (e.value("type", "") == "stock_invalidate")
                out.push_back(e.value("event", "") + "|" + e.value("resource", ""));
        }
        return out;
    }

    static bool stockCacheKept() { return PreferencesStore::instance().contains(QStringLiteral("stock_cache")); }

    FakeClock clock;
    Recorder recorder;
    QObject busContext;
    std::vector<Json> busEvents;
};

} // namespace

// The program's bus traffic, row by row.
TEST_F(RealtimeNotificationHandlerTest, TrafficTable)
{
    using Pulls = std::vector<std::pair<std::chrono::milliseconds, QString>>;
    struct Case {
        const char* what;
        Json event;
        // Delay and reason. The reason is realtime_ plus the resource, such as realtime_client, or
        // realtime_event where the payload gives no resource.
        Pulls pulls;
        std::vector<std::string> invalidations;
        // Checked apart from the invalidations, because a local stock movement is announced on the
        // bus yet leaves the stored cache in place.
        bool stockCacheKept;
        std::vector<std::string> reads;
        int signalsSent;
    };
    const Json sales = {{"resource", "sales"}};
    // Local changes have type sync and cause no pull; the re-emitted notice is also sync, but has
    // no event name and does pull. The resource may sit under resource, type or table, and
    // capitals do not matter: Products reaches the produits read. The last row keeps the handler
    // from reacting to invalidations it emitted itself.
    const Case cases[] = {
        {"local sale", event("sync", "local_create", sales), {}, {}, true, {}, 0},
        {"local stock movement", event("sync", "local_create", {{"resource", "stock_movements"}}), {},
         {"local_create|stock_movements"}, true, {}, 1},
        {"local register movement", event("sync", "local_create", {{"resource", "caisse_movements"}}), {}, {}, true,
         {"caisses"}, 1},
        {"local register", event("sync", "local_create", {{"resource", "caisses"}}), {}, {}, true, {"caisses"}, 1},
        {"local client", event("sync", "local_create", {{"type", "clients"}}), {}, {}, true, {"clients"}, 1},
        {"local product", event("sync", "local_create", {{"table", "Products"}}), {}, {}, true, {"produits"}, 1},
        {"offline movements", event("sync", "OFFLINE_MOVEMENTS_UPDATED"), {}, {}, true, {}, 0},
        {"channel event", event("realtime", "client.updated", {{"resource", "client"}}), {{650ms, "realtime_client"}},
         {}, true, {"clients"}, 1},
        {"channel event, unknown resource", event("realtime", "vente.created", sales), {{650ms, "realtime_sales"}}, {},
         true, {}, 0},
        {"channel connected", event("realtime", "realtime_connected", {{"resource", "sync"}}),
         {{650ms, "realtime_sync"}}, {}, true, {}, 0},
        {"re-emitted sync notice",
         Json{{"type", "sync"}, {"title", "Donnees en cours de mise a jour"}, {"origin", "notification_service"}},
         {{650ms, "realtime_event"}}, {}, true, {}, 0},
        {"stock event about products", event("realtime", "stock.updated", {{"resource", "products"}}),
         {{650ms, "realtime_products"}}, {"stock.updated|products"}, false, {"produits"}, 1},
        {"payload not a map", Json{{"type", "realtime"}, {"event", "changed"}, {"payload", "clients"}},
         {{650ms, "realtime_event"}}, {}, true, {}, 0},
        // Without a resource there is nothing to reload, and so no signal.
        {"payload not a map, stock name", Json{{"type", "realtime"}, {"event", "STOCK_CHANGED"}, {"payload", 4}},
         {{650ms, "realtime_event"}}, {"STOCK_CHANGED|"}, false, {}, 0},
        {"offline stock", event("sync", "OFFLINE_STOCK_REBUILT", {{"resource", "stocks"}}), {},
         {"OFFLINE_STOCK_REBUILT|stocks"}, false, {}, 1},
        {"own emission", Json{{"type", "stock_invalidate"}, {"event", "stock.updated"}, {"resource", "stocks"}}, {}, {},
         true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share one handler, so the recorder, the bus list and the cache entry return to
        // their starting state here. The entry must be written again after a row that removed it.
        recorder = Recorder();
        handler().setStepsForTesting(recorder.steps());
        busEvents.clear();
        PreferencesStore::instance().setString(QStringLiteral("stock_cache"), QStringLiteral("{}"));
        handle(c.event);
        EXPECT_EQ(recorder.pulls, c.pulls);
        EXPECT_EQ(invalidations(), c.invalidations);
        EXPECT_EQ(stockCacheKept(), c.stockCacheKept);
        EXPECT_EQ(recorder.reads, c.reads);
        EXPECT_EQ(recorder.signalsSent, c.signalsSent);
    }
}

// In-app records re-emitted by the store with their own types cause nothing.
TEST_F(RealtimeNotificationHandlerTest, InAppRecordsAreIgnored)
{
    // Under type realtime this name and payload would cause a pull, an invalidation and a reload,
    // so the type alone makes the difference. An empty type and, below, a missing one are ignored
    // too.
    for (const char* type : {"success", "error", "warning", "info", ""})
        handle(Json{{"type", type}, {"event", "stock.updated"}, {"payload", {{"resource", "products"}}}});
    handle(Json{{"event", "stock.updated"}});
    EXPECT_TRUE(recorder.pulls.empty());
    EXPECT_TRUE(busEvents.empty());
    EXPECT_TRUE(stockCacheKept());
    EXPECT_TRUE(recorder.reads.empty());
    EXPECT_EQ(recorder.signalsSent, 0);
}

// A pull request leaves one record in today's diagnostic log.
TEST_F(RealtimeNotificationHandlerTest, PullIsLogged)
{
    handle(event("realtime", "produit.updated", {{"resource", "Produits"}}));
    const auto logged = testsupport::loggedEventsNamed("SYNC_PULL_REALTIME_TRIGGERED");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].at("realtime_event"), "produit.updated");
    EXPECT_EQ(logged[0].at("resource"), "produits");
    const std::vector<std::string> keys = testsupport::keysOf(logged[0]);
    // Guards the begin() + 4 below. The leading four keys are fixed, and a record may carry more
    // after them.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"event", "realtime_event", "resource", "timestamp"}));
}

// A realtime product reload only adds products the cache does not hold yet.
TEST_F(RealtimeNotificationHandlerTest, ProductReloadOnlyAddsNewProducts)
{
    // kA is cached as Savon, while the local rows hold it as Savon neuf beside the uncached kB.
    // The result, Huile and Savon, shows that kB is added and kA's cached entry is not
    // overwritten.
    MemoryCacheService::instance().setProduits({product(kA, "Savon")}, ProductSource::server);
    handle(event("sync", "local_update", {{"resource", "products"}}));
    std::vector<std::string> names;
    for (const Produit& p : *MemoryCacheService::instance().produits())
        names.push_back(p.nom());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Huile", "Savon"}));

    // The cache must end up with just the one row the step returned. Further down, the resource
    // cash leads to the caisses read.
    handle(event("sync", "local_update", {{"resource", "clients"}}));
    ASSERT_EQ(MemoryCacheService::instance().clients()->size(), 1u);
    EXPECT_EQ(MemoryCacheService::instance().clients()->front().nom, "Awa");
    handle(event("sync", "local_update", {{"resource", "cash"}}));
    ASSERT_EQ(MemoryCacheService::instance().caisses()->size(), 1u);
    EXPECT_EQ(MemoryCacheService::instance().caisses()->front().nom, "Principale");
}

// A failing read ends that event's handling without the signal; the next event is handled.
TEST_F(RealtimeNotificationHandlerTest, FailingReadSendsNoSignal)
{
    recorder.failReads = true;
    handle(event("realtime", "client.updated", {{"resource", "clients"}}));
    // The pull does not depend on the local read: it is recorded although the read threw.
    EXPECT_EQ(recorder.pulls.size(), 1u);
    EXPECT_EQ(recorder.signalsSent, 0);

    recorder.failReads = false;
    handle(event("realtime", "client.updated", {{"resource", "clients"}}));
    EXPECT_EQ(recorder.pulls.size(), 2u);
    EXPECT_EQ(recorder.signalsSent, 1);
}

// The subscription is made once, by start-up's handler start; each bus event is then handled once.
TEST_F(RealtimeNotificationHandlerTest, InitSubscribesOnce)
{
    EXPECT_FALSE(handler().isListening());
    awaitTask(RealtimeHooks::startNotificationHandler());
    // A repeated init on purpose: if it subscribed again, the single event below would record two
    // pulls and two signals.
    handler().init();
    EXPECT_TRUE(handler().isListening());

    NotificationBus::instance().emitEvent(event("realtime", "client.updated", {{"resource", "clients"}}));
    // Waiting for at least one signal and then draining the event loop gives an unwanted second
    // delivery the chance to show before the exact counts are checked.
    ASSERT_TRUE(waitUntil([&] { return recorder.signalsSent >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.pulls.size(), 1u);
    EXPECT_EQ(recorder.signalsSent, 1);
}
