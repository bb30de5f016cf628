#include "core/deeplink/app_deep_link_service.h"

#include "core/deeplink/deep_link_hand_over.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using testsupport::advanceTimers;
using testsupport::flushEvents;

namespace {

const QString kLink = "tiravend://reset-password?token=abc&email=a%40b.c";

class AppDeepLinks : public ::testing::Test {
protected:
    AppDeepLinkService& links() { return AppDeepLinkService::instance(); }

    // The shell's opener: it can show the screen only once `rootReady` is set.
    void installOpener()
    {
        links().setResetLinkOpener([this](const ResetPasswordDeepLink& link) {
            ++attempts;
            if (!rootReady)
                return false;
            opened.push_back(link.token + "|" + link.email);
            return true;
        });
    }

    FakeClock clock;
    bool rootReady = true;
    int attempts = 0;
    std::vector<QString> opened;
};

// The same link at start and again later opens the screen once.
TEST_F(AppDeepLinks, SameLinkTwiceOpensOnce)
{
    installOpener();
    links().initialize(kLink);
    EXPECT_TRUE(links().initialized());
    flushEvents();
    EXPECT_EQ(opened, std::vector<QString>{"abc|a@b.c"});
    EXPECT_FALSE(links().pendingResetLink().has_value());

    EXPECT_TRUE(links().handleRawLink(kLink));
    advanceTimers(clock, 5s);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(links().lastLinkKey(), "abc|a@b.c|" + kLink);

    EXPECT_FALSE(links().handleRawLink(QString("https://evil.example/reset-password/x")));
    EXPECT_FALSE(links().handleRawLink(std::nullopt));
}

// Waiting for the root stack: the next turn, then 600 ms, 2 s and 4 s after
// the link; a link still waiting after that is not opened.
TEST_F(AppDeepLinks, PendingLinkOpensAtALaterFlushButNotAfterTheLast)
{
    installOpener();
    rootReady = false;
    EXPECT_TRUE(links().handleRawLink(kLink));
    flushEvents();
    EXPECT_EQ(attempts, 1);
    advanceTimers(clock, 599ms);
    EXPECT_EQ(attempts, 1);
    advanceTimers(clock, 1ms);
    EXPECT_EQ(attempts, 2);
    rootReady = true;
    advanceTimers(clock, 1400ms);
    EXPECT_EQ(opened, std::vector<QString>{"abc|a@b.c"});
    advanceTimers(clock, 5s);
    EXPECT_EQ(attempts, 3);

    rootReady = false;
    const QString other = "tiravend://reset-password?token=second";
    EXPECT_TRUE(links().handleRawLink(other));
    advanceTimers(clock, 4s);
    EXPECT_EQ(attempts, 7);
    rootReady = true;
    advanceTimers(clock, 60s);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(links().pendingResetLink().has_value());
}

// Without an opener the link waits; the token is never printed.
TEST_F(AppDeepLinks, NoOpenerKeepsTheLinkAndNothingLeaksToTheConsole)
{
    ConsoleCapture console;
    EXPECT_TRUE(links().handleRawLink(kLink));
    advanceTimers(clock, 5s);
    ASSERT_TRUE(links().pendingResetLink().has_value());
    EXPECT_EQ(links().pendingResetLink()->token, "abc");
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.contains("abc")) << line.toStdString();
}

// A second start hands its link to the running program, which opens it.
TEST_F(AppDeepLinks, SecondStartHandsItsLinkOver)
{
    installOpener();
    QTemporaryDir folder; // owner-only, as the socket's folder must be
    const QString name = folder.filePath(QStringLiteral("tiravend-links"));
    DeepLinkHandOver running(name);
    ASSERT_TRUE(running.listen());
    links().initialize(std::nullopt, &running);

    const QStringList arguments{"tiravend", "--server-url", "https://example.test", kLink};
    const auto link = DeepLinkHandOver::linkFromArguments(arguments);
    ASSERT_EQ(link, kLink);

    // The second start runs without an event loop of its own: a thread plays it here.
    bool delivered = false;
    std::atomic_bool finished = false;
    std::thread secondStart([&] {
        delivered = DeepLinkHandOver::sendToRunningInstance(*link, name);
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    secondStart.join();
    EXPECT_TRUE(delivered);
    flushEvents();
    EXPECT_EQ(opened, std::vector<QString>{"abc|a@b.c"});

    EXPECT_FALSE(DeepLinkHandOver::sendToRunningInstance(kLink, name + "-nobody"));
    EXPECT_FALSE(DeepLinkHandOver::linkFromArguments({"tiravend", "https://api.tiravend.app/reset-password/x"}));
}

} // namespace
