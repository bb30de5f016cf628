/*
 * Runs the PDF export from the button to the file on disk and checks what the user sees at the
 * end. The fixture supplies temporary folders, a fixed date and a scripted PDF builder; the tests
 * hold the builder at its gate or replace its bytes to reach the slow, failing and closed-screen
 * cases. Success is judged by the file itself, and the feedback card, button and loader are then
 * compared with it.
 */
#include "pages/dashboard/operations_report_page_fixture.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/resource.h>

namespace {

// A file that cannot be opened gives empty bytes, so the "%PDF" checks fail instead of reading
// nothing unnoticed.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Needs the pdfinfo command on the machine; without it the output is empty and the paper size
// check fails.
QString pdfInfo(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {path});
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput());
}

class OperationsReportExportTest : public OperationsReportPageTest {
protected:
    // Exports and waits for the end; false when the export did not end.
    bool exportOnce(OperationsReportPage* page)
    {
        // The spy is set up before the click, so an export that ends quickly is still counted.
        QSignalSpy finished(page, &OperationsReportPage::exportFinished);
        find<QPushButton>(page, "reportExportButton")->click();
        // The wait lasts up to 20 seconds because the real PDF service may run here.
        return waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(20));
    }

    QString exportFolder(const QString& base) const { return QDir(base).filePath(QStringLiteral("Tiravend/Exports")); }
};

} // namespace

// "Mois" on 5 March 2026: the month's file in Downloads, an A4 PDF holding the
// title and the period; an existing file of that name is replaced.
TEST_F(OperationsReportExportTest, WritesTheMonthFileAndReplacesAnOldOne)
{
    script.stable = {[] { return reportNamed("local", true); }};
    OperationsReportPage* page = openShown();
    const QString path = QDir(exportFolder(script.downloads)).filePath("rapport-commercial-2026-03-01-2026-03-05.pdf");
    // The folder must exist before the old file can be opened for writing.
    ASSERT_TRUE(QDir().mkpath(exportFolder(script.downloads)));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old export");
    }
    ASSERT_TRUE(exportOnce(page));
    const QByteArray pdf = readFile(path);
    ASSERT_TRUE(pdf.startsWith("%PDF")) << pdf.left(20).toStdString();
    // pdfinfo adds the paper name in brackets to the page size.
    EXPECT_TRUE(pdfInfo(path).contains("(A4)")) << pdfInfo(path).toStdString();
    const QString text = testsupport::pdfText(pdf);
    EXPECT_TRUE(text.contains("Rapport commercial")) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains("2026-03-01") && text.contains("2026-03-05")) << text.left(400).toStdString();
    EXPECT_EQ(cardMessage(), "PDF exporte dans " + QDir::toNativeSeparators(path));
    auto* button = find<QPushButton>(page, "reportExportButton");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Exporter PDF");
}

// "Tout" with no downloads folder known: today twice, in Documents, labelled "Periode".
TEST_F(OperationsReportExportTest, AllPeriodGoesToDocumentsWithTodayTwice)
{
    script.downloads.clear();
    OperationsReportPage* page = openShown();
    find(page, "periodChip_all")->click();
    // Opening the screen made the first call and the chip makes the second. Waiting for the state
    // alone could succeed on the report already shown, before the new period is loaded.
    ASSERT_TRUE(waitUntil([&] { return script.stableCalls.size() == 2 && page->state() == OperationsReportPage::State::shown; }));
    ASSERT_TRUE(exportOnce(page));
    const QString path = QDir(exportFolder(script.documents)).filePath("rapport-commercial-2026-03-05-2026-03-05.pdf");
    const QByteArray pdf = readFile(path);
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_TRUE(testsupport::pdfText(pdf).contains("Periode"));
}

// A write that fails keeps the earlier export whole, says why, and frees the button.
TEST_F(OperationsReportExportTest, FailedWriteKeepsTheEarlierFile)
{
    script.stable = {[] { return reportNamed("local", true); }};
    OperationsReportPage* page = openShown();
    ASSERT_TRUE(exportOnce(page));
    const QString path = QDir(exportFolder(script.downloads)).filePath("rapport-commercial-2026-03-01-2026-03-05.pdf");
    const QByteArray first = readFile(path);
    ASSERT_TRUE(first.startsWith("%PDF"));

    // Files may not grow past 64 bytes while the second export writes.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The limit is lowered inside the builder, so it takes effect just before the bytes are
    // written. Only the soft limit changes, which lets the process raise it again afterwards. The
    // 4096 bytes returned are far more than the 64 allowed.
    script.build = [saved]() {
        rlimit tiny = saved;
        tiny.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &tiny);
        return QByteArray(4096, 'x');
    };
    const bool ended = exportOnce(page);
    // The limit and the signal handler are put back before the assertion, because a failed ASSERT
    // leaves the test at once and later tests would inherit both.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(readFile(path), first);
    // A single file means that the failed write left no partial or temporary file beside the
    // earlier export.
    EXPECT_TRUE(QDir(exportFolder(script.downloads)).entryList(QDir::Files).size() == 1)
        << QDir(exportFolder(script.downloads)).entryList(QDir::Files).join(",").toStdString();
    AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->type(), FeedbackType::error);
    EXPECT_TRUE(find<QPushButton>(page, "reportExportButton")->isEnabled());
}

// After 90 s the blocking loader goes while the export, still running, keeps "Creation...".
TEST_F(OperationsReportExportTest, LoaderHidesAfterNinetySecondsWhileExportRuns)
{
    script.stable = {[] { return reportNamed("local", true); }};
    OperationsReportPage* page = openShown();
    // Closed before the click, so the export is sure to stop at the builder and the clock can be
    // moved while it runs.
    script.buildGate.close();
    QSignalSpy finished(page, &OperationsReportPage::exportFinished);
    auto* button = find<QPushButton>(page, "reportExportButton");
    button->click();
    testsupport::flushEvents();
    EXPECT_EQ(button->text(), "Creation...");
    EXPECT_FALSE(button->isEnabled());
    // The loader may still be waiting to appear at this point, so either state is accepted.
    EXPECT_TRUE(LoaderService::instance().isPending() || LoaderService::instance().entry() != nullptr);
    // 89 s is just short of the limit and the loader is still there; 2 s more makes 91 s, and it
    // must be gone.
    testsupport::advanceTimers(clock, std::chrono::milliseconds(89000));
    EXPECT_NE(LoaderService::instance().entry(), nullptr);
    testsupport::advanceTimers(clock, std::chrono::milliseconds(2000));
    EXPECT_FALSE(LoaderService::instance().isPending());
    EXPECT_EQ(LoaderService::instance().entry(), nullptr);
    EXPECT_EQ(button->text(), "Creation...");
    // Only now can the export end, and it is that end, not the loader's timeout, that gives the
    // button its text back.
    script.buildGate.release();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(button->text(), "Exporter PDF");
    EXPECT_TRUE(button->isEnabled());
}

// A screen closed during the export shows nothing when the export ends.
TEST_F(OperationsReportExportTest, ClosedScreenShowsNothing)
{
    script.stable = {[] { return reportNamed("local", true); }};
    OperationsReportPage* page = openShown();
    script.buildGate.close();
    find<QPushButton>(page, "reportExportButton")->click();
    testsupport::flushEvents();
    // Leaves the screen while the builder is still held, so the export outlives its page's place
    // in the navigator.
    window.navigator()->pop();
    testsupport::flushEvents();
    script.buildGate.release();
    // The page has been popped, so its signal is not used here; the file appearing on disk shows
    // that the export went on to the end.
    const QString path = QDir(exportFolder(script.downloads)).filePath("rapport-commercial-2026-03-01-2026-03-05.pdf");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }, std::chrono::seconds(20)));
    // Gives any late message the chance to appear before its absence is checked.
    testsupport::flushEvents();
    EXPECT_EQ(cardMessage(), "");
    EXPECT_FALSE(LoaderService::instance().isPending());
    // The loader stops pending first, but its entry may stay until the removal delay has passed.
    testsupport::advanceTimers(clock, LoaderService::kRemovalDelay);
    EXPECT_EQ(LoaderService::instance().entry(), nullptr);
}
