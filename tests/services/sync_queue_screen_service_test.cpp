#include "services/sync_queue_screen_service.h"

#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "support/await_task.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::awaitTask;
using Note = SyncQueueScreenService::Note;

namespace {

class SyncQueueScreenServiceTest : public SyncQueueTest {
protected:
    // The service over a scripted engine: each run answers `answer`, or throws while `failRuns`.
    SyncQueueScreenService& service()
    {
        if (!m_service) {
            SyncQueueScreenService::Engine engine;
            engine.startSync = [this](bool, bool, QString reason) -> QCoro::Task<Json> {
                reasons << reason;
                if (failRuns)
                    throw std::runtime_error("engine down");
                co_return answer;
            };
            engine.scheduleSync = [this] { ++schedules; };
            engine.clearCaches = []() -> QCoro::Task<> { co_return; };
            m_service.emplace(std::move(engine));
        }
        return *m_service;
    }

    static void storeNotices(const Json& list)
    {
        PreferencesStore::instance().setString(QStringLiteral("notifications"), QString::fromStdString(list.dump()));
    }

    static std::size_t noticeCount() { return awaitTask(NotificationService::instance().getAll()).size(); }

    Json answer = Json{{"ok", true}, {"sent", 0}};
    bool failRuns = false;
    QStringList reasons;
    int schedules = 0;

private:
    std::optional<SyncQueueScreenService> m_service;
};

void expectNote(const Note& note, FeedbackType kind, const QString& text, bool reload)
{
    EXPECT_EQ(note.kind, kind) << text.toStdString();
    EXPECT_EQ(note.text, text);
    EXPECT_EQ(note.reload, reload) << text.toStdString();
}

} // namespace

// "Envoyer maintenant" says what the server confirmed and what still waits
// (counts written as text read only when asked); a run that fails, or whose
// answer is no object, says so and asks for no reload.
TEST_F(SyncQueueScreenServiceTest, SendNowTellsWhatTheServerConfirmed)
{
    const QString nothing = QStringLiteral("Aucune donnee locale na recu de nouvelle confirmation serveur.");
    struct Case {
        Json result;
        bool textCounts;
        FeedbackType kind;
        QString text;
    };
    const std::vector<Case> cases = {
        {Json{{"ok", true}, {"sent", 3}, {"remaining", 0}}, false, FeedbackType::success,
         "3 donnee(s) confirmee(s) par le serveur."},
        {Json{{"ok", false}, {"sent", 2}, {"remaining", 0}}, false, FeedbackType::info,
         "2 donnee(s) confirmee(s), 0 encore en attente."},
        {Json{{"ok", true}, {"sent", 1.9}, {"remaining", 4}}, false, FeedbackType::info,
         "1 donnee(s) confirmee(s), 4 encore en attente."},
        {Json{{"ok", true}, {"sent", 0}, {"remaining", "2"}}, false, FeedbackType::info, nothing},
        {Json{{"ok", true}, {"sent", 0}, {"remaining", "2"}}, true, FeedbackType::info,
         "0 donnee(s) confirmee(s), 2 encore en attente."},
        {Json{{"ok", true}, {"sent", "5"}}, true, FeedbackType::success, "5 donnee(s) confirmee(s) par le serveur."},
    };
    for (const Case& c : cases) {
        answer = c.result;
        expectNote(awaitTask(service().sendNow(c.textCounts)), c.kind, c.text, true);
    }
    EXPECT_EQ(reasons, QStringList(cases.size(), QStringLiteral("manual")));

    answer = Json(nullptr);
    expectNote(awaitTask(service().sendNow(false)), FeedbackType::error, "Impossible de lancer lenvoi maintenant.",
               false);
    answer = Json{{"ok", true}};
    failRuns = true;
    expectNote(awaitTask(service().sendNow(true)), FeedbackType::error, "Impossible de lancer lenvoi maintenant.",
               false);
}

// A retried row is due again with one more attempt, or none for a row the
// queue gave up on; a row without an id changes nothing and asks for no sync.
TEST_F(SyncQueueScreenServiceTest, RetryRequeuesAndSchedules)
{
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed", .retries = 2});
    putQueueRow({.id = "ff", .entityUuid = "u2", .status = "failed_final", .retries = 5});

    expectNote(awaitTask(service().retryItem(queueRow("f"))), FeedbackType::success, "Reessai programme.", true);
    expectNote(awaitTask(service().retryRow(queueRow("ff"))), FeedbackType::success, "Reessai programme.", true);
    EXPECT_EQ(queueRow("f").at("retries"), 3);
    EXPECT_EQ(queueRow("ff").at("retries"), 0);
    EXPECT_EQ(queueRow("ff").at("status"), "pending");
    EXPECT_EQ(schedules, 2);

    expectNote(awaitTask(service().retryRow(Json{{"status", "failed"}})), FeedbackType::info, QString(), false);
    EXPECT_EQ(schedules, 2);
}

// When the queue cannot be written, each screen's own sentence comes back and no sync is asked for.
TEST_F(SyncQueueScreenServiceTest, RetryFailureKeepsEachScreensWording)
{
    putQueueRow({.id = "f", .entityUuid = "u1", .status = "failed"});
    const Json row = queueRow("f");
    exec("ALTER TABLE sync_queue RENAME TO sync_queue_gone");
    expectNote(awaitTask(service().retryRow(row)), FeedbackType::error, "Impossible de relancer cette donnee.", false);
    expectNote(awaitTask(service().retryItem(row)), FeedbackType::error, "Impossible de reessayer maintenant.", false);
    expectNote(awaitTask(service().resendProblems(std::vector<Json>(1, row))), FeedbackType::error,
               "Impossible de relancer les donnees.", false);
    EXPECT_EQ(schedules, 0);
}

// A notice is removed by its id, written as a number or as text; anything else removes nothing.
TEST_F(SyncQueueScreenServiceTest, RemoveNoticeByItsId)
{
    storeNotices(Json::array({Json{{"id", 1}, {"title", "a"}}, Json{{"id", 2}, {"title", "b"}}}));
    const std::pair<Json, bool> cases[] = {
        {Json(0), false}, {Json("abc"), false}, {Json(nullptr), false}, {Json(" 2 "), true}, {Json(1.0), true}};
    for (const auto& [id, removed] : cases)
        EXPECT_EQ(awaitTask(service().removeNotice(id)), removed) << id.dump();
    EXPECT_EQ(noticeCount(), 0u);
}
