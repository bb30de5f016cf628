/*
 * Counts real records with one parameterised SQL query run once per resource name, then folds the
 * nine figures into the six fields of the status. Control goes from load() to countRealRecords(),
 * which opens the database, and through countOf() for each result; an exception on the way ends in
 * load() as a status of zeros.
 */
#include "services/real_workspace_status_service.h"

#include "core/db/local_database.h"
#include "core/utils/json.h"
#include "core/utils/singleton_registry.h"

#include <array>

namespace {

// The order is fixed: countRealRecords() reads the counts by position, so a name added or moved
// here means changing the indices there.
constexpr std::array kResources = {"products", "produits", "clients",          "caisses", "sales",
                                   "factures", "stock_movements", "mouvements_stock", "depenses"};

const QString kCountSql = QStringLiteral(
    "SELECT COUNT(*) AS c FROM local_entities WHERE resource = ? AND sync_status <> ? "
    "AND payload NOT LIKE ? AND payload NOT LIKE ?");

// An integer as is, another number truncated, anything else read as decimal text.
qint64 countOf(const std::optional<Json>& row)
{
    if (!row || !row->contains("c"))
        return 0;
    const Json& value = row->at("c");
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number())
        return static_cast<qint64>(value.get<double>());
    const QString text = value.is_string() ? toQt(value.get<std::string>()) : toQt(value.dump());
    bool ok = false;
    // The whole text must be a base-10 integer: "12" gives 12, while "12.5" fails and counts 0.
    const qint64 parsed = text.toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

QCoro::Task<RealWorkspaceStatus> countRealRecords()
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    std::array<qint64, kResources.size()> counts{};
    for (std::size_t i = 0; i < kResources.size(); ++i) {
        const auto row = co_await db.queryFirst(
            kCountSql, sqlArgs(kResources[i], "sandbox_only", R"(%"is_sandbox":true%)", R"(%"data_mode":"demonstration"%)"));
        counts[i] = countOf(row);
    }
    RealWorkspaceStatus status;
    // Two resource names feed one field: 3 "products" and 2 "produits" give 5.
    status.products = counts[0] + counts[1];
    status.clients = counts[2];
    status.caisses = counts[3];
    status.sales = counts[4] + counts[5];
    status.stockMovements = counts[6] + counts[7];
    status.depenses = counts[8];
    co_return status;
}

} // namespace

RealWorkspaceStatusService& RealWorkspaceStatusService::instance()
{
    return processInstance<RealWorkspaceStatusService>();
}

QCoro::Task<RealWorkspaceStatus> RealWorkspaceStatusService::load()
{
    try {
        co_return co_await countRealRecords();
    } catch (...) {
        // The dashboard shows "nothing real yet" rather than an error.
    }
    co_return RealWorkspaceStatus{};
}
