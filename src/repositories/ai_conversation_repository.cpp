/*
 * Keeps assistant conversations and messages readable offline by writing each record to a database
 * row and then to a JSON list in the preferences. Writes pass through _writeConversation or
 * _writeMessage, which store the row (with a queue entry if asked) before the mirror, so a failing
 * mirror write leaves the row in place. Reads load the mirror into a map by UUID, lay the database
 * rows over it and sort the result. The reply bookkeeping builds on those reads: it finds a
 * message by scanning recent conversations, changes its meta flags and stores it again unqueued.
 */
#include "repositories/ai_conversation_repository.h"

#include "core/db/local_database.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/text_clip.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QUuid>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace {

// Rows are written under these singular names; the read queries also accept the plural forms, so a
// row stored under either name is found.
const char* const kConversationResource = "ai_conversation";
const char* const kMessageResource = "ai_message";

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QDateTime nowUtc()
{
    return Clock::instance().now().toUTC();
}

// Empty when nobody is signed in. Mirror entries written then carry no account and are visible to
// everyone, while reads made then skip entries that name an account.
std::string currentAccount()
{
    const auto& session = SessionManager::currentSession();
    return session ? toStd(session->userId) : std::string();
}

// Entries without an account stay visible: they were written before entries carried one.
bool visibleTo(const Json& entry, const std::string& account)
{
    const Json* owner = firstNonNull(entry, {AiConversationRepository::kAccountKey});
    return owner == nullptr || valueText(*owner) == account;
}

// Counts a JSON boolean true and nothing else: a missing key, the number 1 or the text "true" all
// read as false.
bool metaFlag(const Json& map, const char* key)
{
    const auto found = map.find(key);
    return found != map.end() && found->is_boolean() && found->get<bool>();
}

bool isBlank(const std::string& text)
{
    return toQt(text).trimmed().isEmpty();
}

// Falls back to "entity_uuid", then to an empty string. Entries with neither key therefore share
// one empty UUID, and folding keeps just the last of them.
std::string entryUuid(const Json& entry, const char* uuidKey)
{
    const Json* uuid = firstNonNull(entry, {uuidKey, "entity_uuid"});
    return uuid == nullptr ? std::string() : valueText(*uuid);
}

// Any key other than the conversations key is taken for the messages mirror. _cacheOf splits the
// keys the same way, so a third mirror would need both changed together.
const char* uuidKeyOf(const QString& mirrorKey)
{
    return mirrorKey == QLatin1String(AiConversationRepository::kConversationsKey) ? "conversation_uuid"
                                                                                   : "message_uuid";
}

// Older copies of a stored entry before this many are left for the next read.
constexpr std::size_t kMinFoldedBeforeCompaction = 64;

// Keeps the last entry of each UUID where it stands, as if each append had
// removed the earlier ones; entries that are not maps go too, as a write drops them.
void foldAppendedEntries(Json& list, const char* uuidKey)
{
    // Maps each UUID to the index of its last entry. For a stored list A, B, A it holds A at 2 and
    // B at 1, so the fold yields B, A: the first A goes and the newer one stays at the end.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].is_object())
            last[entryUuid(list[i], uuidKey)] = i;
    }
    // Entries that are not maps add no key and repeated UUIDs share one, so equal sizes mean there
    // is nothing to drop and the copy can be skipped.
    if (last.size() == list.size())
        return;
    Json folded = Json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].is_object() && last[entryUuid(list[i], uuidKey)] == i)
            folded.push_back(std::move(list[i]));
    }
    list = std::move(folded);
}

// A row's payload as a record map, its UUID and sync status filled from the row.
Json rowRecord(const Json& row, const char* uuidKey)
{
    // at() throws when the query did not select the column, so callers run this inside their try
    // block. A payload that is not a readable map becomes an empty one, leaving a record with just
    // the UUID and status.
    const Json& column = row.at("payload");
    Json payload = column.is_string() ? parseJsonLenient(column.get_ref<const std::string&>()) : Json();
    if (!payload.is_object())
        payload = Json::object();
    if (isAbsent(payload, uuidKey))
        payload[uuidKey] = row.at("entity_uuid");
    // The row's status only fills a gap: a payload that carries its own sync_status keeps it, even
    // where the column differs.
    if (isAbsent(payload, "sync_status"))
        payload["sync_status"] = row.at("sync_status");
    return payload;
}

void logReadFailure(const char* event, const std::exception& caught)
{
    SyncFileLogger::logFailure({{"event", event}, {"error", caught.what()}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

// Conversations without a last message time are ranked by their last update instead.
QDateTime activityOf(const AiConversationLocal& conversation)
{
    return conversation.lastMessageAt.value_or(conversation.updatedAt);
}

// The records filed by uuid, stable-sorted by `before`.
template <typename Record, typename Before>
std::vector<Record> sortedRecords(std::map<std::string, Record> byUuid, Before before)
{
    std::vector<Record> out;
    out.reserve(byUuid.size());
    for (auto& [uuid, record] : byUuid)
        out.push_back(std::move(record));
    // The map hands the records over in UUID order and the sort is stable, so records with equal
    // times keep that order and the list does not shuffle between reads.
    std::stable_sort(out.begin(), out.end(), before);
    return out;
}

} // namespace

AiConversationRepository& AiConversationRepository::instance()
{
    return processInstance<AiConversationRepository>();
}

QCoro::Task<std::vector<AiConversationLocal>> AiConversationRepository::listConversations(QString module)
{
    const std::string wanted = toStd(module);
    const std::string account = currentAccount();
    std::map<std::string, AiConversationLocal> byUuid;
    // The loop walks the cached list by reference, so it has to finish before the query below
    // suspends; a writer running meanwhile could replace that list.
    for (const Json& entry : _prefsList(QString::fromLatin1(kConversationsKey), false)) {
        if (!entry.is_object() || !visibleTo(entry, account))
            continue;
        AiConversationLocal conversation = AiConversationLocal::fromJson(entry);
        if (conversation.module == wanted && conversation.status != "deleted" && !conversation.conversationUuid.empty())
            byUuid[conversation.conversationUuid] = std::move(conversation);
    }

    try {
        // The limit applies before the module check, so rows of other modules count towards the
        // 120. Conversations beyond it can still come from the mirror.
        const std::vector<Json> rows = co_await LocalDatabase::instance().query(
            QStringLiteral("SELECT entity_uuid, payload, sync_status FROM local_entities "
                           "WHERE resource IN ('ai_conversation', 'ai_conversations') AND sync_status != 'deleted' "
                           "ORDER BY updated_at DESC LIMIT ?"),
            sqlArgs(kConversationRowLimit));
        for (const Json& row : rows) {
            const AiConversationLocal conversation = AiConversationLocal::fromJson(rowRecord(row, "conversation_uuid"));
            if (conversation.conversationUuid.empty() || conversation.module != wanted)
                continue;
            // The query drops rows by sync_status, but a deletion made here is marked in the
            // payload's status. Erasing is needed because the row is written before the mirror: if
            // the mirror write failed, the mirror still holds an active copy that would bring the
            // conversation back.
            if (conversation.status == "deleted")
                byUuid.erase(conversation.conversationUuid);
            else
                byUuid[conversation.conversationUuid] = conversation;
        }
    } catch (const std::exception& caught) { // logReadFailure records it
        // An exception while reading a row also lands here and ends the loop; what was merged up
        // to then is still returned.
        logReadFailure("AI_CONVERSATION_ROWS_READ_FAILED", caught);
    }

    co_return sortedRecords(std::move(byUuid), [](const AiConversationLocal& a, const AiConversationLocal& b) {
        return activityOf(a) > activityOf(b);
    });
}

QCoro::Task<std::vector<AiMessageLocal>> AiConversationRepository::messagesFor(QString conversationUuid)
{
    const std::string wanted = toStd(conversationUuid);
    const std::string account = currentAccount();
    std::map<std::string, AiMessageLocal> byUuid;
    for (const Json& entry : _prefsList(QString::fromLatin1(kMessagesKey), false)) {
        if (!entry.is_object() || !visibleTo(entry, account) || textOr(entry, {"conversation_uuid"}) != wanted)
            continue;
        // The try sits inside the loop so that one unreadable entry is logged and skipped while
        // the rest of the mirror is still read.
        try {
            AiMessageLocal message = AiMessageLocal::fromJson(entry);
            if (!isBlank(message.content) && !message.messageUuid.empty())
                byUuid[message.messageUuid] = std::move(message);
        } catch (const std::exception& caught) { // logReadFailure records it
            logReadFailure("AI_MESSAGE_MIRROR_ENTRY_UNREADABLE", caught);
        }
    }

    try {
        const std::vector<Json> rows = co_await LocalDatabase::instance().query(
            QStringLiteral("SELECT entity_uuid, payload, sync_status FROM local_entities "
                           "WHERE resource IN ('ai_message', 'ai_messages') ORDER BY created_at ASC LIMIT ?"),
            sqlArgs(kMessageRowLimit));
        for (const Json& row : rows) {
            const AiMessageLocal message = AiMessageLocal::fromJson(rowRecord(row, "message_uuid"));
            // A row with blank text is passed over rather than merged, so it neither replaces nor
            // removes a mirror copy with the same UUID.
            if (message.conversationUuid == wanted && !isBlank(message.content) && !message.messageUuid.empty())
                byUuid[message.messageUuid] = message;
        }
    } catch (const std::exception& caught) { // logReadFailure records it
        logReadFailure("AI_MESSAGE_ROWS_READ_FAILED", caught);
    }

    co_return sortedRecords(std::move(byUuid),
                            [](const AiMessageLocal& a, const AiMessageLocal& b) { return a.createdAt < b.createdAt; });
}

QCoro::Task<AiConversationLocal> AiConversationRepository::createConversation(QString period)
{
    const QDateTime now = nowUtc();
    AiConversationLocal conversation;
    conversation.conversationUuid = toStd(newUuid());
    conversation.title = kNewTitle;
    conversation.module = kModule;
    conversation.period = toStd(period);
    conversation.source = kSource;
    conversation.status = "active";
    conversation.syncStatus = "pending";
    conversation.createdAt = now;
    conversation.updatedAt = now;
    // Set although there is no message yet, so a new conversation sorts by its creation time among
    // the latest activity.
    conversation.lastMessageAt = now;
    co_await _writeConversation(conversation, true);
    co_return conversation;
}

// The record's own times are stored as given, so a caller that wants the conversation to move up
// sets them first. Just the row's updated_at column is stamped with the current time.
QCoro::Task<> AiConversationRepository::upsertConversation(AiConversationLocal conversation, bool queue)
{
    co_await _writeConversation(std::move(conversation), queue);
}

QCoro::Task<> AiConversationRepository::deleteConversation(AiConversationLocal conversation)
{
    // Nothing is removed from storage. The "deleted" status makes _writeConversation queue a
    // "delete" action and makes listConversations leave the record out.
    const AiConversationLocal deleted =
        conversation.copyWith(nowUtc(), std::nullopt, std::string("deleted"), std::nullopt);
    co_await _writeConversation(deleted, true);
}

QCoro::Task<AiMessageLocal> AiConversationRepository::addMessage(QString content, QString conversationUuid, Json meta,
                                                                 QString period, bool queue, QString role,
                                                                 QString syncStatus)
{
    AiMessageLocal message;
    message.messageUuid = toStd(newUuid());
    message.conversationUuid = toStd(conversationUuid);
    message.role = toStd(role);
    // Blank content is still stored, but messagesFor leaves it out, so such a message does not
    // show up in later reads.
    message.content = toStd(content.trimmed());
    message.module = kModule;
    message.period = toStd(period);
    message.source = kSource;
    message.syncStatus = toStd(syncStatus);
    message.createdAt = nowUtc();
    // Meta must be a map because the reply methods set flags on it by key; anything else is
    // replaced by an empty one.
    message.meta = meta.is_object() ? std::move(meta) : Json::object();
    co_await _writeMessage(message, queue);
    // Uses the message's own creation time, so the conversation's activity matches its newest
    // message exactly.
    co_await _touchConversation(conversationUuid, message.createdAt, QString::fromLatin1(kModule), period, queue);
    co_return message;
}

QCoro::Task<AiMessageLocal> AiConversationRepository::upsertMessage(AiMessageLocal message, bool queue)
{
    co_await _writeMessage(message, queue);
    // Touches with the current time, not the message's: rewriting an old message moves its
    // conversation to the top, while the message keeps its place because createdAt is unchanged.
    co_await _touchConversation(toQt(message.conversationUuid), nowUtc(), toQt(message.module), toQt(message.period),
                                queue);
    co_return message;
}

QCoro::Task<Json> AiConversationRepository::compactHistory(QString conversationUuid)
{
    std::vector<AiMessageLocal> messages = co_await messagesFor(conversationUuid);
    // Other roles go before the counting, so they do not use up places in the history.
    std::erase_if(messages, [](const AiMessageLocal& m) { return m.role != "user" && m.role != "assistant"; });
    // The sizes are unsigned, so the comparison must come before the subtraction. With 9 messages
    // the first 3 are skipped; with 4 nothing is, where 4 - 6 would wrap to a huge number.
    const std::size_t skip = messages.size() > kHistoryLength ? messages.size() - kHistoryLength : 0;
    Json history = Json::array();
    for (std::size_t i = skip; i < messages.size(); ++i) {
        const AiMessageLocal& m = messages[i];
        const int limit = m.role == "user" ? kUserHistoryClip : kAssistantHistoryClip;
        history.push_back({{"role", m.role}, {"content", toStd(clipText(toQt(m.content), limit))}});
    }
    co_return history;
}

// Results follow the conversations from newest activity down, and inside each one run from the
// oldest question to the newest.
QCoro::Task<std::vector<AiMessageLocal>> AiConversationRepository::pendingAiReplyRequests()
{
    const std::vector<AiConversationLocal> conversations = co_await listConversations(QString::fromLatin1(kModule));
    std::vector<AiMessageLocal> pending;
    const std::size_t scan = std::min<std::size_t>(conversations.size(), kPendingConversationScan);
    for (std::size_t i = 0; i < scan; ++i) {
        std::vector<AiMessageLocal> messages = co_await messagesFor(toQt(conversations[i].conversationUuid));
        for (AiMessageLocal& message : messages) {
            const bool waiting = metaFlag(message.meta, "needs_ai_reply") || metaFlag(message.meta, "awaiting_ai_reply");
            // Either waiting flag is enough, but ai_reply_answered overrides both. The role check
            // matters because a stand-by assistant reply can carry awaiting_ai_reply too.
            if (message.role != "user" || !waiting || metaFlag(message.meta, "ai_reply_answered"))
                continue;
            pending.push_back(std::move(message));
            // Returning here also spares the remaining conversations their mirror pass and query.
            if (pending.size() == kPendingLimit)
                co_return pending;
        }
    }
    co_return pending;
}

QCoro::Task<AiMessageLocal> AiConversationRepository::replaceAssistantPlaceholderForRequest(
    QString requestUuid, QString content, QString conversationUuid, Json meta, QString period)
{
    const std::string request = toStd(requestUuid);
    if (!meta.is_object())
        meta = Json::object();
    const std::vector<AiMessageLocal> messages = co_await messagesFor(conversationUuid);
    // Runs from the newest message back, so if several stand-by replies belong to the request, the
    // latest is filled in.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const Json* linked = firstNonNull(it->meta, {"client_request_uuid"});
        const bool standBy = metaFlag(it->meta, "lns_placeholder") || metaFlag(it->meta, "awaiting_ai_reply");
        // A reply that was already filled in has both flags false and no longer matches, so a
        // later answer does not overwrite it.
        if (it->role != "assistant" || linked == nullptr || valueText(*linked) != request || !standBy)
            continue;
        // Starting from a copy keeps the UUID and createdAt, so the answer overwrites the stored
        // stand-by and appears at the same position.
        AiMessageLocal replaced = *it;
        for (const auto& [key, value] : meta.items())
            replaced.meta[key] = value;
        // These keys are set after the caller's meta is merged, so a stand-by flag passed in there
        // cannot leave the finished reply marked as waiting.
        replaced.meta["lns_placeholder"] = false;
        replaced.meta["awaiting_ai_reply"] = false;
        replaced.meta["client_request_uuid"] = request;
        replaced.meta["updated_from_surabel"] = true;
        replaced.content = toStd(content);
        replaced.period = toStd(period);
        replaced.syncStatus = "synced";
        // Stored as "synced" and unqueued, so this write does not send the answer to the server.
        co_return co_await upsertMessage(replaced, false);
    }
    meta["client_request_uuid"] = request;
    meta["updated_from_surabel"] = true;
    co_return co_await addMessage(content, conversationUuid, meta, period, false, QStringLiteral("assistant"),
                                  QStringLiteral("synced"));
}

QCoro::Task<> AiConversationRepository::markUserAiRequestAnswered(QString messageUuid)
{
    std::optional<AiMessageLocal> found = co_await _findMessageByUuid(messageUuid);
    if (!found)
        co_return;
    // ai_reply_answered alone keeps the question out of pendingAiReplyRequests; the waiting flags
    // are cleared as well so the meta does not contradict itself.
    found->meta["needs_ai_reply"] = false;
    found->meta["awaiting_ai_reply"] = false;
    found->meta["ai_reply_answered"] = true;
    found->meta["ai_reply_answered_at"] = toStd(SyncTime::nowUtcIso());
    found->syncStatus = "synced";
    co_await upsertMessage(*found, false);
}

QCoro::Task<> AiConversationRepository::markAiReplyRetry(QString messageUuid, QString error)
{
    std::optional<AiMessageLocal> found = co_await _findMessageByUuid(messageUuid);
    if (!found)
        co_return;
    // Keeps the question in the pending list for another attempt. ai_reply_answered is left alone,
    // so a question already marked answered stays out of that list.
    found->meta["needs_ai_reply"] = true;
    found->meta["awaiting_ai_reply"] = true;
    found->meta["last_ai_retry_error"] = toStd(error);
    found->meta["last_ai_retry_at"] = toStd(SyncTime::nowUtcIso());
    // The retry marks are this device's bookkeeping: queueing them would send
    // the question again after every push and ask again after every send.
    co_await upsertMessage(*found, false);
}

void AiConversationRepository::rememberActiveConversation(const QString& conversationUuid)
{
    const QString trimmed = conversationUuid.trimmed();
    // Blank input is ignored, so the previously remembered conversation stays; this method cannot
    // clear it.
    if (!trimmed.isEmpty())
        PreferencesStore::instance().setString(QString::fromLatin1(kActiveConversationKey), trimmed);
}

std::optional<QString> AiConversationRepository::activeConversationUuid() const
{
    const QString stored =
        PreferencesStore::instance().getString(QString::fromLatin1(kActiveConversationKey)).value_or(QString()).trimmed();
    if (stored.isEmpty())
        return std::nullopt;
    return stored;
}

QCoro::Task<> AiConversationRepository::_writeConversation(AiConversationLocal conversation, bool queue)
{
    const Json record = conversation.toJson();
    const QString uuid = toQt(conversation.conversationUuid);
    const QString action = conversation.status == "deleted" ? QStringLiteral("delete") : QStringLiteral("upsert");
    // The row goes first: if the database throws, the mirror is untouched. If the mirror throws
    // afterwards, the row and any queue entry remain, and reads still find the record through the
    // row.
    co_await _upsertLocalEntity(record, uuid, QString::fromLatin1(kConversationResource), action,
                                toQt(conversation.syncStatus), queue, 1);
    co_await _upsertMirror(QString::fromLatin1(kConversationsKey), m_conversationMirrorLock, record);
}

QCoro::Task<> AiConversationRepository::_writeMessage(AiMessageLocal message, bool queue)
{
    const Json record = message.toJson();
    const QString uuid = toQt(message.messageUuid);
    co_await _upsertLocalEntity(record, uuid, QString::fromLatin1(kMessageResource), QStringLiteral("upsert"),
                                toQt(message.syncStatus), queue, 2);
    // Each mirror has its own lock, so message writes do not wait for conversation writes.
    co_await _upsertMirror(QString::fromLatin1(kMessagesKey), m_messageMirrorLock, record);
}

QCoro::Task<> AiConversationRepository::_upsertLocalEntity(Json record, QString uuid, QString resource, QString action,
                                                           QString syncStatus, bool queue, int priority)
{
    const std::string now = toStd(SyncTime::nowUtcIso());
    // The record's created_at is used for a new row. The update branch of the statement does not
    // touch that column, so a rewrite keeps the first value.
    const Json* created = firstNonNull(record, {"created_at"});
    const std::string createdAt = created != nullptr ? valueText(*created) : now;
    const std::string payload = record.dump();
    // The row keeps its server id, tenant, device, version and confirmation on a
    // rewrite: only what this store owns changes.
    Json rowArgs =
        sqlArgs(toStd(uuid), toStd(resource), payload, toStd(uuid), toStd(syncStatus), createdAt, now, queue ? 1 : 0);
    // The queue entry gets a fresh UUID as its id; it is tied to the record through local_id and
    // entity_uuid, which both hold the record's UUID.
    Json queueArgs = sqlArgs(toStd(newUuid()), toStd(resource), toStd(action), toStd(uuid), toStd(uuid), payload,
                             priority, now, now);
    // Without a queue entry nothing sends the row again, so a rewrite leaves a
    // row the server confirmed confirmed.
    auto write = [rowArgs, queueArgs, queue](DbTxn& txn) -> QCoro::Task<bool> {
        // The record's UUID is also the row id, so a second write of the same record takes the
        // update branch. A "synced" row rewritten as "pending" stays "synced" when queue is false
        // and becomes "pending" when it is true.
        co_await txn.execute(
            QStringLiteral("INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, "
                           "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
                           "payload = excluded.payload, "
                           "sync_status = CASE WHEN ?8 = 0 AND local_entities.sync_status = 'synced' "
                           "THEN local_entities.sync_status ELSE excluded.sync_status END, "
                           "updated_at = excluded.updated_at"),
            rowArgs);
        // Runs in the same transaction as the row, so a change meant for sending is not stored
        // without its queue entry.
        if (queue) {
            co_await txn.execute(
                QStringLiteral("INSERT OR REPLACE INTO sync_queue (id, type, action, local_id, entity_uuid, payload, "
                               "status, priority, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?)"),
                queueArgs);
        }
        co_return true;
    };
    co_await LocalDatabase::instance().transaction(std::move(write));
}

AiConversationRepository::MirrorCache& AiConversationRepository::_cacheOf(const QString& key)
{
    return key == QLatin1String(kConversationsKey) ? m_conversationCache : m_messageCache;
}

// Returns the parsed copy while the store's revision is unchanged and parses again otherwise.
// Folding happens on each parse, so callers see one entry per UUID even though appends leave older
// copies in the stored text.
const Json& AiConversationRepository::_prefsList(const QString& key, bool writing)
{
    MirrorCache& cache = _cacheOf(key);
    auto& prefs = PreferencesStore::instance();
    // Read before the text: a change landing between the two would leave an older revision here
    // and cause another parse, not a stale list.
    const quint64 revision = prefs.revision(key);
    if (!cache.filled || revision != cache.revision) {
        const QString text = prefs.getString(key).value_or(QString());
        Json parsed = text.isEmpty() ? Json::array() : parseJsonLenient(toStd(text));
        // Text that is not a list reads as empty but is remembered as unreadable. A read leaves
        // that text in place; _upsertMirror checks the flag and rewrites the list instead of
        // appending to broken text.
        cache.readable = parsed.is_array();
        cache.list = cache.readable ? std::move(parsed) : Json::array();
        cache.revision = revision;
        cache.filled = true;
        // Folding can only shrink the list, so the difference below never goes under zero. For 200
        // stored entries the threshold is 64 (a quarter is just 50), so 65 must have been dropped;
        // for 1000 it is 250, so 251.
        const std::size_t appended = cache.list.size();
        foldAppendedEntries(cache.list, uuidKeyOf(key));
        // Compaction: once a quarter of the stored entries are older copies,
        // the folded list is written back in one piece.
        if (appended - cache.list.size() > std::max<std::size_t>(kMinFoldedBeforeCompaction, appended / 4)) {
            // The new revision is recorded so this write does not trigger another parse. If it
            // fails, the list in memory still holds, since folding the unchanged text gives the
            // same result.
            if (prefs.setString(key, toQt(cache.list.dump())))
                cache.revision = prefs.revision(key);
        }
    }
    // Logged for writers alone, because the write that follows replaces the unreadable text.
    if (writing && !cache.readable) {
        SyncFileLogger::logFailure(
            {{"event", "AI_MIRROR_UNREADABLE_REPLACED"}, {"key", toStd(key)}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
    }
    return cache.list;
}

QCoro::Task<> AiConversationRepository::_upsertMirror(QString key, AsyncMutex& lock, Json record)
{
    // Held until the coroutine ends, so two writers of one mirror take turns through the read, the
    // change and the store.
    auto guard = co_await lock.lock();
    const char* uuidKey = uuidKeyOf(key);
    const std::string uuid = entryUuid(record, uuidKey);
    const std::string account = currentAccount();
    // Set on this function's own copy of the record, after the row was written, so the database
    // payload does not get the account key from here.
    if (!account.empty())
        record[kAccountKey] = account;
    // Read, change and store with no suspension in between.
    _prefsList(key, true);
    MirrorCache& cache = _cacheOf(key);
    auto& prefs = PreferencesStore::instance();
    // The readable check comes first, so nothing is appended to text that is not a list; such a
    // mirror falls through to the full rewrite below.
    const bool appended = cache.readable && prefs.appendListElement(key, record);
    // The list in memory follows the rule of the stored one: the record's
    // earlier entries go, the record comes last.
    Json kept = Json::array();
    for (Json& entry : cache.list) {
        // Earlier entries are matched by UUID alone, whichever account wrote them. Entries that
        // are not maps are dropped as well, just as folding does, so this list equals what parsing
        // the stored text would give.
        if (entry.is_object() && entryUuid(entry, uuidKey) != uuid)
            kept.push_back(std::move(entry));
    }
    kept.push_back(std::move(record));
    cache.list = std::move(kept);
    cache.readable = true;
    // The full list is written out just when the append did not happen, which keeps the usual
    // write small however long the mirror grows.
    const bool stored = appended || prefs.setString(key, toQt(cache.list.dump()));
    // Taken after the store, so the next read accepts this list without parsing the text again.
    cache.revision = prefs.revision(key);
    if (!stored) {
        // The list in memory already contains the record but the store does not. Dropping the
        // cache makes the next read go back to what is really stored.
        cache.filled = false;
        throw std::runtime_error("AI_MIRROR_WRITE_FAILED");
    }
}

QCoro::Task<> AiConversationRepository::_touchConversation(QString conversationUuid, QDateTime time, QString module,
                                                           QString period, bool queue)
{
    const std::string wanted = toStd(conversationUuid);
    // Looks through the listed conversations, so a deleted one is not found and a late message
    // cannot revive it. The same goes for one of another module: the message stays stored and no
    // conversation is touched.
    const std::vector<AiConversationLocal> conversations = co_await listConversations(module);
    for (const AiConversationLocal& conversation : conversations) {
        if (conversation.conversationUuid != wanted)
            continue;
        // The conversation also takes over the message's period, so it shows the period of the
        // latest write.
        AiConversationLocal touched = conversation.copyWith(time, toStd(period), std::nullopt, time);
        co_await _writeConversation(std::move(touched), queue);
        co_return;
    }
}

QCoro::Task<std::optional<AiMessageLocal>> AiConversationRepository::_findMessageByUuid(QString messageUuid)
{
    const std::string wanted = toStd(messageUuid);
    const std::vector<AiConversationLocal> conversations = co_await listConversations(QString::fromLatin1(kModule));
    // Wider than the pending scan of 10 conversations: a question found in tenth place is still
    // within these 15 after five other conversations have moved ahead of it.
    const std::size_t scan = std::min<std::size_t>(conversations.size(), kLookupConversationScan);
    for (std::size_t i = 0; i < scan; ++i) {
        const std::vector<AiMessageLocal> messages = co_await messagesFor(toQt(conversations[i].conversationUuid));
        for (const AiMessageLocal& message : messages) {
            // Hands back a copy, so a caller's changes last only once it passes the message to
            // upsertMessage.
            if (message.messageUuid == wanted)
                co_return std::optional<AiMessageLocal>(message);
        }
    }
    co_return std::nullopt;
}
