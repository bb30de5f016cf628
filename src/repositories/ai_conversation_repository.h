#pragma once

#include "core/utils/async_mutex.h"
#include "core/utils/json.h"
#include "models/ai_conversation_local.h"
#include "models/ai_message_local.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <vector>

// The assistant's conversations and messages on the device. Every record is
// kept three ways: an entity row of the account's database, an optional queue
// entry so the sync engine sends it, and a JSON list in the preferences (the
// mirror, shared by the device). Reads merge the mirror with the rows; a row
// wins over the mirror. Mirror entries carry the writing account's user id and
// reads skip those of other accounts. A mirror write appends the entry; the
// older entries of its UUID are dropped when the mirror is next read from
// disk. Holds no state besides the two mirror locks that keep concurrent
// writers from losing each other's entries and a parsed copy of each mirror.
class AiConversationRepository final {
    Q_DISABLE_COPY_MOVE(AiConversationRepository)

public:
    static constexpr const char* kConversationsKey = "ai_conversations_local";
    static constexpr const char* kMessagesKey = "ai_messages_local";
    static constexpr const char* kActiveConversationKey = "ai_active_conversation_tiravend";
    static constexpr const char* kAccountKey = "account_user_id";
    static constexpr const char* kModule = "tiravend";
    static constexpr const char* kSource = "mobile";
    static constexpr const char* kNewTitle = "Assistant IA TiraVend";
    static constexpr int kConversationRowLimit = 120;
    static constexpr int kMessageRowLimit = 500;
    static constexpr int kHistoryLength = 6;
    static constexpr int kUserHistoryClip = 420;
    static constexpr int kAssistantHistoryClip = 620;
    static constexpr int kPendingConversationScan = 10;
    static constexpr int kPendingLimit = 5;
    static constexpr int kLookupConversationScan = 15;

    AiConversationRepository() = default;
    static AiConversationRepository& instance();

    // The module's conversations that are not deleted, newest activity first.
    // Never fails: unreadable data counts as absent, a failing query keeps what was read.
    QCoro::Task<std::vector<AiConversationLocal>> listConversations(QString module);
    // The conversation's messages with non-blank text, oldest first. Never fails.
    QCoro::Task<std::vector<AiMessageLocal>> messagesFor(QString conversationUuid);

    // Writes reach the caller with the database or preferences error; steps
    // already done stay done.
    QCoro::Task<AiConversationLocal> createConversation(QString period);
    QCoro::Task<> upsertConversation(AiConversationLocal conversation, bool queue);
    // Marks it deleted and queues the deletion; its messages stay.
    QCoro::Task<> deleteConversation(AiConversationLocal conversation);
    QCoro::Task<AiMessageLocal> addMessage(QString content, QString conversationUuid, Json meta, QString period,
                                           bool queue, QString role, QString syncStatus);
    // Stores the message and touches its conversation.
    QCoro::Task<AiMessageLocal> upsertMessage(AiMessageLocal message, bool queue);

    // At most the last six user and assistant messages, oldest first, as
    // {role, content} with the content clipped.
    QCoro::Task<Json> compactHistory(QString conversationUuid);
    // Questions still waiting for an answer: at most five, from the ten
    // conversations with the newest activity.
    QCoro::Task<std::vector<AiMessageLocal>> pendingAiReplyRequests();
    // Puts a late answer in place of the stand-by reply of the request, or adds
    // it as a new "synced" assistant message when there is none.
    QCoro::Task<AiMessageLocal> replaceAssistantPlaceholderForRequest(QString requestUuid, QString content,
                                                                      QString conversationUuid, Json meta,
                                                                      QString period);
    // Both do nothing when the message is not among the first conversations.
    QCoro::Task<> markUserAiRequestAnswered(QString messageUuid);
    QCoro::Task<> markAiReplyRetry(QString messageUuid, QString error);

    void rememberActiveConversation(const QString& conversationUuid);
    std::optional<QString> activeConversationUuid() const;

private:
    QCoro::Task<> _upsertLocalEntity(Json record, QString uuid, QString resource, QString action, QString syncStatus,
                                     bool queue, int priority);
    QCoro::Task<> _upsertMirror(QString key, AsyncMutex& lock, Json record);
    QCoro::Task<> _writeConversation(AiConversationLocal conversation, bool queue);
    QCoro::Task<> _writeMessage(AiMessageLocal message, bool queue);
    // Queued only when the message write that caused it was.
    QCoro::Task<> _touchConversation(QString conversationUuid, QDateTime time, QString module, QString period,
                                     bool queue);
    QCoro::Task<std::optional<AiMessageLocal>> _findMessageByUuid(QString messageUuid);

    // The mirror's parsed list as of the store revision it was read at: the
    // mirrors have no size limit, so a write appends the entry rather than
    // rewriting the list, and a read parses again only after another change.
    struct MirrorCache {
        quint64 revision = 0;
        Json list = Json::array();
        bool filled = false;
        bool readable = true;
    };
    // The mirror's list as stored, one entry per UUID (a missing or unreadable
    // one is empty); valid until the next mirror call, so use it before
    // awaiting anything.
    const Json& _prefsList(const QString& key, bool writing);
    MirrorCache& _cacheOf(const QString& key);

    MirrorCache m_conversationCache;
    MirrorCache m_messageCache;
    AsyncMutex m_conversationMirrorLock;
    AsyncMutex m_messageMirrorLock;
};
