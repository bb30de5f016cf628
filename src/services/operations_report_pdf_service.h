#pragma once

#include "core/pdf/page_flow.h"
#include "core/settings/facturation_settings.h"
#include "core/utils/json.h"
#include "models/operations_report.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

class PdfCanvas;

// The operations report as an A4 PDF: a portrait summary, then seven
// landscape table sections. The layout and the encoding run in a background
// worker that returns the bytes, so the user-interface thread stays free; the
// tables are laid out a part at a time, so a year's rows are not all held as
// cells at once. Stateless.
class OperationsReportPdfService final {
public:
    OperationsReportPdfService() = default;

    // The PDF bytes. A report or settings map that cannot be rebuilt, or a
    // failure of the PDF writer, completes the task with that error. Move the
    // report in when it is no longer needed: a copy of a whole year's report
    // is made on the calling thread and holds it for seconds.
    QCoro::Task<QByteArray> build(OperationsReport report, FacturationSettings settings, QString currency,
                                  QString periodLabel) const;

    // The worker's entry: `report`, `settings`, `currency` ("FC" when absent)
    // and `period_label` ("Periode" when absent). Runs on any thread; the
    // input is released once the report is rebuilt from it.
    static QByteArray _buildOperationsReportPdfIsolate(Json input);

    // Line breaks and runs of blanks become one blank, the ends are trimmed; a
    // text longer than `max` keeps its first max − 3 characters and "...".
    static QString _safeText(const QString& text, int max = 72);

private:
    // The document from the values, on the worker.
    static QByteArray _writePdf(OperationsReport report, const FacturationSettings& settings, const QString& currency,
                                const QString& periodLabel);
    // A section in the landscape flow the sections share: its title, then its
    // table of `count` rows, which runs on as many pages as it needs with its
    // heading on each. Rows are asked for in order, a part at a time.
    static void _addSection(PageFlow& flow, const QStringList& headers, const std::vector<double>& weights,
                            std::size_t count, const std::function<QStringList(std::size_t)>& row,
                            const QString& title);
};
