#pragma once

#include "core/utils/json.h"
#include "models/dashboard.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// The dashboard's key figures, computed on the device from the local records.
// The stable snapshot "dashboard_v3" spares the computation while the records
// it was built from (and the local day) are unchanged, as the per-resource
// figures the file keeps (TrcResourceStats) tell without counting; the preference
// "dashboard_cache" keeps the last result, which the screen paints first and
// the next computation folds in. Stateless: each caller makes one.
class DashboardService final {
public:
    static constexpr const char* kCacheKey = "dashboard_cache";
    static constexpr const char* kSnapshotKey = "dashboard_v3";
    static const QStringList kFingerprintResources;

    DashboardService() = default;

    // The figures, or nothing when a step fails (logged as
    // "DASHBOARD_FETCH_FAILED"); never throws. Writes the cache and the
    // snapshot after every computation, nothing on a snapshot hit.
    QCoro::Task<std::optional<Dashboard>> fetchDashboard();

    // The cached figures of a decoded cache, keys normalised; empty when none can be read.
    static Json _extractKpisFromParsed(const Json& parsed);
    static std::string _normalizeKpiKey(const std::string& key);
    // Counts as whole numbers, amounts with two decimals, everything else unchanged.
    static Json _sanitizeKpiTypes(const Json& kpis);
    // The snapshot fingerprint: the resources' fingerprint, "|" and the local
    // date, so that a new day recomputes "today".
    static QString _withLocalDay(const QString& fingerprint);
    // The fingerprint fetchDashboard files its snapshot under: the kept
    // figures of kFingerprintResources, else (logged) their counted one.
    static QCoro::Task<QString> _fingerprint();

    // {kpis, lowStocks} of the local records. The sales are the window's,
    // found through the day index, the movements those the stock ledger keeps
    // (DashboardStockLedger); every row is read when the file has no such
    // index or the recent rows may lie before the window.
    static QCoro::Task<Json> _localFigures();
    // The same from every sale and movement.
    static QCoro::Task<Json> _localFiguresFromEveryRow();

private:
    static QCoro::Task<Json> _pendingCounts();
    static QCoro::Task<double> _cashBalance();
    static Json _readCache();
};
