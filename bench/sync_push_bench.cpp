/*
 * Times the push of queued records to a fake server and compares it with the cost of the HTTP
 * posts alone. Each run opens a database for a new account, fills it with a synchronised catalogue
 * and pending items, then runs push cycles until nothing is pending or the cycle budget is spent.
 * The chunk posts recorded by the fake are then sent again without the engine as the baseline.
 * Store and fake server must use the same UUID helpers, because queued items refer to records both
 * sides already hold.
 */
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "core/network/api_wrapper.h"
#include "core/network/server_address.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_transport.h"
#include "support/fake_back_office.h"
#include "support/fake_sync_server.h"
#include "support/figure_summary.h"
#include "support/in_memory_secret_store.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using benchdata::runOnEventLoop;

// Must not fall below kQueuedPerKind: movement i refers to stored product i, so a smaller
// catalogue would leave movements pointing at products never seeded.
constexpr int kStoredProducts = 2000;
constexpr int kQueuedPerKind = 250; // clients, products, stock movements, sales: 1,000 items
constexpr const char* kCaisseUuid = "cccccccc-0000-4000-8000-000000000001";

std::string productUuid(int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "aaaaaaaa-0000-4000-8000-%012d", i);
    return text;
}

// The prefix must be eight hexadecimal digits and differ per kind, or two records with the same i
// would share a UUID. Stored products use aaaaaaaa, so no queued kind may take it.
std::string uuidOf(const char* prefix, int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, i);
    return text;
}

// Reads i as seconds since midnight, so text order follows queue order: i = 1000 gives 00:16:40.
// The clock wraps at 86,400.
std::string at(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:%02d.000Z", i / 3600 % 24, i / 60 % 60, i % 60);
    return text;
}

// The stored catalogue and register (synchronised) and the 1,000 queued items.
void fillPushStore(SqliteConnection& c)
{
    // One transaction covers all 3,001 inserts; otherwise SQLite would commit after each statement
    // and slow the set-up.
    c.execute("BEGIN");
    const auto putEntity = [&c](const std::string& id, const char* resource, const Json& payload,
                                const std::string& uuid, qint64 serverId) {
        c.execute("INSERT INTO local_entities (id, resource, payload, entity_uuid, server_id, sync_status, "
                  "sync_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'synced', 1, ?, ?)",
                  Json::array({id, resource, payload.dump(), uuid, serverId, at(0), at(0)}));
    };
    for (int i = 1; i <= kStoredProducts; ++i)
        putEntity("p" + std::to_string(i), "products",
                  Json{{"id", i}, {"produit_uuid", productUuid(i)}, {"nom", "Produit " + std::to_string(i)},
                       {"prix_vente", "10.00"}},
                  productUuid(i), i);
    putEntity("k1", "caisses", Json{{"id", 1}, {"caisse_uuid", kCaisseUuid}, {"nom", "Caisse"}}, kCaisseUuid, 1);

    // putItem holds this by reference, so the count runs on across the four kinds: the first
    // client gets 1, the first sale 4, the last sale 1000.
    int order = 0;
    const auto putItem = [&c, &order](const std::string& id, const char* type, const std::string& uuid,
                                      const Json& payload) {
        ++order;
        c.execute("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, "
                  "retries, retry_count, priority, created_at, updated_at) "
                  "VALUES (?, ?, 'create', ?, ?, ?, '', 'pending', 0, 0, 0, ?, ?)",
                  Json::array({id, type, "local-" + id, uuid, payload.dump(), at(order), at(order)}));
    };
    for (int i = 1; i <= kQueuedPerKind; ++i) {
        const std::string client = uuidOf("bbbbbbbb", i);
        putItem("cli" + std::to_string(i), "client", client,
                Json{{"client_uuid", client}, {"nom", "Client " + std::to_string(i)}, {"telephone", "0990000000"}});
        const std::string product = uuidOf("dddddddd", i);
        putItem("prod" + std::to_string(i), "product", product,
                Json{{"produit_uuid", product}, {"nom", "Nouveau " + std::to_string(i)}, {"prix_vente", "5.00"}});
        const std::string movement = uuidOf("eeeeeeee", i);
        putItem("mv" + std::to_string(i), "stock_movement", movement,
                Json{{"mouvement_uuid", movement}, {"produit_uuid", productUuid(i)}, {"produit_id", i},
                     {"type", "ENTREE"}, {"quantite", 3}});
        Json lines = Json::array();
        for (int line = 0; line < 5; ++line) {
            // Five neighbouring products per sale: i = 1 takes 6 to 10, i = 250 takes 1251 to
            // 1255. The modulo plus one keeps p within the seeded range, and five lines at 10.00
            // give the total of 50.00.
            const int p = 1 + (i * 5 + line) % kStoredProducts;
            lines.push_back(Json{{"produit_uuid", productUuid(p)}, {"produit_id", p}, {"quantite", 1},
                                 {"prix_unitaire", "10.00"}});
        }
        const std::string sale = uuidOf("ffffffff", i);
        putItem("sale" + std::to_string(i), "sale", sale,
                Json{{"sale_uuid", sale}, {"caisse_uuid", kCaisseUuid}, {"total", "50.00"}, {"lignes", lines}});
    }
    c.execute("COMMIT");
}

struct PushFixture {
    InMemorySecretStore secrets;
    FakeBackOffice office;
    // Declared after office, since members are built in declaration order and this one needs
    // office.
    FakeSyncServer server{office};

    PushFixture()
    {
        ServerAddress::setOriginForTesting(office.origin());
        runOnEventLoop(SessionManager::saveSession({"bench@example.com", "42", "srv-token", "dev-bench"}));
        // The stored catalogue and register are the server's already.
        for (int i = 1; i <= kStoredProducts; ++i)
            server.seed("product", productUuid(i));
        server.seed("caisse", kCaisseUuid);
    }
};

qint64 pendingCount()
{
    const auto row = runOnEventLoop(LocalDatabase::instance().queryFirst(
        QStringLiteral("SELECT COUNT(*) AS n FROM sync_queue WHERE status = 'pending'")));
    // A missing row gives -1, which also ends the push loop.
    return row ? row->at("n").get<qint64>() : -1;
}

double pushSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 1,000 queued items pushed to the fake in ack mode over as many cycles as
// needed, against 1,000 bare posts of the same request bodies.
// Target: push time at most 3 times the bare round trips.
void BM_PushThousandQueuedItems(benchmark::State& state)
{
    PushFixture fixture;
    double pushSeconds = 0;
    double bareSeconds = 0;
    qint64 sent = 0;
    int cycles = 0;
    int account = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LocalDatabase& database = LocalDatabase::instance();
        runOnEventLoop(database.init(QStringLiteral("bench-push-%1@example.com").arg(++account)));
        runOnEventLoop(database.run([](SqliteConnection& c) {
            fillPushStore(c);
            return true;
        }));
        // Forgets the posts of the previous run's replay, which would otherwise be collected again
        // and inflate the baseline.
        fixture.office.clearRequests();
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        // cycles is not reset between runs, so the cap is cumulative: 20 for the first run, 40 for
        // both. If the first took 5, the second may take 35. The pending count is queried inside
        // the measured time.
        while (pendingCount() > 0 && cycles < 20 * account) {
            const Json result = runOnEventLoop(SyncEngine::instance()._runPushCycles(QStringLiteral("bench")));
            sent += result.value("sent", 0);
            ++cycles;
        }
        pushSeconds += pushSecondsSince(start);

        state.PauseTiming();
        // Collected before the replay starts, because the replay adds posts of its own to the
        // record.
        std::vector<FakeBackOffice::Request> pushed;
        for (FakeBackOffice::Request& request : fixture.office.requests()) {
            if (request.method == "POST" && QString::fromStdString(request.path).endsWith(SyncTransport::kChunkPath))
                pushed.push_back(std::move(request));
        }
        // The library's own clock covers both the push and this replay; the two are told apart by
        // pushSeconds and bareSeconds.
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        for (const FakeBackOffice::Request& request : pushed)
            runOnEventLoop(ApiWrapper::post(SyncTransport::kChunkPath, request.json()));
        bareSeconds += pushSecondsSince(start);
        state.counters["bare_requests"] = static_cast<double>(pushed.size());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["sent"] = static_cast<double>(sent) / runs;
    state.counters["cycles"] = cycles / runs;
    state.counters["items_per_s"] = static_cast<double>(sent) / pushSeconds;
    // What the engine adds per item: 3 s of push against 2 s of bare posts over 2,000 items gives
    // 0.5 ms.
    state.counters["local_ms_per_item"] = sent > 0 ? (pushSeconds - bareSeconds) * 1000.0 / static_cast<double>(sent) : 0;
    state.counters["ratio_to_bare"] = bareSeconds > 0 ? pushSeconds / bareSeconds : 0;
    benchdata::reportFigure("push of 1,000 queued items over the bare round trips (push " +
                                std::to_string(pushSeconds / runs).substr(0, 5) + " s)",
                            bareSeconds > 0 ? pushSeconds / bareSeconds : 0, "x", 3.0);
}
BENCHMARK(BM_PushThousandQueuedItems)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace
