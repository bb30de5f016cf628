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
// The demo rows of the products and the sales, from ranges of the status index.
constexpr const char* kDemoRows =
    "SELECT resource, COUNT(*) AS demo FROM local_entities WHERE resource IN ('products', 'sales') "
    "AND sync_status IN ('sandbox_only', 'demo_only') GROUP BY resource";

std::set<quint64>& statusIndexedConnections()
{
    static std::set<quint64> ids;
    return ids;
}

// The rows of `resource` waiting, through the status index.
QCoro::Task<qint64> pendingOf(const char* resource)
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    if (!statusIndexedConnections().contains(db.connectionId())) {
        co_await db.execute(QString::fromLatin1(kCreateStatusIndex));
        statusIndexedConnections().insert(db.connectionId());
    }
    const std::optional<Json> waiting = co_await db.queryFirst(QString::fromLatin1(kNotSynced), sqlArgs(resource));
    if (!waiting)
        throw std::runtime_error("DASHBOARD_COUNT_FAILED");
    co_return waiting->at("not_synced").get<qint64>();
}

struct Shown {
    qint64 products = 0;
    qint64 sales = 0;
};

// The products and sales shown: totals from the per-resource figures the file
// keeps up to date (TrcResourceStats), demo rows from the status index; two
// reads for both.
QCoro::Task<Shown> shownProductsAndSales(bool demo)
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    std::vector<std::string> resources{"products", "sales"};
    const std::vector<Json> totals = co_await TrcResourceStats::read(db, std::move(resources));
    const std::vector<Json> demoRows = co_await db.query(QString::fromLatin1(kDemoRows));
    const auto figure = [](const std::vector<Json>& rows, const char* resource, const char* column) {
        for (const Json& row : rows) {
            if (row.at("resource") == resource)
                return row.at(column).get<qint64>();
        }
        return qint64{0};
    };
    const auto shown = [&](const char* resource) {
        const qint64 demoCount = figure(demoRows, resource, "demo");
        return demo ? demoCount : figure(totals, resource, "c") - demoCount;
    };
    co_return Shown{shown("products"), shown("sales")};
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
    co_return co_await pendingOf(resource);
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
            pending.products = co_await pendingOf("products");
            pending.sales = co_await pendingOf("sales");
            pending.stockMovements = co_await pendingOf("stock_movements");
            pending.cashMovements = co_await pendingOf("caisse_movements");
        }
        const Shown shown = co_await shownProductsAndSales(demo);
        Money balance;
        if (!registers)
            registers = co_await CaisseRepository::instance().getLocalCaisses();
        for (const Caisse& caisse : *registers)
            balance += Money::read(Json(caisse.soldeActuel));
        const Json kpis = {{"produits", shown.products},
                           {"articles_en_stock", shown.products},
                           {"factures", shown.sales},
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
