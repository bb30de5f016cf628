/*
 * Drives the backup and restore page through its real buttons, with scripted file dialogs standing
 * in for the system ones, and judges it by toasts, busy state, files and database content. A
 * typical test opens the page on the shared navigation stack, clicks, answers the confirmation,
 * then waits for the toast. The helpers act on the page opened last, so opening comes before any
 * click. The script object must be given its answer before the click that brings up the dialog,
 * because the page asks for it during that click or the events that follow.
 */
#include "pages/account/backup_restore_page.h"

#include "core/utils/app_paths.h"
#include "core/utils/async_task.h"
#include "pages/entry/login_page.h"
#include "pages/entry/login_page_fixture.h"
#include "services/local_backup_service.h"
#include "shell/shell_screens.h"
#include "support/entity_store_fixture.h"
#include "support/scripted_file_dialogs.h"
#include "widgets/busy_layer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

using testsupport::waitUntil;

namespace {

class BackupRestorePageTest : public EntryScreenTest {
protected:
    void SetUp() override
    {
        EntryScreenTest::SetUp();
        dialogs = ScriptedFileDialogs::install();
    }

    // Pushes a new page and makes it the target of the other helpers; a later call replaces
    // `page`, as the second visit in the Documents test needs. The push is launched without
    // waiting for its end, so the test goes on while the page is on the stack.
    BackupRestorePage* open()
    {
        page = new BackupRestorePage();
        launchDetached(stack().push(page, QStringLiteral("backup-restore")));
        testsupport::flushEvents();
        return page;
    }

    // `button` is an object name that must exist inside `page`, as the lookup result is used
    // without a null check.
    void click(const char* button)
    {
        page->findChild<QPushButton*>(button)->click();
        testsupport::flushEvents();
    }

    // Answers the confirmation with `label` and waits for the action's snack bar.
    void confirmRestore(const QString& label)
    {
        // Returns once the dialog is answered; the outcome is awaited by waitForSnack(). The
        // assertions here leave only this helper, so after a failure the calling test still runs
        // on.
        click("restoreButton");
        ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
        // While the question is on screen the page must not count as busy: work starts with the
        // answer, not with the click.
        EXPECT_FALSE(page->isBusy());
        ASSERT_TRUE(testsupport::answerConfirmDialog(label));
    }

    // Needs both a toast and an idle page, since either alone can occur before the action has
    // ended. A toast left from an earlier action also meets the first half, so repeated calls need
    // the old ones removed. On timeout the expectation fails and the result is an empty string, or
    // the last toast if there is one.
    QString waitForSnack()
    {
        EXPECT_TRUE(waitUntil([this] { return !toastTexts().isEmpty() && !page->isBusy(); }));
        return toastTexts().isEmpty() ? QString() : toastTexts().last();
    }

    // Writing under an existing name replaces the old content. The file is closed when `file` goes
    // out of scope at the return, so the bytes are on disk before the page reads them.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A missing or unreadable file gives the same empty result as an empty one, so callers that
    // compare contents must first check that they got something.
    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The database file and its journal, as they lie on disk.
    static QByteArray databaseBytes()
    {
        // SQLite in write-ahead mode can hold committed changes in the "-wal" file before they
        // reach the main one. Comparing the main file alone could therefore miss a write.
        const QString path = LocalDatabase::instance().currentFilePath();
        return contentOf(path) + contentOf(path + QStringLiteral("-wal"));
    }

    ScriptedFileDialogs* dialogs = nullptr;
    BackupRestorePage* page = nullptr;
    QTemporaryDir folder;
};

// Cancelling the confirmation opens no file dialog and shows nothing.
TEST_F(BackupRestorePageTest, CancelledConfirmationOpensNoFileDialog)
{
    open();
    confirmRestore(QStringLiteral("Annuler"));
    testsupport::flushEvents();
    EXPECT_TRUE(dialogs->openRequests.empty());
    EXPECT_TRUE(toastTexts().isEmpty());
    EXPECT_FALSE(page->isBusy());
}

// Each refused restore names its reason after the prefix; the data stay as they were.
TEST_F(BackupRestorePageTest, RefusedRestoresExplainThemselves)
{
    // One known row makes a wiped or replaced table visible at the end.
    EntityStoreTest::putRow({.id = "keep", .resource = "clients"});
    open();
    // Taken after the page is open, so that anything written while opening is not blamed on the
    // restores. The non-empty check keeps the later comparison from passing on two unreadable
    // files.
    const QByteArray before = databaseBytes();
    ASSERT_FALSE(before.isEmpty());

    struct Case {
        const char* rule;
        std::optional<QByteArray> file; // none: the user cancels the file dialog
        QString reason;
    };
    // The cases stop at successive depths: no file at all, valid JSON that is a list instead of an
    // object, then an object with the backup header but without its records.
    const Case cases[] = {
        {"no file", std::nullopt, LocalBackupService::kNoFileChosenMessage},
        {"a JSON list", QByteArray("[1,2]"), LocalBackupService::kNotABackupMessage},
        {"no record list", QByteArray(R"({"app":"TiraVend","format":"tiravend_local_backup","version":1,"sync_queue":[]})"),
         QStringLiteral("Sauvegarde TiraVend invalide.")},
    };
    for (const Case& test : cases) {
        // An empty optional scripts a cancelled dialog; otherwise the same "case.json" is
        // rewritten with the bytes of this case.
        dialogs->openAnswer = test.file ? std::optional(writeFile(QStringLiteral("case.json"), *test.file)) : std::nullopt;
        confirmRestore(QStringLiteral("Restaurer"));
        EXPECT_EQ(waitForSnack(), QStringLiteral("Restauration non realisee : ") + test.reason) << test.rule;
        EXPECT_EQ(toasts().back().second, FeedbackType::error) << test.rule;
        EXPECT_FALSE(page->findChild<BusyLayer*>()->isVisible()) << test.rule;
        // Old toasts must go before the next round, or waitForSnack() could return at once with
        // the previous reason. deleteLater() only takes effect when events are processed, hence
        // the flush.
        for (QWidget* entry : stack().overlay().entries())
            entry->deleteLater();
        testsupport::flushEvents();
    }
    // The cancelled case counts too: 3 cases give 3 requests, so each one got past the
    // confirmation to the file dialog.
    EXPECT_EQ(dialogs->openRequests.size(), 3u);
    EXPECT_EQ(databaseBytes(), before);
    EXPECT_EQ(LocalDatabaseTest::texts(QStringLiteral("SELECT id FROM local_entities")), std::vector<std::string>{"keep"});
}

// A cancelled save dialog writes nothing and says nothing; a failing one writes
// the backup into Documents, whose path shows for this visit only.
TEST_F(BackupRestorePageTest, BackupToDocumentsShowsItsPathForThisVisit)
{
    open();
    EXPECT_TRUE(page->findChild<QWidget*>("lastBackupCard")->isHidden());
    dialogs->saveAnswer = std::nullopt;
    click("backupButton");
    // A cancelled save leaves no toast to wait for, so the recorded request and the idle page mark
    // the end. The flush after it gives a late toast the chance to appear before its absence is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return dialogs->saveRequests.size() == 1 && !page->isBusy(); }));
    testsupport::flushEvents();
    EXPECT_TRUE(toasts().empty());
    EXPECT_FALSE(page->lastBackupPath().has_value());
    // Cancelling must not be taken for a failure, which would write the file into Documents.
    EXPECT_FALSE(QFileInfo::exists(QDir(AppPaths::documentsDir()).filePath(LocalBackupService::defaultFileName())));

    dialogs->failSave = true;
    click("backupButton");
    EXPECT_EQ(waitForSnack(), BackupRestorePage::kBackupDone);
    ASSERT_TRUE(page->lastBackupPath().has_value());
    const QString path = *page->lastBackupPath();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(AppPaths::documentsDir()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(page->findChild<QWidget*>("lastBackupCard")->isHidden());
    EXPECT_EQ(page->findChild<QLabel*>("lastBackupText")->text(), QStringLiteral("Derniere sauvegarde : ") + path);

    // The exported file restores, with the success text.
    dialogs->openAnswer = path;
    confirmRestore(QStringLiteral("Restaurer"));
    EXPECT_EQ(waitForSnack(), BackupRestorePage::kRestoreDone);

    // The path belongs to the page object: after the pop, open() builds another page, which must
    // start without path or card.
    stack().pop();
    testsupport::flushEvents();
    open();
    EXPECT_FALSE(page->lastBackupPath().has_value());
    EXPECT_TRUE(page->findChild<QWidget*>("lastBackupCard")->isHidden());
}

// The layout switches on the width of the card grid, so the grid is resized rather than the
// window: 759 keeps the cards stacked, 760 puts them side by side. The state is read right after
// the resize, with no event flush between.
TEST_F(BackupRestorePageTest, CardsSideBySideFrom760)
{
    open();
    auto* grid = page->findChild<QWidget*>("backupCards");
    for (const auto& [width, side] : {std::pair{759, false}, std::pair{760, true}}) {
        grid->resize(width, grid->height());
        EXPECT_EQ(page->cardsSideBySide(), side) << width;
    }
}

// The login screen's "Restaurer" and "Signaler" open the registered screens.
TEST_F(BackupRestorePageTest, LoginLinksOpenTheRegisteredScreens)
{
    // The links find their target through the registered screens, so registration must precede the
    // clicks.
    registerShellScreens();
    auto* login = new LoginPage();
    stack().setHome(login);
    testsupport::flushEvents();
    for (const auto& [button, name] : {std::pair{"loginRestore", "backupRestorePage"}, std::pair{"loginSupport", "supportPage"}}) {
        login->findChild<QPushButton*>(button)->click();
        // The init capture makes an ordinary copy of the structured binding, which not every
        // compiler lets a lambda capture directly.
        ASSERT_TRUE(waitUntil([this, name = name] { return topName() == QLatin1String(name); })) << button;
        // Brings the login page back to the top before its next link is clicked.
        stack().pop();
        testsupport::flushEvents();
    }
}

} // namespace
