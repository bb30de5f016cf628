#include "widgets/message_loader_service.h"

#include "shell/main_window.h"
#include "support/console_capture.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/loader_overlay.h"

#include <gtest/gtest.h>

namespace {

struct MessageLoaderServiceTest : ::testing::Test {
    MessageLoaderServiceTest() { window.show(); }
    int entries() { return static_cast<int>(window.navigator()->overlay().entries().size()); }
    QWidget* screen() { return window.navigator()->currentPage(); }

    MessageLoaderService& loader = MessageLoaderService::instance();
    MainWindow window;
};

} // namespace

// No message: "Veuillez patienter...".
TEST_F(MessageLoaderServiceTest, DefaultMessage)
{
    loader.showLoader(screen());
    ASSERT_TRUE(loader.isShowing());
    EXPECT_EQ(loader.entry()->shownMessage(), "Veuillez patienter...");
    EXPECT_EQ(loader.entry()->geometry(), window.navigator()->rect());
}

// A second show changes the message in place; one hide removes it; a hide too many does nothing.
TEST_F(MessageLoaderServiceTest, ShowsAreNotCounted)
{
    loader.showLoader(screen(), QStringLiteral("Enregistrement du client..."));
    LoaderOverlay* first = loader.entry();
    loader.showLoader(screen(), QStringLiteral("Creation de la caisse..."));
    EXPECT_EQ(loader.entry(), first);
    EXPECT_EQ(first->shownMessage(), "Creation de la caisse...");
    EXPECT_EQ(entries(), 1);
    loader.hideLoader();
    EXPECT_FALSE(loader.isShowing());
    EXPECT_EQ(entries(), 0);
    loader.hideLoader();
    EXPECT_EQ(entries(), 0);
}

// Without an overlay nothing is shown and the console says so.
TEST_F(MessageLoaderServiceTest, NoOverlayPrints)
{
    ConsoleCapture console;
    QWidget stray;
    loader.showLoader(&stray, QStringLiteral("x"));
    loader.showLoader(nullptr);
    EXPECT_FALSE(loader.isShowing());
    EXPECT_EQ(console.lines().count("LOADER_OVERLAY_NOT_READY"), 2);
}
