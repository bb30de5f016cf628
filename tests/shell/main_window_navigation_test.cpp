/*
 * Checks that pushing a page or asking a question in the main window is reported to the runtime
 * guard, which then names the new route and stops calling the moment safe for heavy work. Each
 * test first moves a fake clock 31 seconds on and asserts that the guard is at rest, so the later
 * false can only come from the navigation.
 */
#include "shell/main_window.h"

#include "core/rebuild/trc_runtime_guard.h"
#include "core/utils/async_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_clock.h"
#include "ui/navigation_stack.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Navigation on the root stack marks interface activity with the route.
TEST(MainWindowNavigation, PushMarksActivityWithRoute)
{
    FakeClock clock;
    MainWindow window;
    TrcRuntimeGuard& guard = TrcRuntimeGuard::instance();
    clock.advance(31s);
    ASSERT_TRUE(guard.isSafeForHeavyWork());

    QCoro::Task<QVariant> named = window.navigator()->push(new QLabel, QStringLiteral("/stock"));
    EXPECT_EQ(guard.route(), "/stock");
    EXPECT_FALSE(guard.isSafeForHeavyWork());

    QCoro::Task<QVariant> unnamed = window.navigator()->push(new QLabel);
    // Without a route name, the widget's class name stands in.
    EXPECT_EQ(guard.route(), "QLabel");
}

// A question counts as a route pushed, then popped back to the page under it.
TEST(MainWindowNavigation, QuestionCountsAsNavigation)
{
    FakeClock clock;
    MainWindow window;
    TrcRuntimeGuard& guard = TrcRuntimeGuard::instance();
    QCoro::Task<QVariant> page = window.navigator()->push(new QLabel, QStringLiteral("/ventes"));
    clock.advance(31s);
    ASSERT_TRUE(guard.isSafeForHeavyWork());

    launchDetached(ConfirmDialog::ask(window.navigator()->currentPage(), "Titre", "Texte", "Non", "Oui"));
    EXPECT_EQ(guard.route(), "ConfirmDialog");
    EXPECT_FALSE(guard.isSafeForHeavyWork());

    // Brings the guard past its quiet period again, so the false below shows that closing the
    // dialog is activity too.
    clock.advance(31s);
    ASSERT_TRUE(testsupport::answerConfirmDialog("Oui"));
    EXPECT_EQ(guard.route(), "/ventes");
    EXPECT_FALSE(guard.isSafeForHeavyWork());
}

} // namespace
