#include "core/sync/data_changed_broadcast.h"

#include "core/platform/navigation_activity.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using testsupport::advanceTimers;

namespace {

struct Fixture : ::testing::Test {
    FakeClock clock;
    DataChangedBroadcast& controller = DataChangedBroadcast::instance();
    QSignalSpy events{&controller, &DataChangedBroadcast::dataChanged};
};

using DataChangedBroadcastTest = Fixture;

} // namespace

// A burst collapses into one event, 650 ms after the last call.
TEST_F(DataChangedBroadcastTest, BurstGivesOneEventAfterTheQuietPeriod)
{
    for (int i = 0; i < 10; ++i) {
        controller.add();
        advanceTimers(clock, 30ms);
    }
    advanceTimers(clock, 619ms);
    EXPECT_EQ(events.count(), 0);
    advanceTimers(clock, 1ms);
    EXPECT_EQ(events.count(), 1);
    advanceTimers(clock, 5s);
    EXPECT_EQ(events.count(), 1);
}

// While pages change nothing is sent: a call arms 1100 ms, and a flush that
// still finds navigation active re-arms through the same rule.
TEST_F(DataChangedBroadcastTest, WaitsWhileNavigationIsActive)
{
    NavigationActivity& activity = NavigationActivity::instance();
    activity.markNavigationIntent();
    controller.add();
    advanceTimers(clock, 800ms);
    activity.markNavigationIntent(); // still active at the 1100 ms flush
    advanceTimers(clock, 300ms);
    EXPECT_EQ(events.count(), 0);
    // Navigation ends at 1700; the re-armed flush comes at 2200.
    advanceTimers(clock, 1099ms);
    EXPECT_EQ(events.count(), 0);
    advanceTimers(clock, 1ms);
    EXPECT_EQ(events.count(), 1);
}

// Events stay 500 ms apart: a flush 200 ms after an event re-arms 600 ms.
TEST_F(DataChangedBroadcastTest, KeepsEventsApart)
{
    controller.emitWithReason(QStringLiteral("a"), 0ms);
    advanceTimers(clock, 0ms);
    EXPECT_EQ(events.count(), 1);
    advanceTimers(clock, 100ms);
    controller.emitWithReason(QStringLiteral("b"), 100ms);
    advanceTimers(clock, 100ms); // flush at 200 ms: too soon
    EXPECT_EQ(events.count(), 1);
    advanceTimers(clock, 599ms);
    EXPECT_EQ(events.count(), 1);
    advanceTimers(clock, 1ms);
    EXPECT_EQ(events.count(), 2);
}

// An unchanged non-empty fingerprint drops the event; an unknown one never does.
TEST_F(DataChangedBroadcastTest, DropsEventsWhenNothingChanged)
{
    QString fingerprint = QStringLiteral("f1");
    // A copy: the compiler may move from a captured reference named in co_return.
    controller.setFingerprintSource([&fingerprint]() -> QCoro::Task<QString> { co_return QString(fingerprint); });
    controller.add();
    advanceTimers(clock, 1s);
    controller.add();
    advanceTimers(clock, 1s);
    EXPECT_EQ(events.count(), 1);
    fingerprint = QStringLiteral("f2");
    controller.add();
    advanceTimers(clock, 1s);
    EXPECT_EQ(events.count(), 2);

    controller.setFingerprintSource([]() -> QCoro::Task<QString> {
        throw std::runtime_error("no database");
        co_return QString();
    });
    controller.add();
    advanceTimers(clock, 1s);
    controller.add();
    advanceTimers(clock, 1s);
    EXPECT_EQ(events.count(), 4);
    EXPECT_EQ(testsupport::loggedEventsNamed("DATA_CHANGE_FINGERPRINT_FAILED").size(), 2u);
}

// A controller that goes while its fingerprint is computed is not touched
// when the fingerprint arrives.
TEST_F(DataChangedBroadcastTest, ControllerGoneDuringTheFingerprintIsLeftAlone)
{
    QTimer gate;
    gate.setSingleShot(true);
    bool asked = false;
    auto own = std::make_unique<DataChangedBroadcast>();
    own->setFingerprintSource([&gate, &asked]() -> QCoro::Task<QString> {
        asked = true;
        co_await qCoro(&gate, &QTimer::timeout);
        co_return QStringLiteral("f1");
    });
    own->add();
    advanceTimers(clock, 1s);
    ASSERT_TRUE(asked);
    own.reset();
    gate.start(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !gate.isActive(); }));
    testsupport::flushEvents();
}
