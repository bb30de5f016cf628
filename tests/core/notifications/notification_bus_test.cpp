#include "core/notifications/notification_bus.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

Json named(const char* name)
{
    return {{"type", "sync"}, {"event", name}};
}

std::vector<std::string> namesOf(const std::vector<Json>& events)
{
    std::vector<std::string> names;
    for (const Json& event : events)
        names.push_back(event.value("event", ""));
    return names;
}

// Listeners get nothing while the emitter runs, then every event once, in order.
TEST(NotificationBus, DeliversLaterInOrderToEveryListenerOnce)
{
    auto& bus = NotificationBus::instance();
    QObject context;
    std::vector<Json> first;
    std::vector<Json> second;
    bus.listen(&context, [&](const Json& event) { first.push_back(event); });
    bus.listen(&context, [&](const Json& event) { second.push_back(event); });

    bus.emitEvent(named("a"));
    bus.emitEvent(named("b"));
    bus.emitEvent(named("c"));
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());

    ASSERT_TRUE(testsupport::waitUntil([&] { return first.size() == 3 && second.size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(namesOf(first), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(namesOf(second), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(first[0], named("a"));
}

// No replay: events emitted before a listener subscribed never reach it, even when not yet delivered.
TEST(NotificationBus, LateListenerGetsNoEarlierEvent)
{
    auto& bus = NotificationBus::instance();
    QObject context;
    bus.emitEvent(named("nobody"));
    QCoreApplication::processEvents();

    std::vector<Json> early;
    bus.listen(&context, [&](const Json& event) { early.push_back(event); });
    bus.emitEvent(named("before_late"));
    std::vector<Json> late;
    bus.listen(&context, [&](const Json& event) { late.push_back(event); });
    bus.emitEvent(named("after_late"));

    ASSERT_TRUE(testsupport::waitUntil([&] { return late.size() == 1 && early.size() == 2; }));
    EXPECT_EQ(namesOf(early), (std::vector<std::string>{"before_late", "after_late"}));
    EXPECT_EQ(namesOf(late), (std::vector<std::string>{"after_late"}));
}

// A listener that fails on a malformed event does not stop the later ones; its own
// emissions come after the event it is handling.
TEST(NotificationBus, FailingListenerAndReentrantEmissionKeepOrder)
{
    auto& bus = NotificationBus::instance();
    QObject context;
    std::vector<Json> seen;
    bus.listen(&context, [&](const Json& event) {
        seen.push_back(event);
        if (!event.contains("event"))
            throw std::runtime_error("malformed");
        if (event["event"] == "first")
            bus.emitEvent(named("reaction"));
    });

    bus.emitEvent({{"type", "sync"}, {"payload", "not a map"}});
    bus.emitEvent(named("first"));
    bus.emitEvent(named("second"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(namesOf(seen), (std::vector<std::string>{"", "first", "second", "reaction"}));
}

// A listener whose context is gone is simply skipped.
TEST(NotificationBus, DestroyedContextStopsDelivery)
{
    auto& bus = NotificationBus::instance();
    int calls = 0;
    auto context = std::make_unique<QObject>();
    QObject survivor;
    bool survivorCalled = false;
    bus.listen(context.get(), [&](const Json&) { ++calls; });
    bus.listen(&survivor, [&](const Json&) { survivorCalled = true; });
    bus.emitEvent(named("a"));
    context.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return survivorCalled; }));
    EXPECT_EQ(calls, 0);
}

} // namespace
