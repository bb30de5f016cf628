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
    //
    // The pending figures are kept from one rewrite to the next: a sale that
    // gives its own rows (`sale`) and was the only writer since the last
    // rewrite adds them instead of counting again, so its cost does not grow
    // with the rows still waiting; any other write makes the next rewrite count.
    struct SaleRows {
        // The record table's write count (EntityWriteWatch) just before and
        // just after the sale's transaction.
        quint64 writesBefore = 0;
        quint64 writesAfter = 0;
        // Rows the transaction wrote, and those of them left to synchronise.
        qint64 written = 0;
        qint64 pendingSales = 0;
        qint64 pendingStockMovements = 0;
        qint64 pendingCashMovements = 0;
    };
    static QCoro::Task<bool> rewrite(std::optional<std::vector<Caisse>> registers = std::nullopt,
                                     std::optional<SaleRows> sale = std::nullopt);
    // The rows of `resource` neither synced nor demo-only (NULL status
    // included), counted through the status index. Errors reach the caller.
    static QCoro::Task<qint64> notSyncedCount(const char* resource);
};
