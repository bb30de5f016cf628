/*
 * Checks the process-wide objects behind AppGlobals: the sync status, the selected cash register
 * and the root navigator. The tests work on shared instances, not on fresh ones, so the first test
 * relies on an idle status and puts it back to idle before it ends. The navigator can be reached
 * just while a MainWindow lives, so the window gets an inner block and the lookup is checked
 * before, during and after it.
 */
#include "ui/app_globals.h"

#include "core/platform/preferences_store.h"
#include "core/session/pos_session.h"

#include "core/sync/sync_status_holder.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"
#include "ui/trc_navigation_guard.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

// The status starts idle; every write replaces the whole map and is announced.
TEST(AppGlobals, SyncStatusIsReplacedWhole)
{
    SyncStatusHolder& status = AppGlobals::syncStatus();
    EXPECT_EQ(status.value(), Json({{"status", "idle"}}));
    // Attached before the writes, so the count of 2 stands for success, then idle.
    QSignalSpy changed(&status, &SyncStatusHolder::changed);
    status.setValue(Json{{"status", "success"}, {"pushed", 2}, {"pulled", 1}});
    status.setValue(Json{{"status", "idle"}});
    EXPECT_EQ(status.value(), Json({{"status", "idle"}}));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(&status, &SyncStatusHolder::instance());
}

// Start-up restores the selected cash register from the preferences.
TEST(AppGlobals, LoadPosSessionRestoresTheSelection)
{
    PreferencesStore::instance().setString("pos_selected_caisse_uuid", "u-9");
    testsupport::awaitTask(AppGlobals::loadPosSession());
    EXPECT_EQ(PosSession::caisseUuid(), "u-9");
}

// The main window's stack is the root one, observed by the navigation guard.
TEST(AppGlobals, MainWindowHoldsTheRootNavigator)
{
    EXPECT_EQ(AppGlobals::navigatorKey().currentState(), nullptr);
    {
        MainWindow window;
        EXPECT_EQ(AppGlobals::navigatorKey().currentState(), window.navigator());
        EXPECT_EQ(window.navigator()->objectName(), "rootNavigator");
        EXPECT_EQ(window.navigator()->depth(), 1);
        EXPECT_FALSE(TrcNavigationGuard::instance().isNavigationActive());
        // The push task ends when its page closes, so awaiting it here would never finish.
        launchDetached(window.navigator()->push(new QLabel("page")));
        EXPECT_TRUE(TrcNavigationGuard::instance().isNavigationActive());
    }
    EXPECT_EQ(AppGlobals::navigatorKey().currentState(), nullptr);
}
