#pragma once

#include "core/settings/facturation_settings.h"
#include "models/operations_report.h"
#include "pages/dashboard/operations_report_format.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QFuture>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class OperationsReportHeader;
class OperationsReportView;
class OrdamontexLayout;
class QStackedWidget;
class QVBoxLayout;
class EmptyStateCard;

// The commercial, financial, product and stock report of a chosen period,
// with its PDF export. The stable report (stored copy or local rebuild) is
// shown at once; the server's answer follows when verification is due and
// replaces it only when it carries data or nothing useful is shown. Each
// period choice starts a new generation: answers of older loads change
// nothing. The screen does not follow data changes; it reloads on a period
// choice, "Actualiser", F5 (pull-to-refresh) or "Reessayer".
class OperationsReportPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationsReportPage)

public:
    using Section = ReportSection;
    enum class State { loading, failed, empty, shown };

    // Where the screen reads from and writes to; the defaults are the report
    // services, the settings and the well-known folders.
    struct Sources {
        std::function<QCoro::Task<std::optional<OperationsReport>>(std::optional<QDate>, std::optional<QDate>, QString,
                                                                   bool)>
            fetchStableReport;
        std::function<QCoro::Task<bool>(std::optional<QDate>, std::optional<QDate>, QString)> shouldVerifyRemoteReport;
        std::function<QCoro::Task<std::optional<OperationsReport>>(std::optional<QDate>, std::optional<QDate>,
                                                                   std::optional<QString>, int)>
            refreshCanonicalReport;
        std::function<QCoro::Task<QByteArray>(OperationsReport, FacturationSettings, QString, QString)> buildPdf;
        // Empty when the platform knows no downloads folder.
        std::function<QString()> downloadsDir;
        std::function<QString()> documentsDir;

        static Sources defaults();
    };

    static constexpr int kWideWidth = 980;
    // The export goes on after this; only the blocking loader goes away.
    static constexpr std::chrono::milliseconds kExportLoaderTimeout{90000};
    static constexpr const char* kLoadError = "Impossible de charger le rapport commercial.";
    static constexpr const char* kExportErrorPrefix =
        "Impossible de creer le PDF. Reduisez la periode puis reessayez. Detail : ";

    explicit OperationsReportPage(Sources sources = Sources::defaults(), QWidget* parent = nullptr);
    ~OperationsReportPage() override;

    // Sets the period of a chip code ("today", "week", "month", "all") from
    // the local clock, then loads it unless `load` is false.
    void applyQuickFilter(const QString& code, bool load = true);
    // The range dialog; a cancelled dialog changes nothing.
    QCoro::Task<> pickRange();
    // The stable report, then the server's when due; `force` rebuilds from
    // local data and waits for the server. Failures end in the page state.
    QCoro::Task<> load(bool force = false);
    // Writes the shown report as a PDF in the export folder. Failures are
    // shown through the feedback layer; the loader hides after 90 s at most.
    QCoro::Task<> exportPdf();
    void setSection(Section section);
    // The width the content has; tables from kWideWidth, cards below.
    void applyAvailableWidth(int width);

    State state() const;
    // The shown report, or nullptr.
    const OperationsReport* report() const { return m_report.get(); }
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshing; }
    bool isExporting() const { return m_exporting; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QDate>& start() const { return m_start; }
    const std::optional<QDate>& end() const { return m_end; }
    const QString& quickFilter() const { return m_quickFilter; }
    Section section() const { return m_section; }
    bool isWide() const { return m_wide; }
    QString rangeLabel() const;
    OrdamontexLayout* frame() const { return m_frame; }


signals:
    // A load or a server refresh has applied its answer or its failure.
    void loadFinished();
    void exportFinished();

private:
    QCoro::Task<> refreshCanonicalInBackground(quint64 generation);
    QCoro::Task<QString> exportDirectory() const;
    void failLoad();
    // Shows a new report: the blocks and sections are rebuilt from it.
    void setReport(OperationsReport report);
    QWidget* buildBody();
    // Redraws the header and the page state from the state.
    void redraw();

    Sources m_sources;
    // Shared with the sections and a running export, which may outlive its replacement.
    std::shared_ptr<const OperationsReport> m_report;
    // The last report replaced, being freed off the interface thread.
    QFuture<void> m_released;
    bool m_loading = true;
    bool m_refreshing = false;
    bool m_exporting = false;
    std::optional<QString> m_error;
    std::optional<QDate> m_start;
    std::optional<QDate> m_end;
    QString m_quickFilter = QStringLiteral("month");
    Section m_section = Section::commercial;
    bool m_wide = true;
    quint64 m_generation = 0;

    OrdamontexLayout* m_frame = nullptr;
    OperationsReportHeader* m_header = nullptr;
    QStackedWidget* m_states = nullptr;
    EmptyStateCard* m_emptyState = nullptr;
    OperationsReportView* m_view = nullptr;
};
