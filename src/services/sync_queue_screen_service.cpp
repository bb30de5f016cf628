/*
 * Serves two screens from the same sync queue: the reads build a snapshot of counts, rows and
 * notices, and the actions change the queue, caches or notices and answer with a note. Queue rows
 * travel as JSON maps, so a row shown by a read can be handed back to a retry action. Retries all
 * pass through one path that puts the rows back first and asks for a sync afterwards. Sync runs,
 * scheduling and cache clearing go through the injected engine, while the database and the notices
 * are reached through their process-wide instances.
 */
#include "services/sync_queue_screen_service.h"

#include "core/cache/cache_refresh_service.h"
#include "core/db/local_database.h"
#include "core/notifications/notification_service.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/clock.h"
#include "services/sync_queue_rows.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace {

// The age limit given when the workshop opens; the explicit repair gives 0 ms instead.
constexpr auto kStaleOnOpening = 60s;
// How much each screen reads: the workshop lists problems before the rest, the notifications screen the newest.
constexpr int kWorkshopListed = 60;
constexpr int kWorkshopDue = 100;
// A limit for each status, not for the whole list. The workshop asks for up to 6 x 80 rows, 40 in
// "processing" and 100 due, so 620 before duplicates merge and the list is cut to 60.
constexpr int kWorkshopByStatus = 80;
constexpr int kWorkshopProcessing = 40;
constexpr int kMessagesRead = 40;
constexpr int kMessagesNotices = 40;
constexpr int kMessagesItems = 25;

// Gives the typed entries the map form that the merge, the sort and the retry actions read.
std::vector<Json> queueRowMaps(const std::vector<SyncQueueEntry>& entries)
{
    std::vector<Json> maps;
    maps.reserve(entries.size());
    for (const SyncQueueEntry& entry : entries)
        maps.push_back(entry.toMap());
    return maps;
}

// `time`, else `created_at`, else `at`.
QString noticeTime(const Json& record)
{
    // An empty or unreadable value counts as missing, so the next key is tried. A record with none
    // of the three gives an empty text and sorts after the dated ones.
    for (const char* key : {"time", "created_at", "at"}) {
        const QString value = SyncQueueRows::text(record, key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

SyncQueueScreenService::Note failureNote(const char* text)
{
    // No reload is asked for, so after a failure the screen keeps the rows it already has.
    return {FeedbackType::error, QString::fromUtf8(text), false};
}

} // namespace

SyncQueueScreenService::Engine SyncQueueScreenService::Engine::defaults()
{
    // Each entry looks its service up when called, so building the engine starts nothing.
    Engine engine;
    engine.startSync = [](bool force, bool pullOnly, QString reason) {
        return SyncRequests::start(force, pullOnly, std::move(reason));
    };
    engine.scheduleSync = [] { SyncRequests::scheduleSync(QStringLiteral("scheduled")); };
    engine.clearCaches = [] { return CacheRefreshService::instance().clearAllCachesSafe(); };
    return engine;
}

SyncQueueScreenService::SyncQueueScreenService(Engine engine)
    : m_engine(std::move(engine))
{
}

SyncQueueScreenService& SyncQueueScreenService::instance()
{
    // Built on the first call and kept until the program ends. The public constructor allows a
    // separate service with another engine.
    static SyncQueueScreenService service(Engine::defaults());
    return service;
}

QCoro::Task<SyncQueueScreenService::Snapshot> SyncQueueScreenService::readWorkshop()
{
    LocalDatabase& db = LocalDatabase::instance();
    // The read repairs first, so that what it shows can be acted on.
    co_await db.repairs().repairFalseSyncedEntitiesWithoutServerId();
    co_await db.syncQueue().releaseStaleProcessingSyncItems(kStaleOnOpening);
    co_await db.repairs().repairMissingSyncItemsForPendingEntities();
    Snapshot snapshot;
    // The counts are read after the three repairs have finished, so they include what those
    // changed.
    snapshot.counts = co_await db.syncQueue().getSyncQueueCounts();
    const std::vector<Json> due = queueRowMaps(co_await db.syncQueue().getPendingSyncItems(kWorkshopDue));
    const QList<std::pair<QString, int>> statuses = {
        {QStringLiteral("failed"), kWorkshopByStatus},          {QStringLiteral("error"), kWorkshopByStatus},
        {QStringLiteral("blocked"), kWorkshopByStatus},         {QStringLiteral("failed_final"), kWorkshopByStatus},
        {QStringLiteral("dead_letter"), kWorkshopByStatus},     {QStringLiteral("waiting_dependency"), kWorkshopByStatus},
        {QStringLiteral("processing"), kWorkshopProcessing},
    };
    std::vector<std::vector<Json>> lists;
    for (const auto& [status, limit] : statuses)
        lists.push_back(queueRowMaps(co_await db.syncQueue().getSyncItemsByStatus(status, limit)));
    // The due rows go in last, so when a row is also in a status list, the merge keeps the copy
    // from this one.
    lists.push_back(due);
    snapshot.rows = SyncQueueRows::mergeAndSort(lists);
    // The cut comes after the sort, so it drops the least urgent rows: with 70 problems, the list
    // holds 60 of them and no waiting row. The counts come from their own query and are not
    // affected.
    if (snapshot.rows.size() > static_cast<std::size_t>(kWorkshopListed))
        snapshot.rows.resize(kWorkshopListed);
    co_return snapshot;
}

QCoro::Task<SyncQueueScreenService::Snapshot> SyncQueueScreenService::readMessages()
{
    LocalDatabase& db = LocalDatabase::instance();
    const Json stored = co_await NotificationService::instance().getAll();
    Snapshot snapshot;
    snapshot.counts = co_await db.syncQueue().getSyncQueueCounts();
    const std::vector<Json> due = queueRowMaps(co_await db.syncQueue().getPendingSyncItems(kMessagesRead));
    std::vector<std::vector<Json>> lists;
    // Fewer statuses than the workshop: "failed_final", "dead_letter" and "processing" are not
    // asked for here.
    for (const char* status : {"failed", "error", "blocked", "waiting_dependency"})
        lists.push_back(
            queueRowMaps(co_await db.syncQueue().getSyncItemsByStatus(QString::fromLatin1(status), kMessagesRead)));
    lists.push_back(due);
    snapshot.rows = SyncQueueRows::mergeById(lists);
    // Sorted by creation time alone, so a recent waiting row comes before an older problem. The
    // sort must precede the cut to 25, or newer rows could be lost.
    std::stable_sort(snapshot.rows.begin(), snapshot.rows.end(), [](const Json& a, const Json& b) {
        return SyncQueueRows::text(a, "created_at") > SyncQueueRows::text(b, "created_at");
    });
    if (snapshot.rows.size() > static_cast<std::size_t>(kMessagesItems))
        snapshot.rows.resize(kMessagesItems);
    // Anything but an array leaves the notices empty, and the rows are still shown.
    if (stored.is_array())
        snapshot.notices.assign(stored.begin(), stored.end());
    std::stable_sort(snapshot.notices.begin(), snapshot.notices.end(),
                     [](const Json& a, const Json& b) { return noticeTime(a) > noticeTime(b); });
    if (snapshot.notices.size() > static_cast<std::size_t>(kMessagesNotices))
        snapshot.notices.resize(kMessagesNotices);
    co_return snapshot;
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::sendNow(bool textCounts)
{
    // The choice matters for a count such as "3": it reads as 3 with `textCounts` and as 0
    // without.
    const auto count = textCounts ? &SyncQueueRows::integerOrText : &SyncQueueRows::integer;
    try {
        const Json result = co_await m_engine.startSync(true, false, QStringLiteral("manual"));
        // Only a JSON true passes; a missing "ok", a 1 or the text "true" does not.
        const bool ok = result.value("ok", Json()) == Json(true);
        const qint64 sent = count(result.value("sent", Json()));
        const qint64 remaining = count(result.value("remaining", Json()));
        // Success needs all three conditions. With "ok" true, 5 sent and 0 remaining is a success,
        // while 5 sent and 2 remaining falls to the next note. If "ok" is not true, 5 and 0 also
        // lands there, and 0 and 0 reaches the last one.
        if (ok && sent >= 1 && remaining == 0)
            co_return Note{FeedbackType::success,
                           QString::number(sent) + QStringLiteral(" donnee(s) confirmee(s) par le serveur."), true};
        if (sent > 0 || remaining > 0)
            co_return Note{FeedbackType::info,
                           QString::number(sent) + QStringLiteral(" donnee(s) confirmee(s), ")
                               + QString::number(remaining) + QStringLiteral(" encore en attente."),
                           true};
        co_return Note{FeedbackType::info,
                       QStringLiteral("Aucune donnee locale na recu de nouvelle confirmation serveur."), true};
    } catch (const std::exception&) {
        // The screen shows the failure; the engine has logged its cause.
        co_return failureNote("Impossible de lancer lenvoi maintenant.");
    }
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::repairQueue()
{
    static constexpr const char* kFailed = "La reparation na pas pu etre terminee. Vos donnees locales sont conservees.";
    try {
        LocalDatabase& db = LocalDatabase::instance();
        const Json reset = co_await db.repairs().repairFalseSyncedEntitiesWithoutServerId();
        // Every "processing" row goes back at once, whether or not a run is sending it.
        const Json released = co_await db.syncQueue().releaseStaleProcessingSyncItems(0ms);
        const Json repaired = co_await db.repairs().repairMissingSyncItemsForPendingEntities();
        // A count that is missing or not a number is shown as 0. This note asks for no reload; the
        // one from syncAfterRepair does.
        co_return Note{FeedbackType::info,
                       QStringLiteral("Verification terminee : %1 etat(s) corrige(s), %2 envoi(s) debloque(s) et %3 "
                                      "element(s) remis dans la file.")
                           .arg(SyncQueueRows::integer(reset.value("reset", Json())))
                           .arg(SyncQueueRows::integer(released.value("released", Json())))
                           .arg(SyncQueueRows::integer(repaired.value("repaired", Json()))),
                       false};
    } catch (const std::exception&) {
        // Shown to the user in the error message; the data stays as it was.
        co_return failureNote(kFailed);
    }
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::syncAfterRepair()
{
    try {
        // The run's result is dropped, so a run that ends without throwing counts as gone well,
        // whatever it confirmed.
        co_await m_engine.startSync(true, false, QStringLiteral("offline_repair_workshop"));
    } catch (const std::exception&) {
        // Shown to the user in the error message; the engine has logged its cause.
        co_return failureNote("La reparation na pas pu etre terminee. Vos donnees locales sont conservees.");
    }
    co_return Note{FeedbackType::info, QString(), true};
}

std::vector<Json> SyncQueueScreenService::problems(const std::vector<Json>& rows)
{
    std::vector<Json> found;
    // Copies the matching rows. A row without a status reads as empty text and is left out.
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(found),
                 [](const Json& row) { return SyncQueueRows::isProblem(SyncQueueRows::text(row, "status")); });
    return found;
}

SyncQueueScreenService::Note SyncQueueScreenService::noProblemNote()
{
    return Note{FeedbackType::info, QStringLiteral("Aucun probleme a relancer."), false};
}

// The rows are taken by value so that the coroutine owns them across its suspensions; a reference
// could outlive the caller's list.
QCoro::Task<> SyncQueueScreenService::requeue(std::vector<Json> rows)
{
    // Rows are written one at a time, and an exception ends the loop, leaving the rows after that
    // one untouched.
    for (const Json& row : rows) {
        const QString id = SyncQueueRows::text(row, "id");
        if (id.isEmpty())
            continue;
        // The status decides the new total: "failed" with 2 retries gives 3, "failed_final" with 9
        // gives 0, and a "failed" row without a count gives 1.
        const QString status = SyncQueueRows::text(row, "status");
        // A row the queue gave up on would fail for good at its next error unless its count starts again.
        const qint64 retries =
            SyncQueueRows::isFinal(status) ? 0 : SyncQueueRows::integer(row.value("retries", Json())) + 1;
        // Due times are compared in UTC: a local stamp would leave the row waiting east of UTC.
        const QDateTime now = Clock::instance().now().toUTC();
        co_await LocalDatabase::instance().syncQueue().incrementSyncItemRetry(id, now, retries);
    }
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::requeueAndSchedule(std::vector<Json> rows, Note done,
                                                                                    QString failure)
{
    try {
        co_await requeue(std::move(rows));
        // Reached only when the whole loop went through. The call returns no result, so the
        // success note speaks of a planned retry, not of a confirmed one.
        m_engine.scheduleSync();
    } catch (const std::exception&) {
        // Shown to the user in the error message; the rows keep their state.
        co_return Note{FeedbackType::error, failure, false};
    }
    co_return done;
}

// Does not filter: any row with an id is put back, so a caller who wants problems only passes the
// rows through problems() first. An empty list still schedules a sync and reports success, which
// is the case noProblemNote() is there for.
QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::resendProblems(std::vector<Json> rows)
{
    const Note done{FeedbackType::success, QStringLiteral("Les donnees seront reessayees."), true};
    co_return co_await requeueAndSchedule(std::move(rows), done, QStringLiteral("Impossible de relancer les donnees."));
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::retryOne(Json row, QString failure)
{
    // Checked here because requeue skips such a row silently, and the user would then read that a
    // retry was planned.
    if (SyncQueueRows::text(row, "id").isEmpty())
        co_return Note{};
    std::vector<Json> rows;
    // Moved in, since a braced initializer list would copy the row.
    rows.push_back(std::move(row));
    const Note done{FeedbackType::success, QStringLiteral("Reessai programme."), true};
    co_return co_await requeueAndSchedule(std::move(rows), done, std::move(failure));
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::retryRow(Json row)
{
    // A plain return hands over retryOne's task without adding a coroutine of its own; the row is
    // moved into that task, so nothing refers back to this call.
    return retryOne(std::move(row), QStringLiteral("Impossible de relancer cette donnee."));
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::retryItem(Json item)
{
    return retryOne(std::move(item), QStringLiteral("Impossible de reessayer maintenant."));
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::repairDisplay()
{
    try {
        // Only the engine's cache clearing runs here; no queue method is called.
        co_await m_engine.clearCaches();
    } catch (const std::exception&) {
        // Shown to the user in the error message; nothing was removed.
        co_return failureNote("Impossible de reparer laffichage maintenant.");
    }
    co_return Note{FeedbackType::success,
                   QStringLiteral("Affichage local repare. Les donnees a envoyer ont ete conservees."), true};
}

QCoro::Task<SyncQueueScreenService::Note> SyncQueueScreenService::clearNotices()
{
    try {
        // Goes straight to the notification service, so replacing the engine does not redirect it.
        co_await NotificationService::instance().clearAll();
    } catch (const std::exception&) {
        // Shown to the user in the error message; the notices stay.
        co_return failureNote("Impossible deffacer les messages.");
    }
    co_return Note{FeedbackType::success, QStringLiteral("Messages effaces."), true};
}

QCoro::Task<bool> SyncQueueScreenService::removeNotice(Json id)
{
    // Both 7 and "7" name notice 7. Null, "abc" and "0" give 0 and stop at the check below, before
    // the service is called.
    const qint64 value = SyncQueueRows::integerOrText(id);
    if (value <= 0)
        co_return false;
    try {
        co_await NotificationService::instance().remove(value);
    } catch (const std::exception&) {
        // Removing one notice is a convenience: the list simply stays as it was.
        co_return false;
    }
    // Means that the removal did not throw, not that a notice with this id existed.
    co_return true;
}
