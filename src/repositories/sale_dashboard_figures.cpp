#include "repositories/sale_dashboard_figures.h"

#include "core/cache/trc_resource_stats.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/platform/preferences_store.h"
#include "core/utils/money.h"
#include "repositories/caisse_repository.h"
#include "repositories/demo_payload_marks.h"

#include <set>

namespace {

// Counting by status reads the index alone, never the rows: a file with a
// million movements counts its few unsynchronised ones in a moment. Made
// (IF NOT EXISTS) on the open file before its first count.
constexpr const char* kCreateStatusIndex =
    "CREATE INDEX IF NOT EXISTS idx_local_entities_resource_status ON local_entities(resource, sync_status)";

// Rows of resource ?1 neither synced nor demo-only (NULL status included), as
// ranges of the index around the two excluded values: a count of the rows
// still waiting, never of the history.
constexpr const char* kNotSynced =
    "SELECT (SELECT COUNT(*) FROM local_entities WHERE resource = ?1 AND sync_status IS NULL) + "
    "(SELECT COUNT(*) FROM local_entities WHERE resource = ?1 AND sync_status < 'sandbox_only') + "
    "(SELECT COUNT(*) FROM local_entities WHERE resource = ?1 AND sync_status > 'sandbox_only' "
    "AND sync_status < 'synced') + "
    "(SELECT COUNT(*) FROM local_entities WHERE resource = ?1 AND sync_status > 'synced') AS not_synced";
constexpr const char* kDemo =
    "SELECT COUNT(*) AS demo FROM local_entities WHERE resource = ?1 AND sync_status IN ('sandbox_only', 'demo_only')";

std::set<quint64>& statusIndexedConnections()
{
    static std::set<quint64> ids;
    return ids;
}

struct Counts {
    qint64 shown = 0;
    qint64 notSynced = 0;
};

// `shown` only when asked: the total comes from the per-resource figures the
// file keeps up to date (TrcResourceStats), the demo rows from an index range.
QCoro::Task<Counts> countsOf(const char* resource, bool demo, bool withShown)
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    if (!statusIndexedConnections().contains(db.connectionId())) {
        co_await db.execute(QString::fromLatin1(kCreateStatusIndex));
        statusIndexedConnections().insert(db.connectionId());
    }
    const std::optional<Json> waiting = co_await db.queryFirst(QString::fromLatin1(kNotSynced), sqlArgs(resource));
    if (!waiting)
        throw std::runtime_error("DASHBOARD_COUNT_FAILED");
    Counts counts;
    counts.notSynced = waiting->at("not_synced").get<qint64>();
    if (!withShown)
        co_return counts;
    std::vector<std::string> only{resource};
    const std::vector<Json> figures = co_await TrcResourceStats::read(db, std::move(only));
    const qint64 total = figures.empty() ? 0 : figures.front().at("c").get<qint64>();
    const std::optional<Json> demoRow = co_await db.queryFirst(QString::fromLatin1(kDemo), sqlArgs(resource));
    if (!demoRow)
        throw std::runtime_error("DASHBOARD_COUNT_FAILED");
    const qint64 demoRows = demoRow->at("demo").get<qint64>();
    counts.shown = demo ? demoRows : total - demoRows;
    co_return counts;
}

} // namespace

QCoro::Task<qint64> SaleDashboardFigures::notSyncedCount(const char* resource)
{
    const Counts counts = co_await countsOf(resource, false, false);
    co_return counts.notSynced;
}

QCoro::Task<bool> SaleDashboardFigures::rewrite(std::optional<std::vector<Caisse>> registers)
{
    try {
        const bool demo = DemoPayloadMarks::isSandboxActive();
        const Counts products = co_await countsOf("products", demo, true);
        const Counts sales = co_await countsOf("sales", demo, true);
        const Counts stockMovements = co_await countsOf("stock_movements", demo, false);
        const Counts cashMovements = co_await countsOf("caisse_movements", demo, false);
        Money balance;
        if (!registers)
            registers = co_await CaisseRepository::instance().getLocalCaisses();
        for (const Caisse& caisse : *registers)
            balance += Money::read(Json(caisse.soldeActuel));
        const Json kpis = {{"produits", products.shown},
                           {"articles_en_stock", products.shown},
                           {"factures", sales.shown},
                           {"pending_local_sales", sales.notSynced},
                           {"pending_local_products", products.notSynced},
                           {"pending_local_stock_movements", stockMovements.notSynced},
                           {"pending_local_caisse_movements", cashMovements.notSynced},
                           {"solde_caisses", balance.toDouble()}};
        const Json record = {{"data", {{"kpis", kpis}, {"lowStocks", Json::array()}}}};
        // Apart: a sale rewrites these figures, never the whole preferences file.
        PreferencesStore::instance().setStringApart(QString::fromLatin1(kCacheKey), toQt(record.dump()));
        co_return true;
    } catch (...) {
        // The dashboard computes its own figures when it opens; these only
        // spare it the wait.
        co_return false;
    }
}
