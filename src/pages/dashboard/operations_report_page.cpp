/*
 * Runs the report screen as a small state machine around m_report, the period and the loading,
 * refreshing, exporting and error fields. A period choice, a refresh or a retry leads to load,
 * which shows the stable report first and then passes to refreshCanonicalInBackground for the
 * server's. After each wait these two check that the page still exists and that m_generation has
 * not moved before they touch members. Changes reach the header and the visible stack page through
 * redraw, while exportPdf works beside this on its own snapshot.
 */
#include "pages/dashboard/operations_report_page.h"

#include "core/logging/best_effort.h"
#include "core/settings/settings_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "pages/dashboard/operations_report_header.h"
#include "pages/dashboard/operations_report_sections.h"
#include "pages/dashboard/operations_report_view.h"
#include "services/operations_report_pdf_service.h"
#include "services/operations_report_service.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/loader_service.h"
#include "ui/theme_colors.h"
#include "widgets/date_range_picker.h"
#include "widgets/empty_state_card.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/page_shortcut.h"
#include "widgets/screen_frame.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <stdexcept>

namespace {

// Indexes of the pages in m_states. buildBody has to insert the pages in this same order, since
// insertWidget with an index past the end only appends.
enum StatePage { loadingPage, emptyPage, reportPage };

QDate today()
{
    return Clock::instance().now().date();
}

// The scrolling content reports the width it has, which decides the layout.
class WidthWatcher final : public QObject {
public:
    // The watcher is a child of the widget it watches, so it is freed with it and the caller need
    // not keep the pointer.
    WidthWatcher(QWidget* watched, std::function<void(int)> onWidth)
        : QObject(watched)
        , m_onWidth(std::move(onWidth))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_onWidth(static_cast<QResizeEvent*>(event)->size().width());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int)> m_onWidth;
};

} // namespace

OperationsReportPage::Sources OperationsReportPage::Sources::defaults()
{
    // The lambdas capture nothing and take their arguments by value: a coroutine keeps its
    // parameters but not the captures of its lambda, so a waiting call does not depend on this
    // Sources object staying alive. Each service is a local of the coroutine and lasts until its
    // answer is in.
    Sources sources;
    sources.fetchStableReport = [](std::optional<QDate> start, std::optional<QDate> end, QString period,
                                   bool force) -> QCoro::Task<std::optional<OperationsReport>> {
        OperationsReportService service;
        co_return co_await service.fetchStableReport(start, end, period, force);
    };
    sources.shouldVerifyRemoteReport = [](std::optional<QDate> start, std::optional<QDate> end,
                                          QString period) -> QCoro::Task<bool> {
        OperationsReportService service;
        co_return co_await service.shouldVerifyRemoteReport(start, end, period);
    };
    sources.refreshCanonicalReport = [](std::optional<QDate> start, std::optional<QDate> end,
                                        std::optional<QString> period,
                                        int limit) -> QCoro::Task<std::optional<OperationsReport>> {
        OperationsReportService service;
        co_return co_await service.refreshCanonicalReport(start, end, period, limit);
    };
    sources.buildPdf = [](OperationsReport report, FacturationSettings settings, QString currency,
                          QString label) -> QCoro::Task<QByteArray> {
        const OperationsReportPdfService service;
        co_return co_await service.build(std::move(report), std::move(settings), std::move(currency), std::move(label));
    };
    sources.downloadsDir = [] { return AppPaths::downloadsDir(); };
    sources.documentsDir = [] { return AppPaths::documentsDir(); };
    return sources;
}

OperationsReportPage::OperationsReportPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("operationsReportPage"));
    // The body must be built first: applyQuickFilter below ends in redraw, which uses m_header and
    // m_states.
    m_frame = installFrame(this, screenFrameParams(buildBody(), QStringLiteral("Rapport commercial"),
                                                   QStringLiteral("rapports-operations"), true));

    // F5 is the desktop's pull-to-refresh.
    addPageShortcut(this, QKeySequence(Qt::Key_F5), [this] { launchDetached(load(true)); });

    applyQuickFilter(QStringLiteral("month"), false);
    // The first load waits for the event loop, which lets the creator connect to loadFinished
    // before it can be emitted. With the page as context, the call is dropped if the page dies
    // first.
    QTimer::singleShot(0, this, [this] { launchDetached(load(false)); });
}

OperationsReportPage::~OperationsReportPage() = default;

QWidget* OperationsReportPage::buildBody()
{
    auto* scroll = framelessScroll(nullptr, QStringLiteral("operationsReportScroll"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("operationsReportContent"));
    scroll->setWidget(content);
    auto* column = columnLayout(content, {20, 20, 20, 20}, 16);

    m_header = new OperationsReportHeader(content);
    connect(m_header, &OperationsReportHeader::quickFilterChosen, this,
            [this](const QString& code) { applyQuickFilter(code); });
    connect(m_header, &OperationsReportHeader::rangeRequested, this, [this] { launchDetached(pickRange()); });
    connect(m_header, &OperationsReportHeader::refreshRequested, this, [this] { launchDetached(load(true)); });
    connect(m_header, &OperationsReportHeader::exportRequested, this, [this] { launchDetached(exportPdf()); });
    column->addWidget(m_header);

    m_states = new QStackedWidget(content);
    auto* loading = new QWidget(m_states);
    loading->setObjectName(QStringLiteral("reportLoading"));
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new CircularProgress(36, 3, loading);
    spinner->setColor(ThemeColors::primary(this));
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingColumn->addWidget(plainLabel(QStringLiteral("Chargement du rapport commercial..."), 14, QFont::Normal,
                                        ThemeColors::onSurface(this), loading),
                             0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    loading->setMinimumHeight(220);
    m_states->insertWidget(loadingPage, loading);

    m_emptyState = new EmptyStateCard(m_states);
    m_emptyState->setObjectName(QStringLiteral("reportEmptyState"));
    connect(m_emptyState, &EmptyStateCard::actionTriggered, this, [this] { launchDetached(load(false)); });
    m_states->insertWidget(emptyPage, m_emptyState);

    m_view = new OperationsReportView(m_states);
    connect(m_view->sections(), &OperationsReportSections::sectionChosen, this,
            [this](ReportSection section) { m_section = section; });
    m_states->insertWidget(reportPage, m_view);
    column->addWidget(m_states);
    column->addStretch(1);
    column->addSpacing(40);

    // applyAvailableWidth has to run first, because the margins depend on the m_wide it sets: 980
    // pixels gives 20, 979 gives 12.
    new WidthWatcher(scroll->viewport(), [this, column](int width) {
        applyAvailableWidth(width);
        const int margin = m_wide ? 20 : 12;
        column->setContentsMargins(margin, margin, margin, margin);
    });
    return scroll;
}

QString OperationsReportPage::rangeLabel() const
{
    return OperationsReportFormat::rangeLabel(m_start, m_end);
}

OperationsReportPage::State OperationsReportPage::state() const
{
    // The order decides: loading hides an error, and an error hides the empty state. load raises
    // m_loading only when there is no report, so a shown report stays on screen during a refresh.
    if (m_loading)
        return State::loading;
    if (m_error)
        return State::failed;
    if (m_report == nullptr)
        return State::empty;
    return State::shown;
}

void OperationsReportPage::applyQuickFilter(const QString& code, bool load)
{
    const OperationsReportFormat::Range range = OperationsReportFormat::periodRange(code, today());
    m_quickFilter = code;
    m_start = range.start;
    m_end = range.end;
    // Makes the answers of loads already running stale, and must come before the new load, which
    // copies this number. The old report stays in m_report until a new answer replaces it.
    ++m_generation;
    redraw();
    if (load)
        launchDetached(this->load(false));
}

QCoro::Task<> OperationsReportPage::pickRange()
{
    QPointer<OperationsReportPage> self(this);
    const QDate now = today();
    // An open bound, as "all" leaves it, starts the dialog at the first of this month or at today.
    const QDate initialStart = m_start.value_or(QDate(now.year(), now.month(), 1));
    const QDate initialEnd = m_end.value_or(now);
    const auto picked = co_await DateRangePicker::pick(this, initialStart, initialEnd, QDate(now.year() - 3, 1, 1),
                                                       QDate(now.year() + 1, 1, 1));
    // self is tested before any member is used, since the page can be deleted while the dialog is
    // open.
    if (self == nullptr || !picked)
        co_return;
    m_quickFilter = QStringLiteral("custom");
    m_start = picked->first;
    m_end = picked->second;
    ++m_generation;
    redraw();
    co_await load(false);
}

QCoro::Task<> OperationsReportPage::load(bool force)
{
    QPointer<OperationsReportPage> self(this);
    // The generation and the period are copied before the first wait: both service calls then ask
    // for the same period, and a later choice is noticed by comparing numbers.
    const quint64 generation = m_generation;
    const bool shown = m_report != nullptr;
    // Without a report the whole area shows the loading page; with one, only the small header
    // spinner turns.
    m_loading = !shown;
    m_refreshing = shown;
    m_error.reset();
    redraw();
    const std::optional<QDate> start = m_start;
    const std::optional<QDate> end = m_end;
    const QString period = m_quickFilter;
    // self comes first so that m_generation is not read from a deleted page. The references point
    // to locals of this coroutine, which live as long as it does.
    const auto current = [&] { return self != nullptr && generation == m_generation; };

    bool failed = false;
    try {
        std::optional<OperationsReport> stable = co_await m_sources.fetchStableReport(start, end, period, force);
        // A stale load leaves without emitting loadFinished and without touching flags a newer
        // load may have set. For example, the first "month" load runs at generation 1 and finds 2
        // once "week" is chosen.
        if (!current())
            co_return;
        // Without a stable report the flags stay raised, so the spinner runs on until the server
        // step decides.
        if (stable) {
            setReport(std::move(*stable));
            m_loading = false;
            m_refreshing = false;
            m_error.reset();
            redraw();
        }
        if (!force) {
            const bool verify = co_await m_sources.shouldVerifyRemoteReport(start, end, period);
            if (!current())
                co_return;
            if (!verify) {
                // Without a report and without a server check, a spinner would never end.
                m_loading = false;
                m_refreshing = false;
                redraw();
                emit loadFinished();
                co_return;
            }
        }
    } catch (const std::exception& error) {
        logSwallowedFailure("operations_report.load", error.what());
        failed = true;
    }
    if (failed) {
        // A failure of an older load is logged but must not put an error over the newer period.
        if (!current())
            co_return;
        failLoad();
        emit loadFinished();
        co_return;
    }
    // load(true) ends only after the server step, while load(false) ends here and leaves that wait
    // to a detached task. Both pass on the generation of this load, so a change of period in
    // between is still noticed.
    if (force)
        co_await refreshCanonicalInBackground(generation);
    else
        launchDetached(refreshCanonicalInBackground(generation));
}

QCoro::Task<> OperationsReportPage::refreshCanonicalInBackground(quint64 generation)
{
    QPointer<OperationsReportPage> self(this);
    const auto current = [&] { return self != nullptr && generation == m_generation; };
    if (!current())
        co_return;
    // Raised again because load cleared it when it showed the stable report.
    m_refreshing = true;
    redraw();
    // "all" is sent by name with a limit of 2000; every other code, "custom" included, sends no
    // period and a limit of 500, and is described by its dates alone.
    const bool all = m_quickFilter == QLatin1String("all");
    std::optional<QString> period;
    if (all)
        period = QStringLiteral("all");
    const int limit = all ? 2000 : 500;
    const std::optional<QDate> start = m_start;
    const std::optional<QDate> end = m_end;

    std::optional<OperationsReport> answer;
    bool failed = false;
    try {
        answer = co_await m_sources.refreshCanonicalReport(start, end, period, limit);
    } catch (const std::exception& error) {
        logSwallowedFailure("operations_report.refresh", error.what());
        failed = true;
    }
    if (!current())
        co_return;
    if (failed) {
        failLoad();
        emit loadFinished();
        co_return;
    }
    // An answer without useful data does not replace a useful report. It is taken when nothing is
    // shown or when the shown report is not useful either.
    if (answer
        && (m_report == nullptr || OperationsReportFormat::hasUsefulReportData(*answer)
            || !OperationsReportFormat::hasUsefulReportData(*m_report)))
        setReport(std::move(*answer));
    // Also reached when the server gave no answer: if there is no report, state() then gives
    // empty, not failed.
    m_loading = false;
    m_refreshing = false;
    m_error.reset();
    redraw();
    emit loadFinished();
}

// With a report on screen a failed load shows no error: the report stays and the failure is only
// logged. The error text is set only when there is nothing else to show.
void OperationsReportPage::failLoad()
{
    m_loading = false;
    m_refreshing = false;
    if (m_report == nullptr)
        m_error = QString::fromLatin1(kLoadError);
    else
        m_error.reset();
    redraw();
}

void OperationsReportPage::setReport(OperationsReport report)
{
    // Keeps the old report alive until the view has taken the new one; a plain assignment could
    // free it right here, on the interface thread. A count of one afterwards means no one else,
    // such as a running export, still holds it.
    std::shared_ptr<const OperationsReport> previous = std::move(m_report);
    m_report = std::make_shared<const OperationsReport>(std::move(report));
    m_view->setReport(m_report, SettingsService::instance().currency(), m_wide);
    // A year's report takes a while to free: the last hold on it is let go
    // off the interface thread.
    if (previous != nullptr && previous.use_count() == 1)
        m_released = QtConcurrent::run([held = std::move(previous)]() mutable { held.reset(); });
}

void OperationsReportPage::setSection(Section section)
{
    m_section = section;
    m_view->sections()->setSection(section);
}

void OperationsReportPage::applyAvailableWidth(int width)
{
    // Only a crossing of the threshold reaches the view: from 1200 to 1000 nothing happens, from
    // 1000 to 979 the cards take over.
    const bool wide = width >= kWideWidth;
    if (wide == m_wide)
        return;
    m_wide = wide;
    m_view->setWide(wide);
}

void OperationsReportPage::redraw()
{
    OperationsReportHeader::View view;
    view.quickFilter = m_quickFilter;
    view.rangeLabel = rangeLabel();
    view.refreshing = m_refreshing;
    view.exporting = m_exporting;
    view.hasReport = m_report != nullptr;
    if (m_report != nullptr)
        view.source = QString::fromStdString(m_report->source);
    m_header->setView(view);

    switch (state()) {
    case State::loading:
        m_states->setCurrentIndex(loadingPage);
        break;
    case State::failed:
        m_emptyState->setContent(lineIcon(LineIcon::errorOutline, ThemeColors::onSurface(this)), QString(), *m_error,
                                 QStringLiteral("Reessayer"));
        m_states->setCurrentIndex(emptyPage);
        break;
    case State::empty:
        m_emptyState->setContent(lineIcon(LineIcon::outbox, ThemeColors::onSurface(this)), QString(),
                                 QStringLiteral("Aucune donnee disponible pour cette periode."),
                                 QStringLiteral("Reessayer"));
        m_states->setCurrentIndex(emptyPage);
        break;
    case State::shown:
        m_states->setCurrentIndex(reportPage);
        break;
    }
}

QCoro::Task<QString> OperationsReportPage::exportDirectory() const
{
    // Falls back to documents when downloadsDir is unset or returns an empty path; documentsDir is
    // called unchecked and must be set. A base of "/home/a/Downloads" gives
    // "/home/a/Downloads/Tiravend/Exports".
    QString base = m_sources.downloadsDir ? m_sources.downloadsDir() : QString();
    if (base.isEmpty())
        base = m_sources.documentsDir();
    const QString folder = QDir(base).filePath(QStringLiteral("Tiravend/Exports"));
    // mkpath also succeeds when the folder already exists, so a repeated export is no error. The
    // exception travels through co_await into the catch of exportPdf.
    if (!QDir().mkpath(folder))
        throw std::runtime_error("Dossier d'export impossible a creer : " + folder.toStdString());
    co_return folder;
}

QCoro::Task<> OperationsReportPage::exportPdf()
{
    // m_exporting is raised before the first wait, so a second request during an export ends here.
    if (m_report == nullptr || m_exporting)
        co_return;
    QPointer<OperationsReportPage> self(this);
    // Every input is taken now: a period or report change during the export does not alter it.
    const std::shared_ptr<const OperationsReport> report = m_report;
    const QString fileName = OperationsReportFormat::exportFileName(m_start, m_end, today());
    const QString periodLabel = rangeLabel();
    FacturationSettings settings = SettingsService::instance().facturationSettings();
    QString currency = SettingsService::instance().currency();
    m_exporting = true;
    redraw();
    LoaderService::instance().show(kExportLoaderTimeout);
    // Runs on every way out, after the success or error message. The loader is shared and is
    // hidden even if the page is gone; the page's own fields are touched only while it lives.
    auto restore = qScopeGuard([&] {
        LoaderService::instance().hide();
        if (self == nullptr)
            return;
        m_exporting = false;
        redraw();
        emit exportFinished();
    });

    std::optional<QString> failure;
    try {
        // The copy handed to the builder is made off the interface thread: a
        // year's report would hold the screen for seconds.
        auto copyReport = [report] { return OperationsReport(*report); };
        // The lambda holds its own share of the report, so the worker can read it even if the page
        // replaces it meanwhile.
        OperationsReport copy = co_await QtConcurrent::run(copyReport);
        const QByteArray bytes = co_await m_sources.buildPdf(std::move(copy), std::move(settings), std::move(currency),
                                                             periodLabel);
        const QString folder = co_await exportDirectory();
        const QString path = QDir(folder).filePath(fileName);
        // Written aside and renamed over the old file: a failed write keeps the earlier export whole.
        // Unbuffered, so a short write is seen here: a failure in the final
        // flush of a buffered file still lets the commit rename a cut file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()
            || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        if (self != nullptr)
            AppFeedbackService::instance().showSuccess(self, QStringLiteral("PDF exporte dans ") +
                                                                 QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    } catch (const std::exception& error) { // shown to the user just below
        // toStdString writes UTF-8, so fromUtf8 restores accents in a folder name or system
        // message.
        failure = QString::fromUtf8(error.what());
    }
    if (failure && self != nullptr)
        AppFeedbackService::instance().showError(self, QString::fromLatin1(kExportErrorPrefix) + *failure);
}
