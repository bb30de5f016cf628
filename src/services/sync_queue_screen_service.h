#pragma once

#include "core/feedback/feedback_type.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <vector>

// What the repair workshop and the notifications screen read from the sync
// queue and start on it: the counts and rows, the stored notices, "send now",
// the repair, putting rows back in the queue, the display repair and the
// notices' removal, each answered with the sentence the screen shows. It
// never deletes a queue row or a record. The reads throw the database's
// error; the actions never throw: a failure comes back as an error note.
class SyncQueueScreenService final {
public:
    // The engine and caches the actions start; the defaults are the process-wide services.
    struct Engine {
        std::function<QCoro::Task<Json>(bool force, bool pullOnly, QString reason)> startSync;
        std::function<void()> scheduleSync;
        std::function<QCoro::Task<>()> clearCaches;

        static Engine defaults();
    };

    // What an action has to say (nothing when the text is empty) and whether
    // the screen reads the queue again once it is said.
    struct Note {
        FeedbackType kind = FeedbackType::info;
        QString text;
        bool reload = false;
    };

    // The queue counts by status, the rows to list and, for the notifications screen, the notices.
    struct Snapshot {
        Json counts = Json::object();
        std::vector<Json> rows;
        std::vector<Json> notices;
    };

    explicit SyncQueueScreenService(Engine engine);
    SyncQueueScreenService(const SyncQueueScreenService&) = delete;
    SyncQueueScreenService& operator=(const SyncQueueScreenService&) = delete;

    static SyncQueueScreenService& instance();

    // Repairs what can be acted on, then reads the counts and up to 60 rows, problems first.
    QCoro::Task<Snapshot> readWorkshop();
    // The counts, up to 25 rows newest first, and up to 40 notices newest first.
    QCoro::Task<Snapshot> readMessages();

    // A forced sync run, told as what the server confirmed and what still waits.
    // `textCounts`: counts the engine wrote as text are read too (the
    // notifications screen does; the workshop counts them as 0).
    QCoro::Task<Note> sendNow(bool textCounts);
    // Resets false "synced" states, releases every "processing" row and queues the forgotten ones.
    QCoro::Task<Note> repairQueue();
    // The sync run that follows the repair; says nothing when it went well.
    QCoro::Task<Note> syncAfterRepair();
    // The problems among `rows`, in their order.
    static std::vector<Json> problems(const std::vector<Json>& rows);
    static Note noProblemNote();
    // Puts each row back to "pending", due now, then asks for a sync (the workshop's wording).
    QCoro::Task<Note> resendProblems(std::vector<Json> rows);
    QCoro::Task<Note> retryRow(Json row);
    // The same for one row of the notifications screen, in its own wording.
    QCoro::Task<Note> retryItem(Json item);
    // Clears the display caches; the rows still to send stay.
    QCoro::Task<Note> repairDisplay();

    QCoro::Task<Note> clearNotices();
    // False when `id` is no positive number (as a number or a text) or the removal failed.
    QCoro::Task<bool> removeNotice(Json id);

private:
    // Each row back to "pending", due now; a row the queue gave up on starts its attempts again.
    static QCoro::Task<> requeue(std::vector<Json> rows);
    // One row, unless it has no id: then nothing happens and nothing is said.
    QCoro::Task<Note> retryOne(Json row, QString failure);
    QCoro::Task<Note> requeueAndSchedule(std::vector<Json> rows, Note done, QString failure);

    Engine m_engine;
};
