/*
 * Keeps the stored list of in-app notices and the counter their ids come from. Notices arrive two
 * ways: callers hand them to push or pushAll, and events on the bus reach recordBusEvent through
 * the listener set up in the constructor. Both paths take m_lock, read the whole list, put new
 * records at its head and write it back. pushAll then re-emits its records on the bus, marked with
 * an origin by which recordBusEvent recognises and skips them. readList, writeList and the id
 * drawing do not lock, so they are called with the lock held.
 */
#include "core/notifications/notification_service.h"

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

const QString kListKey = QStringLiteral("notifications");
const QString kLastIdKey = QStringLiteral("last_notification_id");
constexpr auto kOrigin = "notification_service";
constexpr auto kFallbackTitle = "Mise a jour effectuee";
constexpr auto kFallbackBody = "Les donnees de Tiravend ont ete actualisees.";

// One row per event name that has its own wording. Names are matched after upper-casing, so a row
// must be written in capitals. The texts are read as Latin-1, one byte per character, so an
// accented letter saved as UTF-8 would come out garbled.
struct EventTexts {
    const char* name;
    const char* title;
    const char* body;
};

constexpr std::array kEventTexts = {
    EventTexts{"SALE_CREATED", "Vente enregistree",
               "La vente a ete enregistree et sera envoyee au serveur si necessaire."},
    EventTexts{"SALE_CANCELLED", "Vente annulee",
               "La vente a ete annulee et les donnees concernees ont ete actualisees."},
    EventTexts{"DEPENSE_CREATED", "Depense enregistree",
               "La depense est enregistree. Son etat denvoi reste visible dans Donnees locales."},
    EventTexts{"DEPENSE_VALIDATED", "Depense validee", "La depense et son impact sur la caisse ont ete actualises."},
    EventTexts{"STOCK_UPDATED", "Stock mis a jour", "Les quantites disponibles ont ete recalculees."},
    EventTexts{"CAISSE_UPDATED", "Caisse mise a jour", "Le solde de la caisse a ete recalcule."},
    EventTexts{"AI_REPLY", "Surabel a repondu", "Votre reponse Surabel est disponible."},
    EventTexts{"AI_QUEUED", "Message Surabel en attente",
               "Votre question est enregistree. Surabel repondra des que la connexion revient."},
    EventTexts{"SALE_SYNCED", "Vente synchronisee", "La vente a ete envoyee au serveur."},
    EventTexts{"DATA_UPDATED", "Donnees mises a jour", "Vos donnees TiraVend ont ete actualisees."},
};

// Technical events that make no notice unless their producer gave a text.
bool isSilent(const QString& name)
{
    // An event without a name is not silent: with no text either, it is stored with the fallback
    // title and body.
    if (name.isEmpty())
        return false;
    static const std::array prefixes = {"OFFLINE_", "SYNC_", "CACHE_", "MEMORY_", "DB_"};
    for (const char* prefix : prefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return name == QLatin1String("STOCK_METRICS");
}

// The trimmed text of a present, non-null value; empty otherwise.
QString trimmedText(const Json& event, const char* key)
{
    const Json* value = firstNonNull(event, {key});
    return value != nullptr ? toQt(valueText(*value)).trimmed() : QString();
}

QString noticeType(const Json& event)
{
    // The level wins over the type, even when it holds an unknown word: level "debug" with type
    // "error" gives "info". The "type" key can also name the event's source, as in "sync", which
    // gives "info" too.
    const Json* value = firstNonNull(event, {"level"});
    if (value == nullptr)
        value = firstNonNull(event, {"type"});
    if (value == nullptr)
        return QStringLiteral("info");
    const QString type = toQt(valueText(*value)).toLower();
    static const QStringList known = {"success", "error", "warning", "info"};
    return known.contains(type) ? type : QStringLiteral("info");
}

Json optionalTextValue(const Json& event, const char* key)
{
    const auto text = optionalText(event, {key});
    return text ? Json(*text) : Json(nullptr);
}

Json makeRecord(qint64 id, const QString& title, const QString& body, const QString& type, Json category,
                Json actionRoute, Json meta)
{
    return Json{
        {"id", id},
        {"title", toStd(title)},
        {"body", toStd(body)},
        {"type", toStd(type)},
        {"category", std::move(category)},
        {"action_route", std::move(actionRoute)},
        {"meta", meta.is_object() ? std::move(meta) : Json::object()},
        {"time", toStd(SyncTime::nowLocalIso())},
        {"read", false},
    };
}

// An unread record that says the same as `record`.
bool repeats(const Json& stored, const Json& record)
{
    // A record without a read flag counts as read, so it is not taken for a repeat. The id and the
    // time are left out of the comparison below, since they differ between two notices that say
    // the same.
    if (stored.value("read", true) != false)
        return false;
    for (const char* key : {"title", "body", "type", "category", "action_route", "meta"}) {
        if (stored.value(key, Json()) != record.value(key, Json()))
            return false;
    }
    return true;
}

void throwWriteFailure(const QString& key)
{
    SyncFileLogger::logFailure(
        {{"event", "NOTIFICATIONS_WRITE_FAILED"}, {"key", toStd(key)}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
    throw std::runtime_error("NOTIFICATIONS_WRITE_FAILED");
}

} // namespace

NotificationService::NotificationService()
{
    // Each event runs as its own detached coroutine, so several can wait for m_lock at once.
    // Events emitted before this object exists are not recorded.
    NotificationBus::instance().listen(this, [this](const Json& event) { launchDetached(recordBusEvent(event)); });
}

NotificationService& NotificationService::instance()
{
    return processInstance<NotificationService>();
}

qint64 NotificationService::drawNextId()
{
    return drawNextIds(1).front();
}

// Reads the counter once, steps it in memory and saves only the last value. The save comes before
// the ids are used, so a list write that fails later leaves a gap in the numbers, not a duplicate.
std::vector<qint64> NotificationService::drawNextIds(std::size_t count)
{
    auto& preferences = PreferencesStore::instance();
    qint64 last = preferences.getInt(kLastIdKey).value_or(0);
    std::vector<qint64> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The result stays within 0 to kIdModulus - 1 even for a negative stored value. After
        // 2147483646 comes 0, after 0 comes 1, and a stored -5 gives -4 + 2147483647 = 2147483643.
        last = ((last % kIdModulus) + 1 + kIdModulus) % kIdModulus;
        ids.push_back(last);
    }
    if (!preferences.setInt(kLastIdKey, last))
        throwWriteFailure(kLastIdKey);
    return ids;
}

Json NotificationService::readList()
{
    auto& preferences = PreferencesStore::instance();
    if (!preferences.contains(kListKey))
        return Json::array();
    const auto text = preferences.getString(kListKey);
    Json list = text ? parseJsonLenient(toStd(*text)) : Json(Json::value_t::discarded);
    // A single element that is not an object makes the whole list count as damaged, because the
    // other methods look up keys in the records.
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& record) { return record.is_object(); }))
        return list;
    // Failing here would stop every notice until someone cleared the list, so the
    // damaged text counts as empty and the next write replaces it.
    if (!m_unreadableLogged) {
        m_unreadableLogged = true;
        SyncFileLogger::logFailure({{"event", "NOTIFICATIONS_LIST_UNREADABLE"},
                                    {"key", toStd(kListKey)},
                                    {"timestamp", toStd(SyncTime::nowLocalIso())}});
    }
    return Json::array();
}

void NotificationService::writeList(Json list)
{
    // The list is newest first, so cutting the tail drops the oldest: of 503 records the last 3
    // go.
    if (list.size() > kMaxStored)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(kMaxStored), list.end());
    // With replace, invalid UTF-8 in a text becomes a substitute character; the default handler
    // would throw and the list would not be saved.
    const std::string text = list.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!PreferencesStore::instance().setString(kListKey, toQt(text)))
        throwWriteFailure(kListKey);
    // The stored text is readable again, so new damage later is logged again.
    m_unreadableLogged = false;
}

QCoro::Task<qint64> NotificationService::nextNotificationId()
{
    const auto guard = co_await m_lock.lock();
    co_return drawNextId();
}

QCoro::Task<> NotificationService::push(NotificationInput input)
{
    std::vector<NotificationInput> inputs;
    inputs.push_back(std::move(input));
    co_await pushAll(std::move(inputs));
}

QCoro::Task<> NotificationService::pushAll(std::vector<NotificationInput> inputs)
{
    if (inputs.empty())
        co_return;
    std::vector<Json> records;
    records.reserve(inputs.size());
    {
        const auto guard = co_await m_lock.lock();
        Json list = readList();
        const std::vector<qint64> ids = drawNextIds(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            NotificationInput& input = inputs[i];
            records.push_back(makeRecord(ids[i], input.title, input.body, input.type,
                                         toStd(input.category.value_or(input.type)),
                                         input.actionRoute ? Json(toStd(*input.actionRoute)) : Json(nullptr),
                                         std::move(input.meta)));
        }
        // Newest first: the last notice heads the list.
        Json fresh = Json::array();
        // Inputs A, B, C with ids 7, 8, 9 are stored as C, B, A ahead of the older records, while
        // the loop after the lock emits them as A, B, C.
        for (auto record = records.rbegin(); record != records.rend(); ++record)
            fresh.push_back(*record);
        list.insert(list.begin(), fresh.begin(), fresh.end());
        writeList(std::move(list));
    }
    for (Json& record : records) {
        // Only the emitted record carries the origin; the stored copy was written before it was
        // added. Without it recordBusEvent would take the notice for a new event and record it
        // again.
        record["origin"] = kOrigin;
        NotificationBus::instance().emitEvent(record);
    }
}

QCoro::Task<Json> NotificationService::getAll()
{
    const auto guard = co_await m_lock.lock();
    co_return readList();
}

QCoro::Task<> NotificationService::remove(qint64 id)
{
    const auto guard = co_await m_lock.lock();
    Json kept = Json::array();
    for (Json& record : readList()) {
        const Json* recordId = firstNonNull(record, {"id"});
        // Records without an integer id match nothing and are kept.
        if (recordId == nullptr || !recordId->is_number_integer() || recordId->get<qint64>() != id)
            kept.push_back(std::move(record));
    }
    writeList(std::move(kept));
}

QCoro::Task<> NotificationService::clearAll()
{
    const auto guard = co_await m_lock.lock();
    if (!PreferencesStore::instance().remove(kListKey))
        throwWriteFailure(kListKey);
    m_unreadableLogged = false;
}

// Takes the event by value, because the coroutine can outlive the listener call whose argument it
// came from. Title and body are chosen separately: the event's own text first, then the table row
// for its name, then the fallback.
QCoro::Task<> NotificationService::recordBusEvent(Json event)
{
    // Recording is best effort: whatever fails, the event is dropped.
    try {
        if (!event.is_object() || optionalText(event, {"origin"}) == kOrigin)
            co_return;
        const QString name = trimmedText(event, "event").toUpper();
        const QString title = trimmedText(event, "title");
        const QString body = trimmedText(event, "body");
        if (title.isEmpty() && body.isEmpty() && isSilent(name))
            co_return;

        QString tableTitle = QString::fromLatin1(kFallbackTitle);
        QString tableBody = QString::fromLatin1(kFallbackBody);
        bool named = false;
        for (const auto& texts : kEventTexts) {
            if (name == QLatin1String(texts.name)) {
                tableTitle = QString::fromLatin1(texts.title);
                tableBody = QString::fromLatin1(texts.body);
                named = true;
                break;
            }
        }
        // A live-channel hint or a stock invalidation says only that the server
        // may hold something new: the pull that follows announces what it brought.
        const QString source = trimmedText(event, "type");
        if (!named && !name.isEmpty() && title.isEmpty() && body.isEmpty()
            && (source == QLatin1String("realtime") || source == QLatin1String("stock_invalidate")))
            co_return;
        const Json* meta = firstNonNull(event, {"meta"});

        QPointer self(this);
        co_await m_lock.acquire();
        if (!self)
            co_return; // the service went while this event waited for the list
        const auto release = qScopeGuard([this] { m_lock.release(); });
        Json list = readList();
        // The id 0 is a placeholder. A real id is drawn only if the record turns out to be new, so
        // a repeat uses up no number.
        Json record = makeRecord(0, title.isEmpty() ? tableTitle : title, body.isEmpty() ? tableBody : body,
                                 noticeType(event), optionalTextValue(event, "category"),
                                 optionalTextValue(event, "action_route"), meta != nullptr ? *meta : Json::object());
        // The same notice again while the last one is unread only brings that one up to date.
        if (!list.empty() && repeats(list[0], record)) {
            // Only the head of the list is compared, so the same notice with another in between is
            // stored as a new record. The updated one keeps its id.
            list[0]["time"] = record["time"];
        } else {
            record["id"] = drawNextId();
            list.insert(list.begin(), std::move(record));
        }
        writeList(std::move(list));
    } catch (const std::exception& error) {
        // The event is dropped; the failure stays in the diagnostic log.
        logSwallowedFailure("NOTIFICATION_RECORD_FAILED", error.what());
    } catch (...) {
        logSwallowedFailure("NOTIFICATION_RECORD_FAILED", "unknown error");
    }
}
