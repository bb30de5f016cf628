#include "widgets/screen_work_runner.h"

#include "core/feedback/app_error_translator.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/task_gate.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/message_loader_service.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

enum class StepAnswer { done, refused, fails };

class ScreenWorkRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1000, 700);
        window.show();
        window.navigator()->setHome(new QWidget);
        screen = new QWidget;
        launchDetached(window.navigator()->push(screen));
        flushEvents();
    }

    // Runs one write on `screen`, held at the gate; the result lands in `outcome`.
    void start(StepAnswer answer)
    {
        auto* runner = new ScreenWorkRunner(screen, [this](bool busy) { busyCalls.push_back(busy); });
        ScreenWork work{.busyText = QStringLiteral("Enregistrement..."),
                        .step = [this, answer]() -> QCoro::Task<bool> {
                            co_await gate.pass();
                            if (answer == StepAnswer::fails)
                                throw std::runtime_error("NETWORK_DOWN");
                            co_return answer == StepAnswer::done;
                        },
                        .reload = [this] { ++reloads; },
                        .successText = QStringLiteral("Enregistre"),
                        .refusalText = QStringLiteral("Refuse")};
        launchDetached([](std::unique_ptr<ScreenWorkRunner> owned, ScreenWork w,
                          std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
            *out = co_await owned->run(std::move(w));
        }(std::unique_ptr<ScreenWorkRunner>(runner), std::move(work), outcome));
    }

    // Every message over the window, as "objectName: text".
    QStringList feedback()
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (auto* message = qobject_cast<AppFeedbackOverlay*>(entry))
                out << entry->objectName() + QStringLiteral(": ") + message->message();
        }
        return out;
    }

    testsupport::TaskGate gate;
    std::shared_ptr<std::optional<bool>> outcome = std::make_shared<std::optional<bool>>();
    std::vector<bool> busyCalls;
    int reloads = 0;
    MainWindow window;
    QWidget* screen = nullptr;
};

struct AnswerCase {
    StepAnswer answer;
    bool result;
    QString feedback; // for a failure, the translated error follows
    int reloads;
};

// Names the case by its message, so the test's name is the same on every run.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.feedback.toStdString();
}

class ScreenWorkRunnerAnswers : public ScreenWorkRunnerTest, public ::testing::WithParamInterface<AnswerCase> {};

} // namespace

// Each answer of the step: the screen is busy and covered while it runs, then
// shows the one message that answer calls for; only a write that took effect reloads.
TEST_P(ScreenWorkRunnerAnswers, GivesItsMessage)
{
    const AnswerCase& c = GetParam();
    gate.close();
    start(c.answer);
    flushEvents();
    EXPECT_EQ(busyCalls, std::vector<bool>{true});
    EXPECT_TRUE(MessageLoaderService::instance().isShowing());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    EXPECT_EQ(**outcome, c.result);
    EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    // A failure shows the error's own message, as the translator words it.
    const QString error =
        c.answer == StepAnswer::fails ? AppErrorTranslator::translate(std::runtime_error("NETWORK_DOWN")) : QString();
    EXPECT_EQ(feedback(), QStringList{c.feedback + error});
    EXPECT_EQ(reloads, c.reloads);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScreenWorkRunnerAnswers,
    ::testing::Values(AnswerCase{StepAnswer::done, true, QStringLiteral("feedbackCard: Enregistre"), 1},
                      AnswerCase{StepAnswer::refused, false, QStringLiteral("feedbackToast: Refuse"), 0},
                      AnswerCase{StepAnswer::fails, false, QStringLiteral("feedbackCard: "), 0}));

// A screen closed while the step runs is not touched: no busy reset, no
// reload, no message, and the loader goes away.
TEST_F(ScreenWorkRunnerTest, ClosedScreenIsLeftAlone)
{
    gate.close();
    start(StepAnswer::done);
    flushEvents();
    QPointer<QWidget> watched(screen);
    window.navigator()->pop();
    flushEvents();
    ASSERT_TRUE(watched.isNull());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    EXPECT_FALSE(**outcome);
    EXPECT_EQ(busyCalls, std::vector<bool>{true});
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(feedback(), QStringList());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}
