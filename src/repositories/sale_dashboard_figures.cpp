#include "repositories/sale_dashboard_figures.h"

#include "core/cache/trc_resource_stats.h"
#include "core/db/entity_write_watch.h"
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

// The rows waiting (through the status index) and, when asked, `shown`: the total comes from the per-resource figures the
// file keeps up to date (TrcResourceStats), the demo rows from an index range.
QCoro::Task<Counts> countsOf(const char* resource, bool demo, bool withShown, bool withPending = true)
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    Counts counts;
    if (withPending) {
        if (!statusIndexedConnections().contains(db.connectionId())) {
            co_await db.execute(QString::fromLatin1(kCreateStatusIndex));
            statusIndexedConnections().insert(db.connectionId());
        }
        const std::optional<Json> waiting = co_await db.queryFirst(QString::fromLatin1(kNotSynced), sqlArgs(resource));
        if (!waiting)
            throw std::runtime_error("DASHBOARD_COUNT_FAILED");
        counts.notSynced = waiting->at("not_synced").get<qint64>();
    }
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

// The pending figures of the last rewrite, and the record table's write count
// they were true at.
struct KeptPending {
    quint64 writes = 0;
    bool demo = false;
    qint64 products = 0;
    qint64 sales = 0;
    qint64 stockMovements = 0;
    qint64 cashMovements = 0;
};

std::optional<KeptPending>& keptPending()
{
    static std::optional<KeptPending> kept;
    return kept;
}

} // namespace

QCoro::Task<qint64> SaleDashboardFigures::notSyncedCount(const char* resource)
{
    const Counts counts = co_await countsOf(resource, false, false);
    co_return counts.notSynced;
}

QCoro::Task<bool> SaleDashboardFigures::rewrite(std::optional<std::vector<Caisse>> registers, std::optional<SaleRows> sale)
{
    try {
        const bool demo = DemoPayloadMarks::isSandboxActive();
        std::optional<KeptPending>& kept = keptPending();
        // The sale's rows were the only writes since the kept figures: each of
        // them is one write of the record table, and nothing wrote after them.
        const bool onlyTheSale = kept && sale && kept->demo == demo && kept->writes == sale->writesBefore
                                 && sale->writesAfter - sale->writesBefore == static_cast<quint64>(sale->written)
                                 && EntityWriteWatch::version() == sale->writesAfter;
        KeptPending pending;
        if (onlyTheSale) {
            pending = *kept;
            pending.writes = sale->writesAfter;
            pending.sales += sale->pendingSales;
            pending.stockMovements += sale->pendingStockMovements;
            pending.cashMovements += sale->pendingCashMovements;
        } else {
            kept.reset();
            // Read before the counts: a write while they are made makes the next rewrite count again.
            pending.writes = EntityWriteWatch::version();
            pending.demo = demo;
            pending.products = (co_await countsOf("products", demo, false)).notSynced;
            pending.sales = (co_await countsOf("sales", demo, false)).notSynced;
            pending.stockMovements = (co_await countsOf("stock_movements", demo, false)).notSynced;
            pending.cashMovements = (co_await countsOf("caisse_movements", demo, false)).notSynced;
        }
        const Counts products = co_await countsOf("products", demo, true, false);
        const Counts sales = co_await countsOf("sales", demo, true, false);
        Money balance;
        if (!registers)
            registers = co_await CaisseRepository::instance().getLocalCaisses();
        for (const Caisse& caisse : *registers)
            balance += Money::read(Json(caisse.soldeActuel));
        const Json kpis = {{"produits", products.shown},
                           {"articles_en_stock", products.shown},
                           {"factures", sales.shown},
                           {"pending_local_sales", pending.sales},
                           {"pending_local_products", pending.products},
                           {"pending_local_stock_movements", pending.stockMovements},
                           {"pending_local_caisse_movements", pending.cashMovements},
                           {"solde_caisses", balance.toDouble()}};
        const Json record = {{"data", {{"kpis", kpis}, {"lowStocks", Json::array()}}}};
        // Apart: a sale rewrites these figures, never the whole preferences file.
        PreferencesStore::instance().setStringApart(QString::fromLatin1(kCacheKey), toQt(record.dump()));
        kept = pending;
        co_return true;
    } catch (...) {
        // The dashboard computes its own figures when it opens; these only
        // spare it the wait.
        co_return false;
    }
}
