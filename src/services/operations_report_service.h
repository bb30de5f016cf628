#pragma once

#include "core/db/lean_movement_reader.h"
#include "core/values/local_day_clock.h"
#include "models/operations_report.h"
#include "models/stock_data.h"
#include "services/local_product_analysis_result.h"
#include "services/local_report_rows.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The operations report: built on the device from the stored records, fetched
// from the server, and kept as a stable snapshot that is served while the
// records it was computed from are unchanged. Stateless: each user creates one.
// Dates are calendar days of local time; an absent date is an open bound.
class OperationsReportService final {
public:
    static constexpr const char* kSnapshotPrefix = "operations_report_v5_";
    // The resources whose changes make a report snapshot stale.
    static const QStringList kFingerprintResources;

    OperationsReportService() = default;

    // ---- Sources and caches (operations_report_service.cpp) ----

    // The snapshot of the range when it is still valid (source "stable_sqlite"),
    // else a report built on the device and stored as the new snapshot. A
    // failing local build reaches the caller; a failing snapshot read or write does not.
    QCoro::Task<OperationsReport> fetchStableReport(std::optional<QDate> start, std::optional<QDate> end,
                                                    std::optional<QString> period = std::nullopt, bool force = false);
    // True when the range's snapshot has not been checked against the server
    // (or, never checked, built) in the last 300 s, or cannot be read.
    QCoro::Task<bool> shouldVerifyRemoteReport(std::optional<QDate> start, std::optional<QDate> end,
                                               std::optional<QString> period = std::nullopt);
    QCoro::Task<std::optional<OperationsReport>> refreshCanonicalReport(std::optional<QDate> start,
                                                                        std::optional<QDate> end,
                                                                        std::optional<QString> period, int limit);
    // The server's report (source "remote"), stored as the snapshot. None
    // offline, as a guest, without an answer, on another status than 200 or
    // when `status` is not true; a 200 whose body is not a JSON object throws.
    QCoro::Task<std::optional<OperationsReport>> fetchRemoteReport(std::optional<QDate> start,
                                                                   std::optional<QDate> end,
                                                                   std::optional<QString> period, int limit);
    // Drops every stored report snapshot after a server action that moved
    // money; never fails.
    QCoro::Task<> invalidateCache();

    // "operations_report_v5_<period or custom>_<start>_<end>".
    static QString _stableSnapshotKey(const std::optional<QDate>& start, const std::optional<QDate>& end,
                                      const std::optional<QString>& period);
    // "yyyy-MM-dd", or "all" for an open bound.
    static QString _dateKeyPart(const std::optional<QDate>& date);
    // The query of the server's report, parts joined by "&".
    static QString _remoteQuery(const std::optional<QDate>& start, const std::optional<QDate>& end,
                                const std::optional<QString>& period, int limit);

    // A stored snapshot text read back; none when it is not a report's map.
    // Larger than an answer from outside may be: a year's "Tout" is.
    static std::optional<OperationsReport> _snapshotReport(const std::string& text);
    // The stored text of a report: what toSnapshotJson().dump() writes, without
    // the whole report as one JSON tree at once (a year is hundreds of
    // thousands of lines); runs off the user-interface thread.
    static std::string _snapshotText(const OperationsReport& report);

    // Stores the report under the range's key and the fingerprint of the
    // moment; `remoteVerified` stamps the server check. Never fails.
    QCoro::Task<> _writeStableReport(const OperationsReport& report, std::optional<QDate> start,
                                     std::optional<QDate> end, std::optional<QString> period, bool remoteVerified,
                                     QString source);

    // Stores the report built on the device under `key`: the fingerprint and
    // the text are taken before this returns, the text is written afterwards
    // (a year's text takes seconds to store). Reads and writes of the key and
    // invalidateCache wait for that write. Never fails.
    QCoro::Task<> _writeStableReportAfterAnswer(const OperationsReport& report, QString key, QString source);
    // Ends when every snapshot write still running has ended.
    static QCoro::Task<> _snapshotWritesSettled();

    // ---- The report built on the device (operations_report_service_local.cpp) ----

    // Reads every stored sale, expense, cash and stock movement; never calls the
    // server. A failure to read the sales or the expenses reaches the caller.
    QCoro::Task<OperationsReport> fetchLocalReport(std::optional<QDate> start, std::optional<QDate> end);

    // An empty or unreadable date text is in range; otherwise from local
    // midnight of `start` to 23:59:59 local time of `end`, both included.
    static bool _inRange(const std::string& dateText, const std::optional<QDate>& start,
                         const std::optional<QDate>& end);
    // The range's bounds, for testing many rows: each local bound is made once,
    // as the instant in UTC, which threads can share, with the local days'
    // offsets learnt while reading the rows' dates.
    struct RangeBounds {
        std::optional<QDateTime> from;
        std::optional<QDateTime> to;
        std::shared_ptr<LocalDayClock> clock;
    };
    static RangeBounds _rangeBounds(const std::optional<QDate>& start, const std::optional<QDate>& end);
    static bool _inRange(const std::string& dateText, const RangeBounds& bounds);
    // Keeps the first line of each uuid, or of each type, reference, amount,
    // quantity and day for lines without a uuid.
    static std::vector<OperationReportItem> _deduplicate(std::vector<OperationReportItem> lines);
    // An expense's cash movement that names no expense.
    static bool _isLocalDepenseOrphanMovement(const Json& payload);
    // Movements written by sales, payments and expenses themselves.
    static bool _isGeneratedCashMovement(const OperationReportItem& line);
    static bool _isGeneratedStockMovement(const OperationReportItem& line);
    static std::vector<OperationReportItem> _paymentsFromSales(const std::vector<OperationReportItem>& sales);
    // The payment line of one sale; none when nothing was paid.
    static std::optional<OperationReportItem> _paymentFromSale(const OperationReportItem& sale);
    static std::string _clientName(const Json& payload);
    // Records of the ten synchronised resources not yet synchronised.
    QCoro::Task<qint64> _pendingCount();

    // Row readers; run off the user-interface thread. None for a row left out.
    // The default range is open.
    static std::optional<LocalSaleRow> _saleRow(const LeanMovementReader::RawRow& row, const Json& payload,
                                                const RangeBounds& range);
    static std::optional<OperationReportItem> _depenseLine(const LeanMovementReader::RawRow& row,
                                                           const Json& payload, const RangeBounds& range);
    static std::optional<LocalMovementRow> _cashMovementRow(const LeanMovementReader::RawRow& row,
                                                            const Json& payload, const RangeBounds& range);
    static std::optional<LocalMovementRow> _stockMovementRow(const LeanMovementReader::RawRow& row,
                                                             const Json& payload, const RangeBounds& range);

    struct LocalReportInputs {
        std::vector<LocalSaleRow> sales;
        std::vector<OperationReportItem> depenses;
        // The three resources of each kind, in reading order.
        std::vector<LocalMovementRow> cashMovements;
        std::vector<LocalMovementRow> stockMovements;
        LocalProductAnalysisResult analysis;
        qint64 pendingCount = 0;
        std::string generatedAt;
    };
    // The rows of the range read and decoded, with the analysis: everything
    // fetchLocalReport assembles. Its failures are fetchLocalReport's. Only the
    // payload keys the row readers read are handed over by SQLite, unless
    // `wholePayloads` (the earlier way, every payload decoded whole).
    QCoro::Task<LocalReportInputs> _readLocalInputs(std::optional<QDate> start, std::optional<QDate> end,
                                                    bool wholePayloads = false);
    // Lists, summary and analysis from the rows read; pure, so it runs off the
    // user-interface thread.
    static OperationsReport _assembleLocalReport(LocalReportInputs inputs);

    // ---- Product analysis (operations_report_service_analysis.cpp) ----

    // The stock snapshot the catalogue comes from; empty when it cannot be had.
    static QCoro::Task<StockData> _catalogueSnapshot();
    // The analysis of the catalogue and the sales already read, off the
    // user-interface thread; `sales` must outlive the call.
    QCoro::Task<LocalProductAnalysisResult> _productAnalysisFromLocal(std::optional<QDate> start,
                                                                      std::optional<QDate> end,
                                                                      const std::vector<LocalSaleRow>& sales,
                                                                      StockData catalogue);
    // Pure: the analysis of the catalogue and the sales (cancelled ones skipped,
    // each sale identifier counted once). `today` is the local date that an
    // open range falls back on.
    static LocalProductAnalysisResult _productAnalysis(const StockData& catalogue,
                                                       const std::vector<LocalSaleRow>& sales,
                                                       const std::optional<QDate>& start,
                                                       const std::optional<QDate>& end, QDate today);
    // Days from the start's calendar day to the end, both counted.
    static std::int64_t _periodDays(QDate start, QDate end);
    // Null gives 0; a number as it is; a text with "," read as "." (0 when unreadable).
    static double _number(const Json& value);
};
