#include "services/operations_report_service.h"

#include "core/cache/trc_stable_snapshot_store.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/network_service.h"
#include "core/session/session_manager.h"
#include "core/utils/future_result.h"
#include "core/utils/json_within.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kReportPath = "/ordamontex/reports/operations?";

const char* const kSourceRemote = "remote";
const char* const kSourceSnapshot = "stable_sqlite";

// The report's own snapshot text: "Tout" on a year of sales writes well over
// the cap on text from outside, which would make every such snapshot a miss.
constexpr std::size_t kMaxSnapshotBytes = std::size_t(1) << 30;

// A 200 answer: the body must be a JSON object; the report only when `status` is true.
std::optional<OperationsReport> answeredReport(const std::string& body)
{
    const Json decoded = parseJsonChecked(body);
    if (!decoded.is_object())
        throw std::runtime_error("REPORT_ANSWER_NOT_A_MAP");
    const auto status = decoded.find("status");
    if (status == decoded.end() || !status->is_boolean() || !status->get<bool>())
        return std::nullopt;
    return OperationsReport::fromJson(decoded, kSourceRemote);
}

} // namespace

std::optional<OperationsReport> OperationsReportService::_snapshotReport(const std::string& text)
{
    JsonRefusal refusal = JsonRefusal::None;
    const Json decoded = parseJsonWithin(text, kMaxSnapshotBytes, &refusal);
    if (refusal != JsonRefusal::None)
        logSwallowedFailure("OPERATIONS_REPORT_SNAPSHOT_UNREADABLE", jsonRefusalCode(refusal));
    if (!decoded.is_object())
        return std::nullopt;
    return OperationsReport::fromJson(decoded, kSourceSnapshot);
}

std::string OperationsReportService::_snapshotText(const OperationsReport& report)
{
    // Everything but the three lists is small: written whole, with each list
    // empty, then each list is written into its place a line at a time.
    OperationsReport head;
    head.reportVersion = report.reportVersion;
    head.summary = report.summary;
    head.productAnalysis = report.productAnalysis;
    head.generatedAt = report.generatedAt;
    head.source = report.source;
    const std::string outline = head.toSnapshotJson().dump();
    const std::pair<std::string_view, const std::vector<OperationReportItem>*> lists[] = {
        {R"("commercial_operations":[])", &report.commercialOperations},
        {R"("cash_operations":[])", &report.cashOperations},
        {R"("stock_operations":[])", &report.stockOperations}};
    std::string text;
    std::size_t from = 0;
    for (const auto& [emptyList, items] : lists) {
        // A quote inside a text value is escaped, so the key is found only as a key.
        const std::size_t at = outline.find(emptyList, from);
        if (at == std::string::npos)
            return report.toSnapshotJson().dump();
        const std::size_t close = at + emptyList.size() - 1;
        text.append(outline, from, close - from);
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i != 0)
                text += ',';
            text += (*items)[i].toJson().dump();
        }
        from = close;
    }
    text.append(outline, from, std::string::npos);
    return text;
}

const QStringList OperationsReportService::kFingerprintResources = {
    QStringLiteral("sales"),           QStringLiteral("depenses"), QStringLiteral("caisse_movements"),
    QStringLiteral("cash_movements"),  QStringLiteral("caisse_mouvements"), QStringLiteral("stock_movements"),
    QStringLiteral("products"),        QStringLiteral("produits"), QStringLiteral("paiements"),
    QStringLiteral("payments")};

QString OperationsReportService::_dateKeyPart(const std::optional<QDate>& date)
{
    if (!date)
        return QStringLiteral("all");
    return QStringLiteral("%1-%2-%3")
        .arg(date->year(), 4, 10, QLatin1Char('0'))
        .arg(date->month(), 2, 10, QLatin1Char('0'))
        .arg(date->day(), 2, 10, QLatin1Char('0'));
}

QString OperationsReportService::_stableSnapshotKey(const std::optional<QDate>& start,
                                                    const std::optional<QDate>& end,
                                                    const std::optional<QString>& period)
{
    const QString code = period && !period->isEmpty() ? *period : QStringLiteral("custom");
    return QString::fromLatin1(kSnapshotPrefix) + code + u'_' + _dateKeyPart(start) + u'_' + _dateKeyPart(end);
}

QString OperationsReportService::_remoteQuery(const std::optional<QDate>& start, const std::optional<QDate>& end,
                                              const std::optional<QString>& period, int limit)
{
    QStringList parts;
    if (start)
        parts << QStringLiteral("start_date=") + _dateKeyPart(start);
    if (end)
        parts << QStringLiteral("end_date=") + _dateKeyPart(end);
    if (period.value_or(QString()).toLower() == QLatin1String("all") && !start && !end)
        parts << QStringLiteral("period=all") << QStringLiteral("all=1");
    parts << QStringLiteral("limit=%1").arg(limit) << QStringLiteral("per_page=%1").arg(limit);
    return parts.join(u'&');
}

QCoro::Task<OperationsReport> OperationsReportService::fetchStableReport(std::optional<QDate> start,
                                                                         std::optional<QDate> end,
                                                                         std::optional<QString> period, bool force)
{
    const QString key = _stableSnapshotKey(start, end, period);
    std::optional<OperationsReport> stored;
    if (!force) {
        // A snapshot that cannot be read counts as absent.
        std::function<QCoro::Task<>()> read = [&stored, &key]() -> QCoro::Task<> {
            TrcStableSnapshotStore& store = TrcStableSnapshotStore::instance();
            const QString fingerprint = co_await store.fingerprintForResources(kFingerprintResources);
            std::optional<std::string> text = co_await store.readJsonText(fingerprint, key);
            if (!text)
                co_return;
            QFuture<std::optional<OperationsReport>> decoding = QtConcurrent::run(&_snapshotReport, std::move(*text));
            stored = co_await takeFutureResult(std::move(decoding));
        };
        co_await runBestEffortAsync("OPERATIONS_REPORT_SNAPSHOT_READ_FAILED", std::move(read));
    }
    if (stored)
        co_return OperationsReport(std::move(*stored));
    OperationsReport report = co_await fetchLocalReport(start, end);
    co_await _writeStableReport(report, start, end, period, false, QString::fromStdString(report.source));
    co_return report;
}

QCoro::Task<bool> OperationsReportService::shouldVerifyRemoteReport(std::optional<QDate> start,
                                                                    std::optional<QDate> end,
                                                                    std::optional<QString> period)
{
    co_return co_await TrcStableSnapshotStore::instance().shouldVerifyRemote(_stableSnapshotKey(start, end, period));
}

QCoro::Task<std::optional<OperationsReport>> OperationsReportService::refreshCanonicalReport(
    std::optional<QDate> start, std::optional<QDate> end, std::optional<QString> period, int limit)
{
    co_return co_await fetchRemoteReport(start, end, std::move(period), limit);
}

QCoro::Task<std::optional<OperationsReport>> OperationsReportService::fetchRemoteReport(
    std::optional<QDate> start, std::optional<QDate> end, std::optional<QString> period, int limit)
{
    if (!co_await NetworkService::instance().isOnline() || SessionManager::isGuest())
        co_return std::nullopt;
    const QString path = QString::fromLatin1(kReportPath) + _remoteQuery(start, end, period, limit);
    const std::optional<ApiResponse> response = co_await ApiWrapper::get(path, true, false);
    if (!response || response->statusCode != 200)
        co_return std::nullopt;
    QFuture<std::optional<OperationsReport>> reading = QtConcurrent::run(&answeredReport, response->body);
    std::optional<OperationsReport> report = co_await takeFutureResult(std::move(reading));
    if (!report)
        co_return std::nullopt;
    co_await _writeStableReport(*report, start, end, period, true, QString::fromLatin1(kSourceRemote));
    co_return report;
}

QCoro::Task<> OperationsReportService::invalidateCache()
{
    // The store swallows and logs its own failures.
    co_await TrcStableSnapshotStore::instance().invalidateByPrefix(QString::fromLatin1(kSnapshotPrefix));
}

QCoro::Task<> OperationsReportService::_writeStableReport(const OperationsReport& report, std::optional<QDate> start,
                                                          std::optional<QDate> end, std::optional<QString> period,
                                                          bool remoteVerified, QString source)
{
    std::function<QCoro::Task<>()> write = [&report, start, end, period, remoteVerified, source]() -> QCoro::Task<> {
        TrcStableSnapshotStore& store = TrcStableSnapshotStore::instance();
        const QString fingerprint = co_await store.fingerprintForResources(kFingerprintResources);
        const OperationsReport* written = &report;
        QFuture<std::string> encoding = QtConcurrent::run([written] { return _snapshotText(*written); });
        std::string text = co_await takeFutureResult(std::move(encoding));
        co_await store.writeJsonText(fingerprint, _stableSnapshotKey(start, end, period), std::move(text),
                                     remoteVerified, source);
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_SNAPSHOT_WRITE_FAILED", std::move(write));
}
