#include "core/db/local_database.h"
#include "services/facture_pdf_share_service.h"
#include "services/operations_report_pdf_service.h"
#include "services/operations_report_service.h"
#include "support/figure_summary.h"
#include "support/pdf_reader.h"
#include "support/run_on_event_loop.h"
#include "support/stall_probe.h"
#include "support/year_account_data.h"

#include <benchmark/benchmark.h>

#include <QDate>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace {

using benchdata::runOnEventLoop;
using benchdata::StallProbe;

double buildSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The report PDF of the 100,000-sale account (500 products, 365 days, with
// their stock and cash movements): the last 30 days, and "Tout" (no dates).
// Counters: the local report's build, the PDF's wall time, pages, bytes and
// the peak memory of the process while the PDF is built, and the longest
// stall of the user-interface thread meanwhile.
// Targets on 2 cores: month <= 2 s; "Tout" measured, goal <= 90 s and <= 2 GiB.
void BM_OperationsReportPdf(benchmark::State& state)
{
    benchdata::openYearAccount(QStringLiteral("bench-report-pdf@example.com"));
    const bool everything = state.range(0) == 1;
    const QDate today = QDate::currentDate();
    const std::optional<QDate> start = everything ? std::nullopt : std::optional<QDate>(today.addDays(-29));
    const std::optional<QDate> end = everything ? std::nullopt : std::optional<QDate>(today);
    const QString label = everything ? QStringLiteral("Tout") : QStringLiteral("30 derniers jours");

    auto begin = std::chrono::steady_clock::now();
    const OperationsReport report = runOnEventLoop(OperationsReportService().fetchLocalReport(start, end));
    const double reportSeconds = buildSecondsSince(begin);

    double pdfSeconds = 0;
    double peak = 0;
    QByteArray pdf;
    qint64 runs = 0;
    StallProbe probe;
    qint64 worstStall = 0;
    for (auto _ : state) {
        pdf.clear();
        // The report screen hands over a report it no longer needs; a copy of
        // a year's report made on the interface thread would hold it for seconds.
        state.PauseTiming();
        OperationsReport handedOver = report;
        state.ResumeTiming();
        benchdata::resetPeakResident();
        probe.start();
        begin = std::chrono::steady_clock::now();
        pdf = runOnEventLoop(OperationsReportPdfService().build(std::move(handedOver), FacturationSettings(),
                                                                QStringLiteral("FC"), label));
        pdfSeconds += buildSecondsSince(begin);
        worstStall = std::max(worstStall, probe.stop());
        peak = std::max(peak, benchdata::peakResidentSinceResetMiB());
        ++runs;
    }
    state.counters["report_ms"] = reportSeconds * 1000;
    state.counters["pdf_ms"] = pdfSeconds * 1000 / static_cast<double>(runs);
    state.counters["rows"] = static_cast<double>(report.commercialOperations.size() + report.cashOperations.size() +
                                                 report.stockOperations.size());
    state.counters["pages"] = static_cast<double>(testsupport::pdfPageSizes(pdf).size());
    state.counters["bytes"] = static_cast<double>(pdf.size());
    state.counters["peak_mib"] = peak;
    state.counters["max_stall_ms"] = static_cast<double>(worstStall);
    runOnEventLoop(LocalDatabase::instance().close());
}
BENCHMARK(BM_OperationsReportPdf)->ArgName("all")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OperationsReportPdf)->ArgName("all")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The A4 invoice's layout with 20 and 200 lines. Targets: <= 200 ms and <= 1 s.
void BM_FacturePdf(benchmark::State& state)
{
    FactureDetail detail;
    detail.id = 1;
    detail.numero = "FV-2026-000123";
    detail.dateFacture = "2026-03-02T10:15:00";
    detail.statut = "PAYEE";
    detail.clientNom = "Client du benchmark";
    for (int i = 0; i < state.range(0); ++i) {
        FactureLine line;
        line.designation = "Article de test numero " + std::to_string(i + 1) + " avec un nom assez long";
        line.quantite = "2";
        line.prixUnitaire = "1250.50";
        line.totalLigne = "2501.00";
        detail.lignes.push_back(line);
    }
    FacturationSettings settings;
    settings.adresse = "12 av. du Commerce";
    settings.idNat = "01-99";
    settings.rccm = "CD/KIN/7";
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = static_cast<std::size_t>(FacturePdfShareService::layoutFacturePdf(detail, settings).size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FacturePdf)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
