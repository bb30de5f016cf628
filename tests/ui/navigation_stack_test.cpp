#include "ui/navigation_stack.h"

#include "core/utils/async_task.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "ui/app_overlay.h"
#include "ui/app_routes.h"
#include "ui/route_table.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include <optional>

namespace {

QWidget* page(const QString& name)
{
    auto* label = new QLabel(name);
    label->setObjectName(name);
    return label;
}

// Starts an opener that records the result its page hands back.
void openAndRecord(QCoro::Task<QVariant> task, std::optional<QVariant>& result)
{
    launchDetached([](QCoro::Task<QVariant> inner, std::optional<QVariant>* out) -> QCoro::Task<> {
        *out = co_await std::move(inner);
    }(std::move(task), &result));
}

struct NavigationStackTest : ::testing::Test {
    NavigationStackTest() { stack.setHome(page("home")); }
    NavigationStack stack;
};

} // namespace

// A pushed page hands its result back to its opener when it closes, and only then.
TEST_F(NavigationStackTest, PushedPageHandsBackItsResult)
{
    std::optional<QVariant> result;
    openAndRecord(stack.push(page("details")), result);
    EXPECT_EQ(stack.currentPage()->objectName(), "details");
    testsupport::flushEvents();
    EXPECT_FALSE(result.has_value());

    EXPECT_TRUE(stack.pop(QVariant(42)));
    EXPECT_EQ(stack.currentPage()->objectName(), "home");
    // The opener resumes in a later turn, never inside pop.
    EXPECT_FALSE(result.has_value());
    testsupport::flushEvents();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toInt(), 42);
}

// The home page is never popped; maybePop answers whether something closed.
TEST_F(NavigationStackTest, LastPageStays)
{
    EXPECT_FALSE(stack.canPop());
    EXPECT_FALSE(stack.maybePop());
    EXPECT_EQ(stack.depth(), 1);
    launchDetached(stack.push(page("a")));
    EXPECT_TRUE(stack.maybePop());
    EXPECT_FALSE(stack.maybePop());
}

// Named routes build a new page each time; an unknown name fails at once.
TEST_F(NavigationStackTest, NamedRoutes)
{
    int built = 0;
    RouteTable::instance().registerRoute(AppRoutes::welcome, [&built] {
        ++built;
        return page("welcome");
    });
    launchDetached(stack.pushNamed(AppRoutes::welcome));
    launchDetached(stack.pushNamed(AppRoutes::welcome));
    EXPECT_EQ(built, 2);
    EXPECT_EQ(stack.routeNames(), QStringList({"", "/welcome", "/welcome"}));
    try {
        launchDetached(stack.pushNamed(AppRoutes::forgotPassword));
        FAIL() << "an unregistered route opened";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ROUTE_NOT_REGISTERED");
    }
    EXPECT_EQ(stack.depth(), 3);
}

// Replacement hands the given result to the replaced page's opener; replace-all
// leaves the named page alone on the stack.
TEST_F(NavigationStackTest, ReplaceAndReplaceAll)
{
    RouteTable::instance().registerRoute(AppRoutes::welcome, [] { return page("welcome"); });
    std::optional<QVariant> first;
    openAndRecord(stack.push(page("first")), first);
    QSignalSpy events(&stack, &NavigationStack::navigationEvent);

    launchDetached(stack.pushReplacement(page("second"), {}, QVariant(QStringLiteral("replaced"))));
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.currentPage()->objectName(), "second");
    testsupport::flushEvents();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->toString(), "replaced");

    launchDetached(stack.pushNamedAndRemoveAll(AppRoutes::welcome));
    EXPECT_EQ(stack.routeNames(), QStringList({"/welcome"}));
    std::vector<NavigationEvent> kinds;
    for (const auto& args : events)
        kinds.push_back(args.at(0).value<NavigationEvent>());
    EXPECT_EQ(kinds, (std::vector<NavigationEvent>{NavigationEvent::replaced, NavigationEvent::pushed,
                         NavigationEvent::removed, NavigationEvent::removed}));
}

// Openers still waiting when the stack goes away get null, not a hang.
TEST(NavigationStack, DestroyedStackReleasesOpeners)
{
    std::optional<QVariant> result;
    {
        NavigationStack stack;
        stack.setHome(page("home"));
        openAndRecord(stack.push(page("details")), result);
    }
    testsupport::flushEvents();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->isValid());
}

// Overlay entries stay above pages pushed after them; a dialog-like window finds the stack of its parent.
TEST_F(NavigationStackTest, OverlayStaysAboveNewPages)
{
    auto* toast = new QLabel("toast");
    stack.overlay().insert(toast, AppOverlay::Placement::bottom);
    launchDetached(stack.push(page("next")));
    const QObjectList children = stack.children();
    EXPECT_GT(children.indexOf(toast), children.indexOf(stack.currentPage()));

    QWidget window;
    auto* hosted = new NavigationStack(&window);
    QWidget dialog(&window, Qt::Dialog);
    EXPECT_EQ(NavigationStack::of(&dialog), hosted);
    EXPECT_EQ(AppOverlay::of(&dialog), &hosted->overlay());
    QWidget alone;
    EXPECT_EQ(NavigationStack::of(&alone), nullptr);
    EXPECT_EQ(NavigationStack::of(nullptr), nullptr);
}

// A back request asks the handler of the page holding its owner: a refusal
// keeps the page; the handler of a page lower down is not asked; without a
// handler the top page closes when it can.
TEST_F(NavigationStackTest, BackRequestAsksTheCurrentPagesHandler)
{
    QWidget* lower = page("lower");
    launchDetached(stack.push(lower));
    auto* top = page("top");
    auto* inside = new QWidget(top);
    launchDetached(stack.push(top));
    int lowerAsked = 0;
    bool allow = false;
    stack.setBackHandler(lower, [&lowerAsked]() -> QCoro::Task<bool> {
        ++lowerAsked;
        co_return true;
    });
    stack.setBackHandler(inside, [&allow]() -> QCoro::Task<bool> { co_return allow; });

    EXPECT_FALSE(testsupport::awaitTask(stack.requestBack()));
    EXPECT_EQ(stack.depth(), 3);
    allow = true;
    EXPECT_TRUE(testsupport::awaitTask(stack.requestBack()));
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(lowerAsked, 0);

    stack.setBackHandler(lower, {});
    EXPECT_TRUE(testsupport::awaitTask(stack.requestBack()));
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_FALSE(testsupport::awaitTask(stack.requestBack()));
}
