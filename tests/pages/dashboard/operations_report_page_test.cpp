/*
 * Drives the operations report page through a scripted fixture. script.stable supplies the local
 * reads, script.refreshes the server answers, and the call lists record what the page asked for.
 * Gates hold an answer back so that a state in between can be observed, and waitUntil runs the
 * event loop until the page settles. Tests set the script before the click or open that uses it,
 * then compare the page's state, report source and widgets with the recorded calls.
 */
#include "pages/dashboard/operations_report_page_fixture.h"

#include <QCalendarWidget>

// Opening: "month" from the first of the month, Loading, then the stable
// report; the server is asked only when the stored copy needs verification.
TEST_F(OperationsReportPageTest, OpensOnTheMonthAndRefreshesOnlyWhenDue)
{
    // Closed before the page opens, so the first read cannot finish and the Loading state stays
    // observable until the release below.
    script.stableGates["month"].close();
    script.stable = {[] { return reportNamed("stable_sqlite", true); }};
    OperationsReportPage* page = open();
    EXPECT_EQ(page->quickFilter(), "month");
    EXPECT_EQ(page->start(), QDate(2026, 3, 1));
    // The month period ends on 5 March here, not on the 31st.
    EXPECT_EQ(page->end(), QDate(2026, 3, 5));
    EXPECT_EQ(page->state(), OperationsReportPage::State::loading);
    EXPECT_FALSE(find<QPushButton>(page, "reportExportButton")->isEnabled());
    script.stableGates["month"].release();
    ASSERT_TRUE(waitUntil([&] { return page->state() == OperationsReportPage::State::shown; }));
    ASSERT_EQ(script.stableCalls.size(), 1u);
    EXPECT_EQ(script.stableCalls[0].period, "month");
    EXPECT_FALSE(script.stableCalls[0].force);
    // A refresh still queued would run during this flush, so the empty call list below means that
    // none was asked for, not that it was merely late.
    testsupport::flushEvents();
    EXPECT_TRUE(script.refreshCalls.empty());
    EXPECT_EQ(find<StatusPill>(page, "reportSourceChip")->label(), "Donnees locales");
    EXPECT_TRUE(find<QPushButton>(page, "reportExportButton")->isEnabled());

    // Due now: the server is asked without a period and with 500 lines.
    script.verify = true;
    script.refreshes = {[] { return reportNamed("remote", true, "Serveur"); }};
    // The month chip is already the current filter. Clicking it again still starts a new load, and
    // this one finds verify set.
    find(page, "periodChip_month")->click();
    ASSERT_TRUE(waitUntil([&] { return page->report()->source == "remote"; }));
    ASSERT_EQ(script.refreshCalls.size(), 1u);
    // The month travels as dates: the server gets a start of 1 March and no period name, while the
    // stable read above was given "month".
    EXPECT_EQ(script.refreshCalls[0].period, std::nullopt);
    EXPECT_EQ(script.refreshCalls[0].limit, 500);
    EXPECT_EQ(script.refreshCalls[0].start, QDate(2026, 3, 1));
    EXPECT_EQ(find<StatusPill>(page, "reportSourceChip")->label(), "Serveur a jour");
    EXPECT_FALSE(page->isRefreshing());
}

// The chips give their periods from the local clock, late on the Sunday the clocks go back too.
TEST_F(OperationsReportPageTest, ChipsSetThePeriodAndTheRangeLabel)
{
    // 25 October 2026 is a Sunday, so its week starts on Monday the 19th. Where clocks go back
    // that night, taking six times 24 hours from 23:30 lands at 00:30 on the 20th, one day late.
    // The start therefore has to come from calendar days.
    clock.setNow(QDateTime(QDate(2026, 10, 25), QTime(23, 30)));
    // With verification due, every load also asks the server, which the wait for the "all" request
    // below depends on.
    script.verify = true;
    OperationsReportPage* page = openShown();
    find(page, "periodChip_week")->click();
    EXPECT_EQ(page->start(), QDate(2026, 10, 19));
    EXPECT_EQ(find(page, "reportRangeButton")->text(), "2026-10-19  2026-10-25");
    find(page, "periodChip_today")->click();
    EXPECT_EQ(page->start(), QDate(2026, 10, 25));
    EXPECT_EQ(page->end(), QDate(2026, 10, 25));
    // "all" has no start date, so the range button falls back to its plain text instead of two
    // dates.
    find(page, "periodChip_all")->click();
    EXPECT_TRUE(find(page, "periodChip_all")->isChecked());
    EXPECT_FALSE(find(page, "periodChip_today")->isChecked());
    EXPECT_EQ(page->start(), std::nullopt);
    EXPECT_EQ(find(page, "reportRangeButton")->text(), "Periode");
    // back() on an empty vector is undefined, hence the emptiness test first. The earlier chips
    // may have left requests of their own, so the wait looks for the last one to carry the larger
    // limit of 2000.
    ASSERT_TRUE(waitUntil([&] { return !script.refreshCalls.empty() && script.refreshCalls.back().limit == 2000; }));
    // Unlike "month", "all" is sent to the server by name, as there are no dates to describe it.
    EXPECT_EQ(script.refreshCalls.back().period, QStringLiteral("all"));
    EXPECT_EQ(script.stableCalls.back().period, "all");
}

// Only the server's answer passes the useful-data rule; the stable read always replaces.
TEST_F(OperationsReportPageTest, ServerAnswerReplacesUnderTheUsefulDataRule)
{
    // One row per mix of local report and server answer; name is printed when a check fails.
    struct Case {
        const char* name;
        std::optional<bool> stableUseful; // none: the stable read gives nothing
        bool answerUseful;
        const char* shownSource;
    };
    // The local report survives in the first row alone: it is useful and the answer is not. A
    // useless answer still wins over a useless report, or over none.
    const std::vector<Case> cases = {
        {"useless answer over useful report", true, false, "local"},
        {"useless answer over useless report", false, false, "remote"},
        {"useful answer over useful report", true, true, "remote"},
        {"answer when nothing was shown", std::nullopt, false, "remote"},
    };
    for (const Case& c : cases) {
        script.verify = true;
        // c is copied because script is a fixture member and outlives the loop and its cases. The
        // return type is spelled out since one branch gives nullopt and the other a report.
        script.stable = {[c]() -> std::optional<OperationsReport> {
            if (!c.stableUseful)
                return std::nullopt;
            return reportNamed("local", *c.stableUseful);
        }};
        script.refreshes = {[c] { return reportNamed("remote", c.answerUseful); }};
        // Cleared so that a size of 1 below counts this case's request and not those of earlier
        // rows.
        script.refreshCalls.clear();
        OperationsReportPage* page = open();
        // The call is recorded before its answer is applied, so counting it is not enough: both
        // the refresh and the load must have ended before the source is read.
        ASSERT_TRUE(waitUntil([&] { return script.refreshCalls.size() == 1 && !page->isRefreshing() && !page->isLoading(); }))
            << c.name;
        ASSERT_NE(page->report(), nullptr) << c.name;
        EXPECT_EQ(page->report()->source, c.shownSource) << c.name;
        // The page is popped and pending events run before the next row rewrites the script.
        window.navigator()->pop();
        testsupport::flushEvents();
    }
}

// A failing first load shows the error with "Reessayer"; a failing refresh over a report keeps it silently.
TEST_F(OperationsReportPageTest, FailuresFollowWhetherAReportIsShown)
{
    // A lambda that does nothing but throw would be deduced as void, so the optional return type
    // has to be written.
    script.stable = {[]() -> std::optional<OperationsReport> { throw std::runtime_error("disk"); }};
    OperationsReportPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->state() == OperationsReportPage::State::failed; }));
    auto* empty = find<EmptyStateCard>(page, "reportEmptyState");
    EXPECT_TRUE(empty->isVisibleTo(page));
    EXPECT_EQ(empty->message(), "Impossible de charger le rapport commercial.");
    ASSERT_EQ(empty->actionButton()->text(), "Reessayer");

    // The retry reads the script after the click, so the local report and the failing server are
    // both in place first.
    script.verify = true;
    script.stable = {[] { return reportNamed("local", true); }};
    script.refreshes = {[]() -> std::optional<OperationsReport> { throw std::runtime_error("offline"); }};
    empty->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return script.refreshCalls.size() == 1 && !page->isRefreshing(); }));
    testsupport::flushEvents();
    EXPECT_EQ(page->state(), OperationsReportPage::State::shown);
    EXPECT_EQ(page->report()->source, "local");
    // The server failure leaves no trace on the page: the state stays shown, no error is kept and
    // no message appears.
    EXPECT_EQ(page->error(), std::nullopt);
    EXPECT_EQ(cardMessage(), "");

    // No answer from the server and nothing shown: the Empty state.
    script.stable = {[]() -> std::optional<OperationsReport> { return std::nullopt; }};
    OperationsReportPage* second = open();
    ASSERT_TRUE(waitUntil([&] { return second->state() == OperationsReportPage::State::empty; }));
    EXPECT_EQ(find<EmptyStateCard>(second, "reportEmptyState")->message(), "Aucune donnee disponible pour cette periode.");
}

// An answer for "Mois" arriving after "Aujourdhui" was chosen changes nothing.
TEST_F(OperationsReportPageTest, LateAnswerOfAnOlderPeriodIsDropped)
{
    // Holds back the month read alone; the gate of "today" stays open, so the newer period can
    // overtake the older one.
    script.stableGates["month"].close();
    script.stable = {[] { return reportNamed("month", true); }, [] { return reportNamed("today", false); }};
    OperationsReportPage* page = open();
    // Answers are handed out in call order. The month read must have taken the first one before
    // the chip is clicked, or "today" would receive the month's report.
    ASSERT_TRUE(waitUntil([&] { return script.stableCalls.size() == 1; }));
    find(page, "periodChip_today")->click();
    ASSERT_TRUE(waitUntil([&] { return page->state() == OperationsReportPage::State::shown; }));
    EXPECT_EQ(page->report()->source, "today");
    // The old read finishes only now, with "today" already on screen. Two flushes let work queued
    // by the first one run as well before the page is checked.
    script.stableGates["month"].release();
    testsupport::flushEvents();
    testsupport::flushEvents();
    EXPECT_EQ(page->report()->source, "today");
    EXPECT_EQ(page->quickFilter(), "today");
    EXPECT_FALSE(page->isLoading());
}

// "Actualiser" rebuilds from local data and waits for the server; sections never reload.
TEST_F(OperationsReportPageTest, ForcedRefreshAndSectionSwitch)
{
    OperationsReportPage* page = openShown();
    find(page, "sectionChip_cash")->click();
    EXPECT_EQ(page->section(), OperationsReportPage::Section::cash);
    // Still the single read made on opening: a section change redraws the report already held.
    EXPECT_EQ(script.stableCalls.size(), 1u);
    EXPECT_EQ(find<QLabel>(page, "sectionEmpty")->text(), "Aucun mouvement de tresorerie distinct pour cette periode.");

    // The closed gate keeps the server's answer pending, so the refreshing state and the hidden
    // button can be checked.
    script.refreshGate.close();
    script.refreshes = {[] { return reportNamed("remote", true); }};
    find<QToolButton>(page, "reportRefreshButton")->click();
    // verify is not set in this test, so the request comes from the button's forced refresh and
    // not from a due verification.
    ASSERT_TRUE(waitUntil([&] { return script.refreshCalls.size() == 1; }));
    EXPECT_TRUE(script.stableCalls.back().force);
    EXPECT_TRUE(page->isRefreshing());
    EXPECT_FALSE(find<QToolButton>(page, "reportRefreshButton")->isVisibleTo(page));
    script.refreshGate.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isRefreshing(); }));
    find(page, "periodChip_week")->click();
    // Three reads in all: the opening, the forced refresh and the week chip. The chosen section
    // has to survive the last two.
    ASSERT_TRUE(waitUntil([&] { return script.stableCalls.size() == 3 && !page->isRefreshing(); }));
    EXPECT_EQ(page->section(), OperationsReportPage::Section::cash);
    EXPECT_TRUE(find(page, "sectionChip_cash")->isChecked());
}

// A chosen range: no chip selected, the two dates on the button; cancelling changes nothing.
TEST_F(OperationsReportPageTest, RangePicker)
{
    OperationsReportPage* page = openShown();
    // Waits for the picker among the top-level windows, checks its date limits, sets both
    // calendars when days are given and clicks the button with the given text.
    const auto answer = [](const QString& button, std::optional<std::pair<QDate, QDate>> days) {
        QDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget->objectName() == QLatin1String(DateRangePicker::kObjectName))
                    dialog = qobject_cast<QDialog*>(widget);
            return dialog != nullptr;
        }));
        // A failed EXPECT does not stop the lambda, so this return keeps the null dialog from
        // being used below.
        if (dialog == nullptr)
            return;
        auto* from = dialog->findChild<QCalendarWidget*>("rangeStartCalendar");
        EXPECT_EQ(from->minimumDate(), QDate(2023, 1, 1));
        EXPECT_EQ(from->maximumDate(), QDate(2027, 1, 1));
        if (days) {
            // The days are entered the wrong way round on purpose: 10 February as the start and 1
            // February as the end. The page must still show "2026-02-01  2026-02-10", so the
            // picker or the page has to put them in order.
            from->setSelectedDate(days->second);
            dialog->findChild<QCalendarWidget*>("rangeEndCalendar")->setSelectedDate(days->first);
        }
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
            if (b->text() == button)
                b->click();
    };
    find(page, "reportRangeButton")->click();
    answer("Annuler", std::nullopt);
    testsupport::flushEvents();
    EXPECT_EQ(page->quickFilter(), "month");
    // The one read is that of the opening; a cancelled picker starts no load.
    EXPECT_EQ(script.stableCalls.size(), 1u);

    find(page, "reportRangeButton")->click();
    answer("OK", std::make_pair(QDate(2026, 2, 1), QDate(2026, 2, 10)));
    ASSERT_TRUE(waitUntil([&] { return script.stableCalls.size() == 2; }));
    EXPECT_EQ(page->quickFilter(), "custom");
    EXPECT_EQ(find(page, "reportRangeButton")->text(), "2026-02-01  2026-02-10");
    for (const char* chip : {"periodChip_today", "periodChip_week", "periodChip_month", "periodChip_all"})
        EXPECT_FALSE(find(page, chip)->isChecked()) << chip;
    EXPECT_EQ(script.stableCalls.back().period, "custom");
}

// Tables from 980 px, cards below, switched at once.
TEST_F(OperationsReportPageTest, WidthSwitchesTablesAndCards)
{
    script.stable = {[] { return reportNamed("local", true); }};
    OperationsReportPage* page = openShown();
    auto* sections = find<OperationsReportSections>(page, "operationsReportSections");
    // 979 and 980 are the two sides of the limit. The checks follow each call without a wait, so
    // the switch has to happen inside it.
    page->applyAvailableWidth(979);
    EXPECT_FALSE(page->isWide());
    EXPECT_FALSE(sections->operationTable()->isVisibleTo(page));
    ASSERT_TRUE(sections->operationCards()->isVisibleTo(page));
    // Asserted before card(0) is read, which needs at least one card.
    ASSERT_EQ(sections->operationCards()->cards()->rowCount(), 1);
    EXPECT_EQ(sections->operationCards()->cards()->card(0).title, "Vente 1");
    page->applyAvailableWidth(980);
    EXPECT_TRUE(page->isWide());
    EXPECT_FALSE(sections->operationCards()->isVisibleTo(page));
    ASSERT_TRUE(sections->operationTable()->isVisibleTo(page));
    EXPECT_EQ(sections->operationTable()->model()->rowCount(), 1);
    // Column 5 holds the amount as shown to the user, with sign, grouped thousands and currency.
    EXPECT_EQ(sections->operationTable()->model()->index(0, 5).data().toString(), "+ 1 500 FC");
}
