#pragma once

#include "models/caisse.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

// The key figures the dashboard shows first, rewritten into "dashboard_cache"
// after each recorded sale from counts the database makes itself, so a sale
// never decodes every stored row for them.
class SaleDashboardFigures {
public:
    SaleDashboardFigures() = delete;

    static constexpr const char* kCacheKey = "dashboard_cache";

    // {"data": {"kpis": {produits, articles_en_stock, factures,
    // pending_local_sales, pending_local_products, pending_local_stock_movements,
    // pending_local_caisse_movements, solde_caisses}, "lowStocks": []}}. Rows
    // count by their status: demo rows only while the demo is shown, the others
    // otherwise. Pending figures are the rows not yet synchronised; the balance
    // is the sum of the registers' balances (`registers` when the caller has
    // just read them, else read here). False when a figure could not be read
    // (nothing is written then); never throws.
    static QCoro::Task<bool> rewrite(std::optional<std::vector<Caisse>> registers = std::nullopt);
    // The rows of `resource` neither synced nor demo-only (NULL status
    // included), counted through the status index. Errors reach the caller.
    static QCoro::Task<qint64> notSyncedCount(const char* resource);
};
