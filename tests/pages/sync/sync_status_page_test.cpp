/*
 * Drives a SyncStatusPage in a real MainWindow against the fixture's queue tables, with the sync
 * engine, the cache clearing and the messages replaced by a recorder. A test stores rows, opens
 * the page, which repairs the queue before reading it, then presses a button or calls an action
 * and checks the rows, the list, the recorded runs and the last message. Waiting for loadFinished
 * tells that the list is fresh, and waiting for isBusy() to fall tells that an action has ended.
 * Holding a run on the recorder's timer lets tests look at the page, or delete it, in the middle
 * of an action.
 */
#include "pages/sync/sync_status_page.h"

#include "core/utils/async_task.h"
#include "pages/sync/sync_status_item_card.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/sync_queue_fixture.h"
#include "support/time_zone_scope.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/queue_metric_card.h"
#include "widgets/tiered_grid.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::waitUntil;
using SyncMessage = SyncStatusPage::Message;

namespace {

// The sync engine, cache service and feedback as the screen reaches them,
// recorded. A run takes the next scripted result ({ok: true} when none is
// left); while `hold` is set it waits for `release()`; `failRuns` makes it throw.
struct SyncEngineRecorder {
    // The arguments of one request to start a sync, kept in call order.
    struct Run {
        bool force;
        bool pullOnly;
        QString reason;
    };
    std::deque<Json> results;
    std::vector<Run> runs;
    std::vector<std::pair<SyncMessage, QString>> messages;
    int schedules = 0;
    int cacheClears = 0;
    // Read once when a run starts and not reset by release(), so a later run waits again unless a
    // test clears it.
    bool hold = false;
    bool failRuns = false;
    bool failClear = false;
    // A held run waits for this timer's timeout. It belongs to the recorder and not to the page,
    // so it can still fire after the page is deleted.
    QTimer gate;
    std::optional<SyncQueueScreenService> service;

    // Single shot, so a release fires once and the timer then becomes inactive. A repeating timer
    // would stay active, and a test that waits for isActive() to turn false would time out.
    SyncEngineRecorder() { gate.setSingleShot(true); }
    // The timeout comes from the event loop, so the held run goes on when events are next
    // processed and not inside this call. Release after the run has begun to wait, or the signal
    // is lost.
    void release() { gate.start(0); }

    // The reason is taken by value because the coroutine can be suspended here, and a reference
    // could outlive the caller's string.
    QCoro::Task<Json> run(bool force, bool pullOnly, QString reason)
    {
        // Recorded before the wait, so a test can see that a held run has started.
        runs.push_back({force, pullOnly, reason});
        if (hold)
            co_await qCoro(&gate, &QTimer::timeout);
        // Checked after the wait, so the flag as it stands at release time decides whether a held
        // run fails.
        if (failRuns)
            throw std::runtime_error("engine down");
        Json next = Json{{"ok", true}, {"sent", 0}};
        if (!results.empty()) {
            next = results.front();
            results.pop_front();
        }
        co_return next;
    }

    QCoro::Task<> clear()
    {
        // Counted before the failure check, so a failed clearing is counted as well.
        ++cacheClears;
        if (failClear)
            throw std::runtime_error("preferences locked");
        co_return;
    }

    // The queue service over this recorder instead of the engine and caches.
    SyncQueueScreenService& queue()
    {
        if (!service) {
            // Starts empty instead of from the default callbacks, so runs, scheduling and cache
            // clearing all lead to this recorder.
            SyncQueueScreenService::Engine engine;
            // Both flags are passed on, because tests check that a manual run is forced and not
            // limited to pulling.
            engine.startSync = [this](bool force, bool pullOnly, QString reason) { return run(force, pullOnly, reason); };
            engine.scheduleSync = [this] { ++schedules; };
            engine.clearCaches = [this] { return clear(); };
            service.emplace(std::move(engine));
        }
        return *service;
    }

    ScreenNotifier notifier()
    {
        return [this](QWidget*, SyncMessage kind, const QString& text) { messages.emplace_back(kind, text); };
    }

    // With no message recorded it returns an info entry with empty text, which differs from the
    // expected messages and so fails the comparison cleanly.
    std::pair<SyncMessage, QString> last() const
    {
        return messages.empty() ? std::pair<SyncMessage, QString>{SyncMessage::info, QString()} : messages.back();
    }
};

class SyncStatusPageTest : public SyncQueueTest {
protected:
    void SetUp() override
    {
        // The derived SetUp() replaces the base one, so the queue has to be prepared by this
        // explicit call.
        SyncQueueTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 900);
        window.show();
    }

    // Opens the screen and waits for its opening load (which may end before
    // the constructor returns when the database answers at once).
    SyncStatusPage* open(SyncQueueScreenService& queue, ScreenNotifier notify)
    {
        // Service and notifier are parameters so that one test can use the real ones, while the
        // overload below passes the recorder's.
        auto* page = new SyncStatusPage(queue, std::move(notify));
        launchDetached(window.navigator()->push(page, QStringLiteral("sync-status")));
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    SyncStatusPage* open() { return open(recorder.queue(), recorder.notifier()); }

    // Presses a button and waits until the screen has loaded again after it.
    static void pressAndReload(SyncStatusPage* page, const QString& name)
    {
        // Connected before the click: a reload that finishes while the click is handled would
        // otherwise go unseen and the wait would run out.
        QSignalSpy loaded(page, &SyncStatusPage::loadFinished);
        // QAbstractButton covers both the push buttons of the page and the tool button on a card.
        // When several cards have a retry button, the first one found is pressed.
        auto* button = page->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        // click() does nothing on a disabled button, so this reports the real reason at once
        // instead of a timeout further down.
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
        ASSERT_TRUE(waitUntil([&] { return loaded.count() >= 1; })) << name.toStdString();
    }

    // Reads the page's data and not its widgets, in the order in which the page lists it.
    static QStringList listedIds(const SyncStatusPage* page)
    {
        QStringList ids;
        for (const Json& row : page->listedItems())
            ids << QString::fromStdString(row.at("id").get<std::string>());
        return ids;
    }

    static QList<SyncStatusItemCard*> cards(SyncStatusPage* page)
    {
        // Cards just added to a visible layout are shown by a queued call, so posted events have
        // to run before the hidden attribute is tested.
        QCoreApplication::processEvents();
        QList<SyncStatusItemCard*> out;
        for (auto* card : page->findChildren<SyncStatusItemCard*>()) {
            if (!card->testAttribute(Qt::WA_WState_Hidden))
                out << card;
        }
        return out;
    }

    // Counts from the application clock, not the system time, so it follows a test that sets the
    // clock. A negative offset lies in the past: stamp(-61s) is 61 seconds ago.
    static QString stamp(std::chrono::seconds offset)
    {
        return SyncTime::toUtcIso(Clock::instance().now().addSecs(offset.count()));
    }

    // The order is send now, check and repair, resend problems, repair display, which is the order
    // of the expected lists.
    static std::vector<bool> actionsEnabled(SyncStatusPage* page)
    {
        std::vector<bool> enabled;
        for (const char* name : {"sendNowButton", "checkRepairButton", "resendProblemsButton", "repairDisplayButton"})
            enabled.push_back(page->findChild<QPushButton*>(name)->isEnabled());
        return enabled;
    }

    // Comes before the window so that it is destroyed last. Pages in the window refer to its
    // service and timer until they are gone.
    SyncEngineRecorder recorder;
    MainWindow window;
};

} // namespace

// Opening releases "processing" rows untouched for 60 s before reading; a younger
// one keeps the four actions disabled (the card retry stays usable) until F5 finds none.
TEST_F(SyncStatusPageTest, OpeningRepairsBeforeReading)
{
    // The limit is 60 seconds: 61 is over it and the row goes back to pending, while 30 is under
    // it and that row stays in processing.
    putQueueRow({.id = "stale", .entityUuid = "u1", .status = "processing", .updatedAt = stamp(-61s).toStdString()});
    putQueueRow({.id = "young", .entityUuid = "u2", .status = "processing", .updatedAt = stamp(-30s).toStdString()});
    putQueueRow({.id = "bad", .entityUuid = "u3", .status = "failed", .lastError = "refused"});
    SyncStatusPage* page = open();

    EXPECT_EQ(queueRow("stale").at("status"), "pending");
    EXPECT_EQ(queueRow("young").at("status"), "processing");
    EXPECT_TRUE(listedIds(page).contains("stale"));
    // No run was started here. The one row still in processing is enough to make the page busy.
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(actionsEnabled(page), (std::vector<bool>{false, false, false, false}));
    auto* retry = page->findChild<QToolButton*>(QStringLiteral("itemRetryButton"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("stateLine"))->text(), "Envoi en cours...");

    // Puts the row in the state a finished run would leave, behind the page's back, so the page
    // learns of it at its next load.
    exec("UPDATE sync_queue SET status = 'synced' WHERE id = 'young'");
    QSignalSpy loaded(page, &SyncStatusPage::loadFinished);
    // F5 is the page's shortcut; offscreen windows get no key focus, so it is fired directly.
    QShortcut* f5 = nullptr;
    // The page may have other shortcuts, so the one bound to F5 is picked by its key.
    for (QShortcut* shortcut : page->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(Qt::Key_F5))
            f5 = shortcut;
    }
    ASSERT_NE(f5, nullptr);
    emit f5->activated();
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(actionsEnabled(page), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("stateLine"))->text(), "Pret a envoyer");
}

// Opening also puts records back in the queue before reading: one marked synced
// without a server id, and a pending one without a queue row.
TEST_F(SyncStatusPageTest, OpeningRepairsRecordsFirst)
{
    // c1 has a queue row that is already marked as synced, while c2 has no queue row at all. The
    // two need different repairs.
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Awa","client_uuid":"uuid-c1"})",
            .status = "synced", .entityUuid = "uuid-c1"});
    putQueueRow({.id = "q-c1", .type = "client", .localId = "c1", .entityUuid = "uuid-c1", .status = "synced"});
    putRow({.id = "c2", .resource = "clients", .payload = R"({"nom":"Bii","client_uuid":"uuid-c2"})",
            .entityUuid = "uuid-c2"});
    SyncStatusPage* page = open();

    EXPECT_EQ(storedRow("c1").at("sync_status"), "pending");
    QStringList localIds;
    for (const Json& row : page->listedItems())
        localIds << QString::fromStdString(row.value("local_id", ""));
    // The order of the two is not under test, so they are sorted before the comparison.
    localIds.sort();
    EXPECT_EQ(localIds, (QStringList{"c1", "c2"}));
    // With two rows listed in total, finding q-c1 shows that the existing row was used again for
    // c1 and no second one was added.
    EXPECT_TRUE(listedIds(page).contains("q-c1"));
}

// The four cards read the whole queue; a pending row due later counts as both to send and waiting.
TEST_F(SyncStatusPageTest, CountsCoverTheWholeQueue)
{
    // Seven rows give counts that add up to eight: to send is "due" and "later", waiting is
    // "later" and "wait", to check is "f" and "ff", confirmed is "s1" and "s2".
    putQueueRow({.id = "due", .entityUuid = "u1"});
    putQueueRow({.id = "later", .entityUuid = "u2", .availableAt = stamp(3600s).toStdString()});
    putQueueRow({.id = "wait", .entityUuid = "u3", .status = "waiting_dependency"});
    putQueueRow({.id = "f", .entityUuid = "u4", .status = "failed"});
    putQueueRow({.id = "ff", .entityUuid = "u5", .status = "failed_final"});
    putQueueRow({.id = "s1", .entityUuid = "u6", .status = "synced"});
    putQueueRow({.id = "s2", .entityUuid = "u7", .status = "synced"});
    SyncStatusPage* page = open();

    auto countOf = [page](const char* name) { return page->findChild<QueueMetricCard*>(name)->countText(); };
    EXPECT_EQ(countOf("toSendMetric"), "2");
    EXPECT_EQ(countOf("waitingMetric"), "2");
    EXPECT_EQ(countOf("toCheckMetric"), "2");
    EXPECT_EQ(countOf("confirmedMetric"), "2");
    // The counts include rows that are not yet due, but the list leaves them out.
    EXPECT_FALSE(listedIds(page).contains("later"));
}

// Four metric cards in a row from 820, two from 520, one below; 12 apart.
TEST_F(SyncStatusPageTest, MetricGridWraps)
{
    SyncStatusPage* page = open();
    auto* grid = page->findChild<TieredGrid*>(QStringLiteral("metricGrid"));
    ASSERT_NE(grid, nullptr);
    // The widths sit on both sides of each limit, with some well inside a range.
    const std::pair<int, int> cases[] = {{820, 4}, {1000, 4}, {819, 2}, {600, 2}, {520, 2}, {519, 1}, {400, 1}};
    for (const auto& [width, columns] : cases) {
        SCOPED_TRACE(width);
        grid->resize(width, 400);
        grid->layout()->activate();
        EXPECT_EQ(grid->columns(), columns);
        const auto* card = page->findChild<QueueMetricCard*>(QStringLiteral("toSendMetric"));
        // With a gap of 12, a width of 820 gives (820 - 36) / 4 = 196 per card, and 819 gives (819
        // - 12) / 2 = 403.5. The half pixel is why a tolerance of 1 is needed.
        EXPECT_NEAR(card->width(), (width - SyncStatusPage::kGap * (columns - 1)) / double(columns), 1.0);
        const auto* second = page->findChild<QueueMetricCard*>(QStringLiteral("waitingMetric"));
        // The second card shares the first one's row exactly when there is more than one column.
        EXPECT_EQ(second->y() == card->y(), columns > 1);
    }
}

// At most 60 rows, problems first, then waiting, sending, the rest; newest first within each.
TEST_F(SyncStatusPageTest, ListOrderAndLimit)
{
    // The seconds run from 10 to 59 and then start again, so they keep two digits. Twenty of the
    // 70 rows therefore share a creation time with another, which is why the order among them is
    // not checked.
    for (int i = 0; i < 70; ++i) {
        const std::string id = "p" + std::to_string(100 + i);
        putQueueRow({.id = id, .entityUuid = id, .createdAt = "2026-01-01T00:00:" + std::to_string(10 + i % 50) + ".000Z"});
    }
    // The three problem rows are older than the ordinary ones, so sorting by date alone would put
    // them last and the limit would cut them off.
    putQueueRow({.id = "old-fail", .entityUuid = "a", .status = "failed", .createdAt = "2025-01-01T00:00:00.000Z"});
    putQueueRow({.id = "new-fail", .entityUuid = "b", .status = "error", .createdAt = "2025-06-01T00:00:00.000Z"});
    putQueueRow({.id = "final", .entityUuid = "c", .status = "failed_final", .createdAt = "2025-03-01T00:00:00.000Z",
                 .lastError = "Validation error: x"});
    putQueueRow({.id = "wait", .type = "depense", .entityUuid = "d", .status = "waiting_dependency",
                 .createdAt = "2026-12-13T09:05:00.000Z", .lastError = "depense_category missing"});
    // Two minutes without an update is over the 60-second limit, so opening the page releases this
    // row before it is listed.
    putQueueRow({.id = "sending", .entityUuid = "e", .status = "processing", .updatedAt = stamp(-120s).toStdString()});
    SyncStatusPage* page = open();

    const QStringList ids = listedIds(page);
    ASSERT_EQ(ids.size(), 60);
    // The problems go by date, June, March, then January 2025, whatever their exact status. The
    // waiting row follows although it is the newest of the four. The other 56 places go to
    // ordinary rows.
    EXPECT_EQ(ids.mid(0, 4), (QStringList{"new-fail", "final", "old-fail", "wait"}));
    // The stale row was released on opening: it is an ordinary row now.
    EXPECT_EQ(ids.count("wait"), 1);
    // The 70 ordinary rows plus the released one. The count is taken from the whole queue, so the
    // limit of 60 does not touch it.
    EXPECT_EQ(page->counts().at("pending"), 71);

    const QList<SyncStatusItemCard*> shown = cards(page);
    ASSERT_EQ(shown.size(), 60);
    auto textIn = [](QWidget* card, const char* name) {
        return card->findChild<QLabel*>(name)->text();
    };
    SyncStatusItemCard* final = shown[1];
    EXPECT_EQ(final->rowId(), "final");
    EXPECT_EQ(textIn(final, "itemExplanation"), "Cette donnee na pas ete acceptee. Utilisez  Verifier et reparer .");
    // The chip is a widget with its own label inside, so the text is looked up in two steps.
    EXPECT_EQ(final->findChild<QWidget*>("statusChip")->findChild<QLabel*>()->text(), "A verifier");
    SyncStatusItemCard* waiting = shown[3];
    EXPECT_EQ(textIn(waiting, "itemName"), "Depense");
    EXPECT_EQ(textIn(waiting, "itemExplanation"), "Attend une donnee liee a la depense.");
    EXPECT_EQ(waiting->findChild<QWidget*>("dateChip")->findChild<QLabel*>()->text(), "13/12 09:05");
    EXPECT_NE(waiting->findChild<QToolButton*>("itemRetryButton"), nullptr);
    // The fifth card is an ordinary pending row, and such a row offers no retry.
    EXPECT_EQ(shown[4]->findChild<QToolButton*>("itemRetryButton"), nullptr);
}

// A due waiting row is listed once, with the due list's fuller content.
TEST_F(SyncStatusPageTest, DueWaitingRowListedOnce)
{
    // The row is both waiting and due, so it could come in from two reads. Size 1 shows that they
    // were merged, and the entity uuid shows that the due version was kept.
    putQueueRow({.id = "wait", .entityUuid = "u-wait", .status = "waiting_dependency", .lastError = "produit absent"});
    SyncStatusPage* page = open();
    ASSERT_EQ(page->listedItems().size(), 1u);
    EXPECT_EQ(page->listedItems()[0].at("entity_uuid"), "u-wait");
    EXPECT_EQ(cards(page).at(0)->findChild<QLabel*>("itemExplanation")->text(), "Attend que le produit lie soit envoye.");
}

// An empty queue shows the empty card.
TEST_F(SyncStatusPageTest, EmptyQueue)
{
    SyncStatusPage* page = open();
    EXPECT_TRUE(cards(page).isEmpty());
    auto* empty = page->findChild<QWidget*>(QStringLiteral("emptyCard"));
    ASSERT_NE(empty, nullptr);
    // The two sentences are looked for among all the labels of the card, so the test does not
    // depend on their order.
    QStringList texts;
    for (auto* label : empty->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Tout est a jour"));
    EXPECT_TRUE(texts.contains("Aucune donnee locale nattend un envoi."));
}

// "Envoyer maintenant" forces a manual run and words its result.
TEST_F(SyncStatusPageTest, SendNowMessages)
{
    struct Case {
        Json result;
        SyncMessage kind;
        QString text;
    };
    const QString none = QStringLiteral("Aucune donnee locale na recu de nouvelle confirmation serveur.");
    // Success needs `ok`, something sent and nothing left; if one item remains or `ok` is false,
    // both numbers are given as information. In the fourth case 2.7 is cut to 2, and a `remaining`
    // given as the text "1" does not keep the message from being a success. With nothing sent, or
    // no `sent` at all, the neutral sentence is used whatever `ok` says.
    const Case cases[] = {
        {Json{{"ok", true}, {"sent", 3}, {"remaining", 0}}, SyncMessage::success,
         "3 donnee(s) confirmee(s) par le serveur."},
        {Json{{"ok", true}, {"sent", 2}, {"remaining", 1}}, SyncMessage::info,
         "2 donnee(s) confirmee(s), 1 encore en attente."},
        {Json{{"ok", false}, {"sent", 2}, {"remaining", 0}}, SyncMessage::info,
         "2 donnee(s) confirmee(s), 0 encore en attente."},
        {Json{{"ok", true}, {"sent", 2.7}, {"remaining", "1"}}, SyncMessage::success,
         "2 donnee(s) confirmee(s) par le serveur."},
        // What the engine answers while a run is already going.
        {Json{{"ok", true}, {"sent", 0}}, SyncMessage::info, none},
        {Json{{"ok", false}, {"message", "offline"}}, SyncMessage::info, none},
    };
    SyncStatusPage* page = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.dump());
        // The run reads its answer when it starts, so the script is filled before the button is
        // pressed.
        recorder.results.push_back(c.result);
        pressAndReload(page, QStringLiteral("sendNowButton"));
        ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
        EXPECT_EQ(recorder.last(), std::make_pair(c.kind, c.text));
    }
    // One run for each case: neither the opening of the page nor the reloads started one.
    ASSERT_EQ(recorder.runs.size(), std::size(cases));
    EXPECT_TRUE(recorder.runs[0].force);
    EXPECT_FALSE(recorder.runs[0].pullOnly);
    EXPECT_EQ(recorder.runs[0].reason, "manual");
}

// While the run goes on the actions are disabled and the button says so; a second press does nothing.
TEST_F(SyncStatusPageTest, SendNowIsBusyWhileRunning)
{
    SyncStatusPage* page = open();
    // Set before the click, since a run looks at the flag as it starts.
    recorder.hold = true;
    page->findChild<QPushButton*>(QStringLiteral("sendNowButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return recorder.runs.size() == 1; }));
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("sendNowButton"))->text(), "Envoi...");
    EXPECT_EQ(actionsEnabled(page), (std::vector<bool>{false, false, false, false}));
    // Called directly because the button is disabled by now, so the method's own busy check is
    // what stops the second run. Tasks start at once, which lets the next line count the runs
    // without waiting.
    launchDetached(page->sendNow());
    EXPECT_EQ(recorder.runs.size(), 1u);
    recorder.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(actionsEnabled(page), (std::vector<bool>{true, true, true, true}));
}

// "Verifier et reparer" counts its repairs, releases every processing row at once, then runs.
TEST_F(SyncStatusPageTest, CheckAndRepair)
{
    SyncStatusPage* page = open();
    // Added after the opening, and one second old. The 60-second rule of the opening repair would
    // leave it alone, so its release shows that this action applies no age limit.
    putQueueRow({.id = "sending", .entityUuid = "u1", .status = "processing", .updatedAt = stamp(-1s).toStdString()});
    pressAndReload(page, QStringLiteral("checkRepairButton"));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));

    EXPECT_EQ(queueRow("sending").at("status"), "pending");
    ASSERT_GE(recorder.messages.size(), 1u);
    // The first message is the repair summary; the run that follows can add its own after it. The
    // one released send is the row stored above.
    EXPECT_EQ(recorder.messages[0],
              std::make_pair(SyncMessage::info, QStringLiteral("Verification terminee : 0 etat(s) corrige(s), 1 envoi(s) "
                                                           "debloque(s) et 0 element(s) remis dans la file.")));
    ASSERT_EQ(recorder.runs.size(), 1u);
    EXPECT_TRUE(recorder.runs[0].force);
    // The reason differs from the "manual" of the send button, so the two kinds of run can be told
    // apart.
    EXPECT_EQ(recorder.runs[0].reason, "offline_repair_workshop");
    EXPECT_TRUE(listedIds(page).contains("sending"));
}

// With nothing to resend only the message is shown.
TEST_F(SyncStatusPageTest, ResendWithoutProblems)
{
    // A waiting row is not a problem row, so the action finds nothing to do and must leave it as
    // it is.
    putQueueRow({.id = "wait", .entityUuid = "u1", .status = "waiting_dependency"});
    SyncStatusPage* page = open();
    // Pressed directly and not through pressAndReload(), because with nothing to resend the test
    // has no reload to count on.
    page->findChild<QPushButton*>(QStringLiteral("resendProblemsButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return !recorder.messages.empty(); }));
    EXPECT_EQ(recorder.last(), std::make_pair(SyncMessage::info, QStringLiteral("Aucun probleme a relancer.")));
    EXPECT_EQ(recorder.schedules, 0);
    EXPECT_EQ(queueRow("wait").at("status"), "waiting_dependency");
}

// Every problem row is due again at once; one the queue gave up on starts its attempts again.
TEST_F(SyncStatusPageTest, ResendProblems)
{
    // Its next attempt lies ten minutes ahead, so it can show up in the pending list at the end
    // only if the resend brings that time forward.
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed", .availableAt = stamp(600s).toStdString(),
                 .retries = 2});
    putQueueRow({.id = "final", .entityUuid = "u2", .status = "failed_final", .retries = 5});
    putQueueRow({.id = "dead", .entityUuid = "u3", .status = "dead_letter", .retries = 7});
    putQueueRow({.id = "wait", .entityUuid = "u4", .status = "waiting_dependency", .retries = 1});
    SyncStatusPage* page = open();
    pressAndReload(page, QStringLiteral("resendProblemsButton"));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));

    EXPECT_EQ(recorder.last(), std::make_pair(SyncMessage::success, QStringLiteral("Les donnees seront reessayees.")));
    EXPECT_EQ(recorder.schedules, 1);
    // The failed row counts one more attempt, 2 to 3. The two that were given up go back to 0,
    // from 5 and from 7.
    const std::pair<const char*, int> expected[] = {{"f", 3}, {"final", 0}, {"dead", 0}};
    for (const auto& [id, retries] : expected) {
        const Json row = queueRow(id);
        EXPECT_EQ(row.at("status"), "pending") << id;
        EXPECT_EQ(row.at("retries"), retries) << id;
    }
    EXPECT_EQ(queueRow("wait").at("retries"), 1);
    // The three resent rows and the waiting one, which was due already and kept its single
    // attempt.
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems(50))).size(), 4u);
}

// The card's retry makes the row due at once, also in a zone east of UTC, and stays usable while busy.
TEST_F(SyncStatusPageTest, CardRetryIsDueAtOnceEastOfUtc)
{
    testsupport::TimeZoneScope zone("Asia/Tokyo");
    // 19:00 in Tokyo is 10:00 UTC on the same day, the value expected in `available_at` below.
    // Local time stored as if it were UTC would read 19:00, and the row would not be due for
    // another nine hours.
    m_clock.setNow(QDateTime(QDate(2026, 1, 15), QTime(19, 0), Qt::LocalTime));
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed", .retries = 1});
    SyncStatusPage* page = open();
    pressAndReload(page, QStringLiteral("itemRetryButton"));

    // The first message is compared, so one that came after it would not disturb the check.
    EXPECT_EQ(recorder.messages.front(), std::make_pair(SyncMessage::success, QStringLiteral("Reessai programme.")));
    EXPECT_EQ(recorder.schedules, 1);
    EXPECT_EQ(queueRow("f").at("retries"), 2);
    EXPECT_EQ(queueRow("f").at("available_at"), "2026-01-15T10:00:00.000Z");
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems(50))), std::vector<std::string>{"f"});
}

// "Reparer laffichage" clears the display caches only.
TEST_F(SyncStatusPageTest, RepairDisplay)
{
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed"});
    SyncStatusPage* page = open();
    pressAndReload(page, QStringLiteral("repairDisplayButton"));
    // The clearing goes to the recorder, so the count shows that the action asked for it exactly
    // once.
    EXPECT_EQ(recorder.cacheClears, 1);
    EXPECT_EQ(recorder.last(),
              std::make_pair(SyncMessage::success,
                             QStringLiteral("Affichage local repare. Les donnees a envoyer ont ete conservees.")));
    // The failed row keeps its status, so the action has neither resent nor removed what waits in
    // the queue.
    EXPECT_EQ(queueRow("f").at("status"), "failed");
}

// Each action words its own failure, keeps what was shown and leaves the busy flag down.
TEST_F(SyncStatusPageTest, FailureMessages)
{
    // One row is needed so that the page has something to keep, and something to retry, once the
    // table is out of reach.
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed"});
    SyncStatusPage* page = open();
    recorder.failRuns = true;
    recorder.failClear = true;
    // Tasks start at once: the messages are cleared before the action is called.
    auto failureOf = [&](const std::function<QCoro::Task<>()>& action) {
        // Clearing first means that an action which shows nothing gives the empty info entry and
        // not the message of the action before it.
        recorder.messages.clear();
        awaitTask(action());
        return recorder.last();
    };
    EXPECT_EQ(failureOf([&] { return page->sendNow(); }),
              std::make_pair(SyncMessage::error, QStringLiteral("Impossible de lancer lenvoi maintenant.")));
    EXPECT_EQ(failureOf([&] { return page->repairDisplay(); }),
              std::make_pair(SyncMessage::error, QStringLiteral("Impossible de reparer laffichage maintenant.")));
    // The failure comes from the run that follows the repairs, since the table can still be read
    // and written at this point.
    EXPECT_EQ(failureOf([&] { return page->checkAndRepair(); }),
              std::make_pair(SyncMessage::error, QStringLiteral("La reparation na pas pu etre terminee. Vos donnees "
                                                            "locales sont conservees.")));

    // Placed after the first three checks, which need a working queue. From here on it is the
    // database that fails and not the recorder.
    exec("ALTER TABLE sync_queue RENAME TO sync_queue_gone");
    EXPECT_EQ(failureOf([&] { return page->load(false); }),
              std::make_pair(SyncMessage::error, QStringLiteral("Impossible de lire letat des donnees locales.")));
    // A failed load does not clear the list: the row from the opening load is still there, and the
    // retry below takes it from the page.
    EXPECT_EQ(listedIds(page), QStringList{"f"});
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(failureOf([&] { return page->resendProblems(); }),
              std::make_pair(SyncMessage::error, QStringLiteral("Impossible de relancer les donnees.")));
    EXPECT_EQ(failureOf([&] { return page->retryItem(page->listedItems().at(0)); }),
              std::make_pair(SyncMessage::error, QStringLiteral("Impossible de relancer cette donnee.")));
    EXPECT_FALSE(page->isBusy());
}

// A screen closed while it waits touches nothing and shows nothing.
TEST_F(SyncStatusPageTest, ClosedDuringAwaitTouchesNothing)
{
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed"});
    // Built outside the window, so no parent owns it and the test may delete it in the middle of a
    // run.
    auto* page = new SyncStatusPage(recorder.queue(), recorder.notifier());
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    recorder.hold = true;
    // This answer would produce a success message if the page were still there, so the empty
    // message list has a meaning.
    recorder.results.push_back(Json{{"ok", true}, {"sent", 3}, {"remaining", 0}});
    launchDetached(page->sendNow());
    // The task runs up to its first wait inside the call, so the run is already recorded here.
    ASSERT_EQ(recorder.runs.size(), 1u);
    // The run is now suspended on the recorder's timer, and the code of sendNow() that follows it
    // has no page to come back to.
    delete page;
    recorder.release();
    // The timer turns inactive once it has fired, which tells that the held run was let go.
    ASSERT_TRUE(waitUntil([&] { return !recorder.gate.isActive(); }));
    EXPECT_TRUE(recorder.messages.empty());

    // Closed before its opening load ends: the load's later steps find no screen.
    delete new SyncStatusPage(recorder.queue(), recorder.notifier());
    // Loading a second page keeps the event loop going and uses the same queue, which gives the
    // remaining steps of the deleted page's load the time to run before the last check.
    auto* witness = new SyncStatusPage(recorder.queue(), recorder.notifier());
    ASSERT_TRUE(waitUntil([&] { return !witness->isLoading(); }));
    delete witness;
    EXPECT_TRUE(recorder.messages.empty());
}

// Without a recorder the messages reach the feedback layer with the screen as context.
TEST_F(SyncStatusPageTest, MessagesReachTheFeedbackLayer)
{
    // Uses the real service and the real notifier. With an empty queue the resend finds nothing,
    // so the engine is not needed for this message.
    SyncStatusPage* page = open(SyncQueueScreenService::instance(), &showScreenMessage);
    page->findChild<QPushButton*>(QStringLiteral("resendProblemsButton"))->click();
    // There may be no card until the message arrives, so the pointer is tested before its text is
    // read.
    ASSERT_TRUE(waitUntil([] {
        const auto* card = AppFeedbackService::instance().currentCard();
        return card != nullptr && card->message() == "Aucun probleme a relancer.";
    }));
}
