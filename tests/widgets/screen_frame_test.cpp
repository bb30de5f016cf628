/*
 * Pushes a framed page over a home page in a real main window and triggers the sign-out entry of
 * its profile menu. The confirmation dialog that appears shows that the entry leads to signing
 * out, and cancelling it must leave the navigation stack as it was.
 */
#include "widgets/screen_frame.h"

#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "ui/navigation_stack.h"
#include "widgets/top_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPointer>

using testsupport::waitUntil;

// "Se deconnecter" of a framed screen pushed over another one signs out (after
// its question) instead of closing only that screen.
TEST(ScreenFrame, LogoutOfAPushedScreenAsksToSignOut)
{
    SessionManager::setGuest(false);
    MainWindow window;
    window.resize(1280, 800);
    window.show();
    window.navigator()->setHome(new QLabel(QStringLiteral("home")));
    // Becomes null if the page is deleted, which lets the last check tell a surviving page from a
    // closed one.
    QPointer<QWidget> page = new QWidget;
    OrdamontexLayout* frame =
        installScreenFrame(page, new QLabel(QStringLiteral("body")), QStringLiteral("Clients"), QStringLiteral("clients"), true);
    launchDetached(window.navigator()->push(page, QStringLiteral("clients")));
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 2; }));

    ASSERT_NE(frame->topBar(), nullptr);
    // Picked by position, so the text check below guards against a reordered menu.
    QAction* exit = frame->topBar()->profileMenu()->actions().at(1);
    EXPECT_EQ(exit->text(), "Se deconnecter");
    exit->trigger();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    EXPECT_EQ(testsupport::openConfirmDialog()->informativeText(), "Voulez-vous vraiment fermer cette session ?");
    ASSERT_TRUE(testsupport::answerConfirmDialog("Annuler"));
    EXPECT_EQ(window.navigator()->depth(), 2);
    EXPECT_FALSE(page.isNull());
}
