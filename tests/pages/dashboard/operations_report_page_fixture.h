/*
 * Gives the report page tests a real page in a real window, with its report and PDF sources
 * replaced by scripted ones. A test queues answers or closes gates in the script, opens the page,
 * then reads widgets and recorded calls. The page reaches the script through callbacks that hold
 * its address, so the script must outlive the page. Queued answers are used up in call order; when
 * none is left, a default is given.
 */
#pragma once

#include "pages/dashboard/operations_report_page.h"

#include "core/utils/async_task.h"
#include "pages/dashboard/operation_lines_model.h"
#include "pages/dashboard/operations_report_sections.h"
#include "pages/dashboard/product_lines_model.h"
#include "services/operations_report_pdf_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/pdf_reader.h"
#include "support/task_gate.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/loader_service.h"
#include "ui/navigation_stack.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/date_range_picker.h"
#include "widgets/empty_state_card.h"
#include "widgets/status_pill.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <csignal>
#include <deque>
#include <map>
#include <stdexcept>
#include <sys/resource.h>


using testsupport::waitUntil;

// The operations report screen over a scripted report service, in a shown window.


struct StableCall {
    // Arguments as the page passed them, kept so that tests can check which range was asked for
    // and whether a reload was forced.
    std::optional<QDate> start;
    std::optional<QDate> end;
    QString period;
    bool force;
};

struct RefreshCall {
    std::optional<QDate> start;
    std::optional<QDate> end;
    std::optional<QString> period;
    int limit;
};

// With useful false the report has a source and nothing else. Otherwise it holds one sale of 1500,
// with the count and total set to match that line.
inline OperationsReport reportNamed(const std::string& source, bool useful, const std::string& label = "Vente 1")
{
    OperationsReport report;
    report.source = source;
    if (useful) {
        OperationReportItem line;
        line.type = "VENTE";
        line.label = label;
        line.amount = 1500;
        line.date = "2026-03-02T10:00:00";
        report.commercialOperations.push_back(line);
        report.summary.salesCount = 1;
        report.summary.salesTotal = 1500;
    }
    return report;
}

// The report service as the test scripts it: each call takes the next
// answer (a function, so it may throw), and waits at the gate of its period.
struct ScriptedReports {
    std::deque<std::function<std::optional<OperationsReport>()>> stable;
    std::deque<std::function<std::optional<OperationsReport>()>> refreshes;
    // Answer to whether the remote report should be checked; false unless a test changes it.
    bool verify = false;
    std::vector<StableCall> stableCalls;
    std::vector<RefreshCall> refreshCalls;
    // One gate per period, so a test can hold back one period's answer while another's goes
    // through.
    std::map<QString, testsupport::TaskGate> stableGates;
    testsupport::TaskGate refreshGate;
    testsupport::TaskGate buildGate;
    // When set, replaces the real PDF service and supplies the bytes to write.
    std::function<QByteArray()> build;
    QString downloads;
    QString documents;

    OperationsReportPage::Sources sources()
    {
        OperationsReportPage::Sources s;
        s.fetchStableReport = [this](std::optional<QDate> start, std::optional<QDate> end, QString period,
                                     bool force) -> QCoro::Task<std::optional<OperationsReport>> {
            // Recorded before the wait, so a test can see the call while its answer is still held.
            stableCalls.push_back({start, end, period, force});
            std::function<std::optional<OperationsReport>()> next = [] { return reportNamed("local", false); };
            // The answer is taken from the queue before the gate. Two overlapping calls thus keep
            // their own answers even if the second one is released first.
            if (!stable.empty()) {
                next = stable.front();
                stable.pop_front();
            }
            // A period not seen before gets its gate here, on first use.
            co_await stableGates[period].pass();
            // Run only after the gate, so a scripted exception is thrown when the answer is due
            // and not when the call is made.
            co_return next();
        };
        s.shouldVerifyRemoteReport = [this](std::optional<QDate>, std::optional<QDate>, QString) -> QCoro::Task<bool> {
            co_return verify;
        };
        s.refreshCanonicalReport = [this](std::optional<QDate> start, std::optional<QDate> end,
                                          std::optional<QString> period,
                                          int limit) -> QCoro::Task<std::optional<OperationsReport>> {
            refreshCalls.push_back({start, end, period, limit});
            // With nothing queued a refresh yields no report, unlike a stable fetch, which falls
            // back to an empty local one.
            std::function<std::optional<OperationsReport>()> next = [] { return std::nullopt; };
            if (!refreshes.empty()) {
                next = refreshes.front();
                refreshes.pop_front();
            }
            co_await refreshGate.pass();
            co_return next();
        };
        s.buildPdf = [this](OperationsReport report, FacturationSettings settings, QString currency,
                            QString label) -> QCoro::Task<QByteArray> {
            co_await buildGate.pass();
            // Looked up after the gate, so a test may still set it while the export is held.
            if (build)
                co_return build();
            const OperationsReportPdfService service;
            co_return co_await service.build(std::move(report), std::move(settings), std::move(currency),
                                             std::move(label));
        };
        // The folders are read at each call, so changing them after the page has been created
        // still has an effect.
        s.downloadsDir = [this] { return downloads; };
        s.documentsDir = [this] { return documents; };
        return s;
    }
};

class OperationsReportPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The feedback service is shared by the whole process, so each test points it at the
        // navigator key again.
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        // Only the paths are set; neither folder is created here.
        script.downloads = folders.filePath(QStringLiteral("Downloads"));
        script.documents = folders.filePath(QStringLiteral("Documents"));
        window.resize(1280, 900);
        window.show();
    }

    // The loader is shared too, and one left visible would carry over into the next test.
    void TearDown() override { LoaderService::instance().hide(); }

    // Returns without waiting for the report, for tests that look at the page while it loads.
    OperationsReportPage* open()
    {
        auto* page = new OperationsReportPage(script.sources());
        launchDetached(window.navigator()->push(page, QStringLiteral("rapports-operations")));
        return page;
    }

    OperationsReportPage* openShown()
    {
        OperationsReportPage* page = open();
        // EXPECT is used because ASSERT cannot be used in a function that returns a value; after a
        // timeout the page is returned all the same.
        EXPECT_TRUE(waitUntil([&] { return page->state() == OperationsReportPage::State::shown; }));
        return page;
    }

    // The default type suits chips and buttons; other widgets need theirs named. A missing widget
    // is reported by name and null is returned.
    template <typename T = QAbstractButton>
    static T* find(QWidget* page, const QString& name)
    {
        T* widget = page->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    static QStringList labels(QWidget* root, const QString& name)
    {
        QStringList out;
        for (QLabel* label : root->findChildren<QLabel*>(name))
            out << label->text();
        return out;
    }

    // Empty text means that no card is showing, which lets tests check for silence with a plain
    // comparison.
    static QString cardMessage()
    {
        AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        return card != nullptr ? card->message() : QString();
    }

    // Fixes today as Thursday 5 March 2026, hence the dates in the expected file names. It is
    // declared before the window, so it is in place when the widgets are built.
    FakeClock clock{QDateTime(QDate(2026, 3, 5), QTime(10, 0))};
    QTemporaryDir folders;
    ScriptedReports script;
    // Members are destroyed in reverse order, so the window goes before the script that its pages
    // call into.
    MainWindow window;
};

