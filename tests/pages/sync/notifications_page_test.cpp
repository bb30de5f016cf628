/*
 * Drives a NotificationsPage in a real MainWindow against the fixture's queue tables, the
 * `notifications` preference and a recorder that replaces the sync engine and the message display.
 * A test seeds rows and notices first, because the page loads itself when built, then opens the
 * page, triggers a button, a method or a bus event, and reads back labels, counters, stored rows
 * and recorded messages. The page's work is asynchronous, so tests wait on isLoading(),
 * isSending() or the loadFinished signal before they assert. The service callbacks hold the
 * recorder's address, so the recorder has to outlive the page.
 */
#include "pages/sync/notifications_page.h"

#include "core/notifications/notification_bus.h"
#include "core/platform/preferences_store.h"
#include "core/sync/sync_event_bus.h"
#include "core/utils/async_task.h"
#include "pages/sync/local_item_card.h"
#include "pages/sync/notification_card.h"
#include "shell/main_window.h"
#include "shell/shell_screens.h"
#include "support/await_task.h"
#include "support/sync_queue_fixture.h"
#include "support/time_zone_scope.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/queue_metric_card.h"
#include "widgets/tiered_grid.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::waitUntil;
using Message = NotificationsPage::Message;

namespace {

// The sync engine and feedback as the screen reaches them, recorded.
struct Recorder {
    // Scripted answers, one taken from the front per successful run. A run that throws leaves them
    // in place.
    std::deque<Json> results;
    std::vector<QString> reasons;
    std::vector<std::pair<Message, QString>> messages;
    // Counts the requests for a later run; nothing is started by them.
    int schedules = 0;
    bool failRuns = false;
    // Built on the first queue() call and then kept, so pages of one test share it. Its callbacks
    // capture `this`, so a recorder must not be copied or moved once this is filled.
    std::optional<SyncQueueScreenService> service;

    // The body never suspends, so the reason is recorded and the answer ready when the call
    // returns its task. An exception is kept in the task and reaches the page when it awaits.
    QCoro::Task<Json> run(QString reason)
    {
        // Recorded before the failure check, so a failing run counts as an attempt too.
        reasons.push_back(reason);
        if (failRuns)
            throw std::runtime_error("engine down");
        // The answer when the script is empty: a success that sent nothing and has no `remaining`
        // field.
        Json next = Json{{"ok", true}, {"sent", 0}};
        if (!results.empty()) {
            next = results.front();
            results.pop_front();
        }
        co_return next;
    }

    // The queue service over this recorder instead of the engine.
    SyncQueueScreenService& queue()
    {
        if (!service) {
            // Starts from the default callbacks and replaces two of them; the others stay as they
            // are.
            SyncQueueScreenService::Engine engine = SyncQueueScreenService::Engine::defaults();
            // The two flags are dropped, since the tests here check the reason alone.
            engine.startSync = [this](bool, bool, QString reason) { return run(reason); };
            engine.scheduleSync = [this] { ++schedules; };
            service.emplace(std::move(engine));
        }
        return *service;
    }

    ScreenNotifier notifier()
    {
        return [this](QWidget*, Message kind, const QString& text) { messages.emplace_back(kind, text); };
    }

    // With nothing recorded it gives an info message with empty text, so a missing message shows
    // as a failed comparison; back() on an empty vector would be undefined behaviour.
    std::pair<Message, QString> last() const
    {
        return messages.empty() ? std::pair<Message, QString>{Message::info, QString()} : messages.back();
    }
};

class NotificationsPageTest : public SyncQueueTest {
protected:
    void SetUp() override
    {
        // GoogleTest calls just the most derived SetUp(), so the base one is called by hand;
        // without it the queue would not be prepared.
        SyncQueueTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 900);
        window.show();
    }

    // Seed the store and the queue before this call: the page reads them while it opens, and rows
    // added later need a reload to appear. The returned page belongs to the window's widget tree,
    // so tests do not delete it.
    NotificationsPage* open()
    {
        auto* page = new NotificationsPage(recorder.queue(), recorder.notifier());
        launchDetached(window.navigator()->push(page, QStringLiteral("notifications")));
        // The opening load may end before the constructor returns.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    // Stores notices with ids 1..count, the higher the newer.
    static void storeNotices(int count)
    {
        // The whole stored list is replaced, newest first. Each id adds one minute: id 59 gets
        // 2026-01-01T00:59, and id 60 rolls over to 2026-01-02T00:00, so times keep rising with
        // the ids. The day has room for one digit, which holds up to id 539 (1 + 539 / 60 = 9).
        Json list = Json::array();
        for (int i = count; i >= 1; --i) {
            const std::string time =
                QStringLiteral("2026-01-0%1T00:%2:00.000Z").arg(1 + i / 60).arg(i % 60, 2, 10, QLatin1Char('0')).toStdString();
            list.push_back(Json{{"id", i}, {"title", "Notice " + std::to_string(i)}, {"body", "b"}, {"type", "info"},
                                {"time", time}});
        }
        PreferencesStore::instance().setString(QStringLiteral("notifications"), QString::fromStdString(list.dump()));
    }

    // The spy is attached before the action, because a load that ends inside the action would
    // otherwise be missed. A failed ASSERT leaves this helper but not the calling test, which goes
    // on to its next line.
    static void reloadAfter(NotificationsPage* page, const std::function<void()>& action)
    {
        QSignalSpy loaded(page, &NotificationsPage::loadFinished);
        action();
        ASSERT_TRUE(waitUntil([&] { return loaded.count() >= 1; }));
    }

    // Lists the descendants of type T that are not hidden themselves. It reads the widget's own
    // hidden state, the one isHidden() reports, so a child of a hidden parent can still be listed.
    template <typename T>
    static QList<T*> shown(QWidget* page)
    {
        // Qt shows a widget added to the layout of a visible parent through a queued call. Without
        // running the posted events first, freshly built cards would still carry the hidden
        // attribute and be left out.
        QCoreApplication::processEvents();
        QList<T*> out;
        for (T* widget : page->findChildren<T*>()) {
            if (!widget->testAttribute(Qt::WA_WState_Hidden))
                out << widget;
        }
        return out;
    }

    // Null means that no shown widget has that name, which lets a test check absence as well as
    // presence.
    static QWidget* shownNamed(QWidget* page, const QString& name)
    {
        for (QWidget* widget : shown<QWidget>(page)) {
            if (widget->objectName() == name)
                return widget;
        }
        return nullptr;
    }

    // The order is to send, waiting, to check, and the expected lists in the tests follow it. The
    // three counters must exist on the page, as the lookups are used without a null check.
    static QStringList counters(QWidget* page)
    {
        QStringList out;
        for (const char* name : {"toSendCounter", "waitingCounter", "toCheckCounter"})
            out << page->findChild<QueueMetricCard*>(name)->countText();
        return out;
    }

    static QStringList noticeTitles(QWidget* page)
    {
        QStringList out;
        for (auto* card : shown<NotificationCard>(page))
            out << card->findChild<QLabel*>("noticeTitle")->text();
        return out;
    }

    // Declared before the window so that it is destroyed after it: the pages inside the window
    // still hold callbacks into the recorder while they are torn down.
    Recorder recorder;
    MainWindow window;
};

} // namespace

// An empty store and queue: both empty cards, counters at 0, nothing to clear; the frame has no active route.
TEST_F(NotificationsPageTest, EmptyStoreAndQueue)
{
    NotificationsPage* page = open();
    EXPECT_NE(shownNamed(page, "noItemsCard"), nullptr);
    EXPECT_NE(shownNamed(page, "noNoticesCard"), nullptr);
    EXPECT_EQ(shownNamed(page, "progressCard"), nullptr);
    EXPECT_EQ(counters(page), (QStringList{"0", "0", "0"}));
    EXPECT_FALSE(page->findChild<QPushButton*>("clearMessagesButton")->isEnabled());
    EXPECT_FALSE(page->frame()->selectedRoute().has_value());
}

// The 40 newest notices are held; removing one brings the next older in.
TEST_F(NotificationsPageTest, NewestFortyNotices)
{
    // With 60 stored and 40 held, the oldest one shown is 60 - 40 + 1 = 21.
    storeNotices(60);
    NotificationsPage* page = open();
    QStringList titles = noticeTitles(page);
    ASSERT_EQ(titles.size(), 40);
    EXPECT_EQ(titles.front(), "Notice 60");
    EXPECT_EQ(titles.back(), "Notice 21");
    EXPECT_TRUE(page->findChild<QPushButton*>("clearMessagesButton")->isEnabled());

    // The front card is Notice 60 and its tool button removes it. Notice 20 was stored but not
    // held, so its arrival at the end shows that the page read the store again instead of just
    // dropping a card.
    reloadAfter(page, [&] { shown<NotificationCard>(page).front()->findChild<QToolButton*>()->click(); });
    titles = noticeTitles(page);
    ASSERT_EQ(titles.size(), 40);
    EXPECT_EQ(titles.front(), "Notice 59");
    EXPECT_EQ(titles.back(), "Notice 20");
}

// Notice texts that came from a server are shown as they are, never as markup.
TEST_F(NotificationsPageTest, NoticeTextsArePlain)
{
    PreferencesStore::instance().setString(
        QStringLiteral("notifications"),
        QStringLiteral(R"([{"id":1,"title":"<b>Bonjour</b>","body":"<img src=x>","type":"info"}])"));
    NotificationsPage* page = open();
    // value(0) gives a null pointer for an empty list, so the assertion below reports a missing
    // card instead of the test crashing.
    auto* card = shown<NotificationCard>(page).value(0);
    ASSERT_NE(card, nullptr);
    for (const char* name : {"noticeTitle", "noticeBody"}) {
        auto* label = card->findChild<QLabel*>(name);
        // A QLabel's default format is Qt::AutoText, which would render these tags as rich text,
        // so the plain format has to be set on both labels.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(card->findChild<QLabel*>("noticeTitle")->text(), "<b>Bonjour</b>");
}

// Thirty queue items: the counters count all, 25 are held and 4 shown, newest first.
TEST_F(NotificationsPageTest, ThirtyItems)
{
    // Running from 10 to 39 keeps the seconds at two digits without padding. The newest row is
    // q39, so the four cards are q39 to q36.
    for (int i = 10; i < 40; ++i) {
        const std::string id = "q" + std::to_string(i);
        putQueueRow({.id = id, .entityUuid = id, .createdAt = "2026-01-01T00:00:" + std::to_string(i) + ".000Z"});
    }
    NotificationsPage* page = open();
    EXPECT_EQ(counters(page), (QStringList{"30", "0", "0"}));
    EXPECT_EQ(page->localItems().size(), 25u);
    const auto cards = shown<LocalItemCard>(page);
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(cards[0]->itemId(), "q39");
    EXPECT_EQ(cards[3]->itemId(), "q36");
}

// A due waiting item appears once, with its due row's content.
TEST_F(NotificationsPageTest, DueWaitingItemOnce)
{
    putQueueRow({.id = "w", .entityUuid = "u-w", .status = "waiting_dependency", .lastError = "caisse absente"});
    putQueueRow({.id = "f", .entityUuid = "u-f", .status = "failed", .createdAt = "2025-01-01T00:00:00.000Z"});
    NotificationsPage* page = open();
    ASSERT_EQ(page->localItems().size(), 2u);
    EXPECT_EQ(page->localItems()[0].at("id"), "w");
    EXPECT_EQ(page->localItems()[0].at("entity_uuid"), "u-w");
    // Although due, "w" counts as waiting and not as to send; "f" is the one to check.
    EXPECT_EQ(counters(page), (QStringList{"0", "1", "1"}));
    const auto cards = shown<LocalItemCard>(page);
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->findChild<QLabel*>("itemMessage")->text(), "Attend que la caisse liee soit envoyee.");
    // The texts start right after the icon: the status chip must not narrow their column.
    EXPECT_LT(cards[0]->findChild<QLabel*>("itemKind")->x(), 80);
}

// "Envoyer maintenant" words the run's result; during a reported run it does nothing.
TEST_F(NotificationsPageTest, SendNow)
{
    NotificationsPage* page = open();
    // The start event comes from the bus, not from the page's own button, and still puts the page
    // in its sending state.
    SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_start"), Json::object()});
    ASSERT_TRUE(waitUntil([&] { return page->isSending(); }));
    EXPECT_FALSE(page->findChild<QPushButton*>("syncNowButton")->isEnabled());
    // The call ends without asking for a run, so no reason has been recorded.
    awaitTask(page->syncNow());
    EXPECT_TRUE(recorder.reasons.empty());

    reloadAfter(page, [&] { SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_success"), Json::object()}); });
    EXPECT_FALSE(page->isSending());

    // Success needs `ok` and a positive `sent` with nothing left. A `remaining` given as the text
    // "2" is still read as 2, and a run that sent nothing and names no remainder gets the neutral
    // sentence.
    const std::pair<Json, std::pair<Message, QString>> cases[] = {
        {Json{{"ok", true}, {"sent", 3}, {"remaining", 0}},
         {Message::success, "3 donnee(s) confirmee(s) par le serveur."}},
        {Json{{"ok", false}, {"sent", 0}, {"remaining", "2"}},
         {Message::info, "0 donnee(s) confirmee(s), 2 encore en attente."}},
        {Json{{"ok", true}, {"sent", 0}},
         {Message::info, "Aucune donnee locale na recu de nouvelle confirmation serveur."}},
    };
    for (const auto& [result, message] : cases) {
        // Queued before the click, because the run takes its answer as soon as it starts.
        recorder.results.push_back(result);
        reloadAfter(page, [&] { page->findChild<QPushButton*>("syncNowButton")->click(); });
        // The end of a reload does not prove that sending is over, so that is awaited on its own.
        ASSERT_TRUE(waitUntil([&] { return !page->isSending(); }));
        EXPECT_EQ(recorder.last(), message) << result.dump();
    }
    // Three clicks gave three runs; the call made during the reported run added none.
    EXPECT_EQ(recorder.reasons, std::vector<QString>(3, "manual"));

    recorder.failRuns = true;
    awaitTask(page->syncNow());
    EXPECT_EQ(recorder.last(), std::make_pair(Message::error, QStringLiteral("Impossible de lancer lenvoi maintenant.")));
    EXPECT_FALSE(page->isSending());
}

// "Effacer messages" empties the store and says so.
TEST_F(NotificationsPageTest, ClearMessages)
{
    storeNotices(3);
    NotificationsPage* page = open();
    page->findChild<QPushButton*>("clearMessagesButton")->click();
    // A click returns no task to await, so the first recorded message marks the end of the action.
    ASSERT_TRUE(waitUntil([&] { return !recorder.messages.empty(); }));
    EXPECT_EQ(recorder.last(), std::make_pair(Message::success, QStringLiteral("Messages effaces.")));
    EXPECT_TRUE(page->notifications().empty());
    EXPECT_NE(shownNamed(page, "noNoticesCard"), nullptr);
    EXPECT_FALSE(page->findChild<QPushButton*>("clearMessagesButton")->isEnabled());
}

// A retried item is due at once, also in a zone east of UTC, and the next run is asked for.
TEST_F(NotificationsPageTest, RetryIsDueAtOnceEastOfUtc)
{
    testsupport::TimeZoneScope zone("Asia/Tokyo");
    // 19:00 in Tokyo is 10:00 UTC. A due time written in local time would read nine hours ahead of
    // UTC, and the row would be missing from the pending list at the end.
    m_clock.setNow(QDateTime(QDate(2026, 1, 15), QTime(19, 0), Qt::LocalTime));
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed", .retries = 2});
    NotificationsPage* page = open();
    reloadAfter(page, [&] { page->findChild<QToolButton*>("itemRetryButton")->click(); });
    EXPECT_EQ(recorder.messages.front(), std::make_pair(Message::success, QStringLiteral("Reessai programme.")));
    EXPECT_EQ(recorder.schedules, 1);
    // A retry by hand counts as an attempt, so 2 becomes 3.
    EXPECT_EQ(queueRow("f").at("retries"), 3);
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems(50))), std::vector<std::string>{"f"});
}

// Failures of the load and of a retry have their own message; the lists shown stay.
TEST_F(NotificationsPageTest, LoadAndRetryFailures)
{
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed"});
    NotificationsPage* page = open();
    // With the table renamed, later queue reads and writes fail, while the page keeps the item it
    // has already loaded.
    exec("ALTER TABLE sync_queue RENAME TO sync_queue_gone");
    awaitTask(page->load(false));
    EXPECT_EQ(recorder.last(), std::make_pair(Message::error, QStringLiteral("Impossible de charger les messages.")));
    EXPECT_EQ(page->localItems().size(), 1u);
    EXPECT_FALSE(page->isLoading());
    EXPECT_FALSE(page->isRefreshing());
    // The item comes from the page's held list, as the queue can no longer supply it.
    awaitTask(page->retryItem(page->localItems().at(0)));
    EXPECT_EQ(recorder.last(), std::make_pair(Message::error, QStringLiteral("Impossible de reessayer maintenant.")));
    EXPECT_EQ(recorder.schedules, 0);
}

// Any notification-bus event reloads quietly; after closing, events reach nothing.
TEST_F(NotificationsPageTest, BusEventsReloadUntilClosed)
{
    // Built without the navigator, so the page has no owner and the test can delete it itself.
    auto* page = new NotificationsPage(recorder.queue(), recorder.notifier());
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    // Stored after the opening load, so the two notices found below must come from the reload.
    storeNotices(2);
    reloadAfter(page, [] { NotificationBus::instance().emitEvent(Json{{"type", "sync"}}); });
    EXPECT_EQ(page->notifications().size(), 2u);
    EXPECT_FALSE(page->isRefreshing());

    delete page;
    // A listener that survived the page and started a load would now fail and record an error, so
    // an empty message list shows that nothing reacted.
    exec("ALTER TABLE sync_queue RENAME TO sync_queue_gone");
    NotificationBus::instance().emitEvent(Json{{"type", "sync"}});
    SyncEventBus::publish(SyncEvent{QStringLiteral("error"), Json::object()});
    SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_start"), Json::object()});
    // Several rounds give queued deliveries, and whatever they post in turn, a chance to run.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.messages.empty());
}

// The frame's notifications action opens the screen through the guarded push.
TEST_F(NotificationsPageTest, TopBarActionOpensTheScreen)
{
    // The screens must be registered before the click, since the action finds its target through
    // the registry.
    registerShellScreens();
    EXPECT_TRUE(RouteKeyRegistry::instance().contains(ShellScreenKeys::syncStatus));
    NotificationsPage* page = open();
    auto* action = page->findChild<QToolButton*>(QStringLiteral("notificationsButton"));
    ASSERT_NE(action, nullptr);
    action->click();
    // Two pages are expected: the first stays in the window's tree under the one pushed on top.
    EXPECT_TRUE(waitUntil([&] { return window.findChildren<NotificationsPage*>().size() == 2; }));
}

// Three counters in a row from 700, two from 480, one below.
TEST_F(NotificationsPageTest, CounterGridWraps)
{
    NotificationsPage* page = open();
    auto* grid = page->findChild<TieredGrid*>("counterGrid");
    // Each limit is tested on both sides: 700 against 699 and 480 against 479.
    const std::pair<int, int> cases[] = {{700, 3}, {699, 2}, {480, 2}, {479, 1}};
    for (const auto& [width, columns] : cases) {
        grid->resize(width, 300);
        // Computes the layout now instead of at the next layout event, so columns and widths can
        // be read at once.
        grid->layout()->activate();
        EXPECT_EQ(grid->columns(), columns) << width;
        // The columns share what the gaps leave, with one gap fewer than columns. One pixel of
        // tolerance covers rounding to whole pixels.
        EXPECT_NEAR(page->findChild<QueueMetricCard*>("toSendCounter")->width(),
                    (width - NotificationsPage::kGap * (columns - 1)) / double(columns), 1.0)
            << width;
    }
}
