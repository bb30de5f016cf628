/*
 * Drives the demo-mode page through its own widgets inside a real main window. A test first puts
 * the demo state in place, by writing preferences or by applying a template through the service,
 * and only then creates the page, which reads that state once events run. Buttons and cards open a
 * confirm dialog that the test answers, and the outcome is read back from the page's state and
 * from the toasts in the navigator's overlay. Since this work is asynchronous, tests wait for a
 * visible sign of its end before they check the rest.
 */
#include "pages/account/sandbox_page.h"

#include "core/db/database_factory_service.h"
#include "core/db/local_database.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/values/sandbox_keys.h"
#include "pages/account/go_real_workspace_page.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/console_capture.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/busy_layer.h"
#include "widgets/demo_activity_card.h"
#include "widgets/demo_notice_box.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

class SandboxPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The toasts are looked up in this window's navigator, so the feedback service is given
        // the navigator key before a page can report anything.
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        // With no settle delay, closing a database costs the tests no real waiting time.
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        window.resize(1280, 900);
        window.show();
    }

    // Collects messages in overlay order. The object name alone decides the cast, so only an
    // AppFeedbackOverlay may carry the name "feedbackToast".
    QStringList toasts() const
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }

    // Starts the push without awaiting it, then runs the pending events. That is enough for the
    // page to read the stored status, so a test that stored demo mode beforehand gets a page that
    // is already active.
    SandboxPage* open()
    {
        auto* page = new SandboxPage;
        testsupport::startTask(window.navigator()->push(page, QStringLiteral("sandbox")));
        testsupport::flushEvents();
        return page;
    }

    // Looks for buttons that exist, not for visible ones, so the page has to remove an action
    // rather than hide it. The result follows the order of the list below, whatever the widget
    // order.
    static QStringList actions(const SandboxPage* page)
    {
        QStringList names;
        for (const char* name : {"resetAction", "exitAction", "goRealAction"}) {
            if (page->findChild<QPushButton*>(name) != nullptr)
                names << name;
        }
        return names;
    }

    // Returns every selected card, so a comparison with a one-element list also proves that no
    // other card is selected.
    static QStringList selectedCodes(const SandboxPage* page)
    {
        QStringList codes;
        for (const DemoActivityCard* card : page->findChildren<DemoActivityCard*>()) {
            if (card->isSelected())
                codes << card->code();
        }
        return codes;
    }

    // Waits for the dialog, which opens after the click has returned, and presses the button
    // labelled `answer`. It returns void because the ASSERT macros need that; a failed one ends
    // this helper, not the calling test.
    static void click(SandboxPage* page, const char* name, const QString& answer)
    {
        page->findChild<QPushButton*>(name)->click();
        ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
        ASSERT_TRUE(testsupport::answerConfirmDialog(answer));
    }

    // An omitted code or label leaves its key untouched instead of storing an empty text. Call it
    // before the page reads its status.
    static void storeDemo(std::optional<QString> code, std::optional<QString> label)
    {
        PreferencesStore& prefs = PreferencesStore::instance();
        prefs.setBool(SandboxKeys::active, true);
        if (code)
            prefs.setString(SandboxKeys::activityCode, *code);
        if (label)
            prefs.setString(SandboxKeys::activityLabel, *label);
    }

    // Declared before the window, so it is built first and destroyed after the window and its
    // pages.
    InMemorySecretStore secrets;
    MainWindow window;
};

// The first frame is the form outside demo mode; the read status then shows the active one.
TEST_F(SandboxPageTest, InactiveUntilTheStatusIsReadThenActiveWithoutLabel)
{
    storeDemo(QStringLiteral("pharmacie"), std::nullopt);
    // Built directly, outside the navigator, so no event runs between the constructor and the
    // checks of the first frame.
    SandboxPage page;
    EXPECT_FALSE(page.isActive());
    EXPECT_EQ(page.subtitle(), SandboxPage::kInactiveSubtitle);
    EXPECT_EQ(actions(&page), QStringList{"goRealAction"});
    // The page is never shown here, so isVisible() would be false in both states; isHidden() tells
    // whether the box itself was hidden.
    EXPECT_TRUE(page.findChild<DemoNoticeBox*>()->isHidden());
    EXPECT_TRUE(selectedCodes(&page).isEmpty());

    testsupport::flushEvents();
    ASSERT_TRUE(page.isActive());
    // No label was stored, so the subtitle falls back to a general wording although the code is
    // known.
    EXPECT_EQ(page.subtitle(), "Demonstration active : activite selectionnee.");
    EXPECT_EQ(actions(&page), (QStringList{"resetAction", "exitAction", "goRealAction"}));
    EXPECT_FALSE(page.findChild<DemoNoticeBox*>()->isHidden());
    EXPECT_EQ(selectedCodes(&page), QStringList{"pharmacie"});
    EXPECT_EQ(page.findChildren<DemoActivityCard*>().size(), 16);
}

// Checks both sides of each width limit: 719 gives one column and 720 two, 1099 still two and 1100
// three. The icon lookup is case-sensitive: "pharmacie" has its own icon, while "Pharmacie" gets
// "storefront".
TEST_F(SandboxPageTest, ColumnsAndIcons)
{
    for (const auto& [width, columns] :
         {std::pair{719, 1}, std::pair{720, 2}, std::pair{1099, 2}, std::pair{1100, 3}})
        EXPECT_EQ(SandboxPage::columnsFor(width), columns) << width;
    const std::vector<std::pair<QString, QString>> icons = {
        {"alimentation", "local_grocery_store"}, {"quincaillerie", "hardware"},
        {"entreprise_services", "business_center"}, {"salon_beaute", "storefront"},
        {"Pharmacie", "storefront"}, {"pharmacie", "local_pharmacy"},
    };
    for (const auto& [code, icon] : icons)
        EXPECT_EQ(SandboxPage::_sandboxSectorIcon(code), icon) << code.toStdString();
}

// Re-applying the active activity reloads it and keeps its card selected; a
// cancelled dialog changes nothing.
TEST_F(SandboxPageTest, ApplyingTheActiveActivityKeepsItSelected)
{
    awaitTask(SessionManager::startGuestSession());
    // Awaited before the page opens, so that the first status it reads already names this
    // activity.
    awaitTask(SandboxService::instance().applyTemplate(*SandboxService::templateByCode("alimentation")));
    SandboxPage* page = open();
    ASSERT_EQ(selectedCodes(page), QStringList{"alimentation"});

    page->findChild<DemoActivityCard*>("activityCard_alimentation")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    EXPECT_EQ(testsupport::openConfirmDialog()->informativeText(),
              "TiraVend va charger des donnees dexemple pour Alimentation. Les donnees reelles ne seront pas modifiees.");
    ASSERT_TRUE(testsupport::answerConfirmDialog("Annuler"));
    EXPECT_FALSE(page->isBusy());
    // No toast may exist at this point; the wait after the second dialog takes the first toast it
    // sees as the end of the loading.
    EXPECT_TRUE(toasts().isEmpty());

    page->findChild<DemoActivityCard*>("activityCard_alimentation")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    ASSERT_TRUE(testsupport::answerConfirmDialog("Continuer"));
    ASSERT_TRUE(waitUntil([this] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{"Mode demonstration prepare avec succes."});
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(selectedCodes(page), QStringList{"alimentation"});
    // Applying the template stored a label too, so the subtitle names the activity.
    EXPECT_EQ(page->subtitle(), "Demonstration active : Alimentation.");
}

// A stored code that no template has: the service leaves demo mode; the screen says so and turns inactive.
TEST_F(SandboxPageTest, ResetWithUnknownCodeLeavesDemoMode)
{
    awaitTask(SessionManager::startGuestSession());
    storeDemo(QStringLiteral("ancien_code"), QStringLiteral("Ancien"));
    SandboxPage* page = open();
    // The unknown code still counts as active demo mode when the page opens; it only matters once
    // the reset looks for its template.
    ASSERT_TRUE(page->isActive());
    click(page, "resetAction", "Reinitialiser");
    ASSERT_TRUE(waitUntil([this] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{"Demo reinitialisee."});
    EXPECT_FALSE(page->isActive());
    EXPECT_EQ(actions(page), QStringList{"goRealAction"});
    EXPECT_FALSE(page->isBusy());
}

// A failing exit: busy cleared, no message, the error printed by the top-level report.
TEST_F(SandboxPageTest, FailedExitClearsBusyAndReachesTheTopLevelReport)
{
    // Creates a directory at the very path where the database file belongs, so no file can be
    // opened there and the exit fails.
    ASSERT_TRUE(QDir().mkpath(DatabaseFactoryService::getDatabaseFilePath(QString())));
    storeDemo(QStringLiteral("pharmacie"), QStringLiteral("Pharmacie"));
    SandboxPage* page = open();
    // Starts capturing before the click, so that the report of the failed exit cannot be missed.
    ConsoleCapture console;
    click(page, "exitAction", "Quitter");
    // A failed exit shows no toast, so the printed report is the only sign that the work has
    // ended.
    ASSERT_TRUE(waitUntil([&console] {
        return std::any_of(console.lines().begin(), console.lines().end(),
                           [](const QString& line) { return line.startsWith("ZONE ERROR: "); });
    }));
    EXPECT_FALSE(page->isBusy());
    EXPECT_FALSE(page->findChild<BusyLayer*>()->isVisible());
    EXPECT_TRUE(toasts().isEmpty());
    // The failure must not leave the page half switched: demo mode stays on and the user can try
    // again.
    EXPECT_TRUE(page->isActive());
}

// This action opens its page without a confirm dialog, so the button is clicked directly instead
// of through click().
TEST_F(SandboxPageTest, GoRealOpensTheFullPage)
{
    SandboxPage* page = open();
    page->findChild<QPushButton*>("goRealAction")->click();
    testsupport::flushEvents();
    auto* goReal = qobject_cast<GoRealWorkspacePage*>(window.navigator()->currentPage());
    ASSERT_NE(goReal, nullptr);
    EXPECT_FALSE(goReal->embedded());
}

} // namespace
