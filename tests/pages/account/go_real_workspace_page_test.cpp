/*
 * Checks the page that takes a user from demo mode to a real workspace, hosted in a full main
 * window with its own navigator. Demo state is set up through the session and sandbox services
 * before the page opens; the page is then driven by its buttons and the confirmation dialog.
 * Results are read from three places: the page's widgets, the sandbox flag and the current
 * feedback card. The feedback service is a shared singleton, so the fixture gives it the navigator
 * key before any test opens a page.
 */
#include "pages/account/go_real_workspace_page.h"

#include "core/feedback/app_error_translator.h"
#include "core/network/login_failure_exception.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/values/sandbox_keys.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_clock.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/busy_layer.h"
#include "widgets/demo_notice_box.h"
#include "widgets/page_app_bar.h"

#include <gtest/gtest.h>

#include <QPushButton>

using testsupport::advanceTimers;
using testsupport::awaitTask;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

class GoRealWorkspacePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 900);
        window.show();
    }

    // `embedded` decides on the page's own app bar: true leaves it out, false builds it, as the
    // first two tests check. The push is started and not awaited, so the page can be used while it
    // is still on the stack.
    GoRealWorkspacePage* open(bool embedded)
    {
        auto* page = new GoRealWorkspacePage(embedded);
        testsupport::startTask(window.navigator()->push(page, QStringLiteral("go-real")));
        testsupport::flushEvents();
        return page;
    }

    // An empty string means no card, or a card without text, so waiting for a non-empty result
    // also proves that a card exists.
    static QString cardText()
    {
        AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        return card == nullptr ? QString() : card->message();
    }

    // Members are built in this order and destroyed in reverse, so the secret store is there
    // before the window and outlives it.
    InMemorySecretStore secrets;
    MainWindow window;
};

// Outside demo mode: no leave action, no box, the bottom "Passer au reel" off; the help buttons work.
TEST_F(GoRealWorkspacePageTest, OutsideDemoOffersNoExit)
{
    // In place before the page and its card exist, so the card's delay can be moved by hand
    // instead of waited for.
    FakeClock clock;
    GoRealWorkspacePage* page = open(true);
    EXPECT_FALSE(page->isInDemo());
    // The three controls are off in different ways: the leave action does not exist, the notice
    // box exists but is hidden, and the bottom button exists but is disabled.
    EXPECT_EQ(page->findChild<QPushButton*>("leaveDemoAction"), nullptr);
    EXPECT_TRUE(page->findChild<DemoNoticeBox*>()->isHidden());
    EXPECT_FALSE(page->findChild<QPushButton*>("goRealButton")->isEnabled());
    EXPECT_EQ(page->findChild<PageAppBar*>(), nullptr);

    // The help overlay stays 3 s.
    page->findChild<QPushButton*>("contactSupportButton")->click();
    AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->message(), GoRealWorkspacePage::kHelpText);
    // 2999 ms leaves the card up and 1 ms more makes 3000, where dismissal begins. The check is on
    // isDismissing(), which tells the start of the closing, not the removal of the card.
    advanceTimers(clock, 2999ms);
    EXPECT_FALSE(card->isDismissing());
    advanceTimers(clock, 1ms);
    EXPECT_TRUE(card->isDismissing());
}

// A confirmed exit turns the same screen to the outside form and says so.
TEST_F(GoRealWorkspacePageTest, ConfirmedExitShowsTheOutsideForm)
{
    // Both steps must finish before open(), because the test expects the page to be in demo mode
    // from the start. The template code must be a known one, as the lookup result is dereferenced
    // directly.
    awaitTask(SessionManager::startGuestSession());
    awaitTask(SandboxService::instance().applyTemplate(*SandboxService::templateByCode("pharmacie")));
    GoRealWorkspacePage* page = open(false);
    ASSERT_TRUE(page->isInDemo());
    EXPECT_NE(page->findChild<PageAppBar*>(), nullptr);
    EXPECT_FALSE(page->findChild<DemoNoticeBox*>()->isHidden());
    ASSERT_TRUE(page->findChild<QPushButton*>("goRealButton")->isEnabled());

    // The page has two ways out, this action and the bottom button. One is used for the refusal
    // and the other for the acceptance, so both are shown to ask first.
    page->findChild<QPushButton*>("leaveDemoAction")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    ASSERT_TRUE(testsupport::answerConfirmDialog("Annuler"));
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(page->isInDemo());

    page->findChild<QPushButton*>("goRealButton")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    ASSERT_TRUE(testsupport::answerConfirmDialog("Passer au reel"));
    // The success card marks the end of the exit, so the state checks come after this wait.
    ASSERT_TRUE(waitUntil([] { return cardText() == GoRealWorkspacePage::kExitSuccessText; }));
    EXPECT_FALSE(page->isInDemo());
    EXPECT_FALSE(page->isBusy());
    // The shared sandbox flag must drop as well, not just the page's own view of it.
    EXPECT_FALSE(SandboxService::instance().activeNotifier().value());
    EXPECT_EQ(page->findChild<QPushButton*>("leaveDemoAction"), nullptr);
    EXPECT_FALSE(page->findChild<QPushButton*>("goRealButton")->isEnabled());
    // The page rebuilds its content in place: it is still the navigator's current page, without
    // the leave action and with the bottom button disabled.
    EXPECT_EQ(window.navigator()->currentPage(), page);
}

// No stored e-mail: the service refuses, and the error card shows the translation of that refusal.
TEST_F(GoRealWorkspacePageTest, VerificationWithoutEmailShowsTheErrorCard)
{
    awaitTask(SessionManager::startGuestSession());
    GoRealWorkspacePage* page = open(true);
    page->findChild<QPushButton*>("verifyAccountButton")->click();
    // Building the same exception and translating it ties the test to the service's message and
    // code, while the wording on the card stays the translator's affair.
    const QString expected = AppErrorTranslator::translate(LoginFailureException(
        QStringLiteral("Adresse e-mail locale manquante. Enregistrez le compte local puis reessayez."), 422));
    // Waits for any text and compares afterwards, so a wrong message is reported with its content
    // instead of as a timeout.
    ASSERT_TRUE(waitUntil([] { return !cardText().isEmpty(); }));
    EXPECT_EQ(cardText(), expected);
    EXPECT_EQ(AppFeedbackService::instance().currentCard()->type(), FeedbackType::error);
    EXPECT_FALSE(page->isBusy());
    EXPECT_FALSE(page->findChild<BusyLayer*>()->isVisible());
}

// Resizes the steps container itself, whose width decides the layout: 759 gives one step per row,
// 760 gives two.
TEST_F(GoRealWorkspacePageTest, StepsGoTwoPerRowFrom760)
{
    GoRealWorkspacePage* page = open(true);
    auto* steps = page->findChild<QWidget*>("goRealSteps");
    for (const auto& [width, twoPerRow] : {std::pair{759, false}, std::pair{760, true}}) {
        steps->resize(width, steps->height());
        EXPECT_EQ(page->stepsTwoPerRow(), twoPerRow) << width;
    }
}

} // namespace
